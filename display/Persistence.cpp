// The persistence choices and their spellings.
#include "display/Persistence.h"

#include <array>
#include <string>

namespace display {

namespace {

using std::chrono::milliseconds;

// Constant-initialised, so that options built from it while the program's
// other globals start up find it filled in.
constexpr std::array<PersistenceChoice, 7> kChoices = {{
    {"31f", "31 frames", "31 frames, the default", Persistence::Frames(1)},
    {"0.1s", "0.1 s", "", Persistence::Time(milliseconds(100))},
    {"0.3s", "0.3 s", "", Persistence::Time(milliseconds(300))},
    {"1s", "1 s", "", Persistence::Time(milliseconds(1000))},
    {"3s", "3 s", "", Persistence::Time(milliseconds(3000))},
    {"infinite", "Infinite", "until cleared", Persistence::Infinite()},
    {"density", "Density", "traces counted per pixel, shown on a colour scale", Persistence::Density()},
}};

} // namespace

std::span<const PersistenceChoice> PersistenceChoices() { return kChoices; }

std::optional<Persistence> ParsePersistence(std::string_view option) {
    for (const PersistenceChoice& choice : kChoices)
        if (choice.option == option) return choice.persistence;
    return std::nullopt;
}

std::string_view PersistenceOptions() {
    static const std::string kOptions = [] {
        std::string options;
        for (const PersistenceChoice& choice : kChoices) {
            if (!options.empty()) options += '|';
            options += choice.option;
        }
        return options;
    }();
    return kOptions;
}

} // namespace display
