// The persistence choices and their spellings.
#include "display/Persistence.h"

#include <array>

namespace {

using std::chrono::milliseconds;

const std::array<PersistenceChoice, 7> kChoices = {{
    {"31f", "31 frames", Persistence::Frames(1)},
    {"0.1s", "0.1 s", Persistence::Time(milliseconds(100))},
    {"0.3s", "0.3 s", Persistence::Time(milliseconds(300))},
    {"1s", "1 s", Persistence::Time(milliseconds(1000))},
    {"3s", "3 s", Persistence::Time(milliseconds(3000))},
    {"infinite", "Infinite", Persistence::Infinite()},
    {"density", "Density", Persistence::Density()},
}};

} // namespace

std::span<const PersistenceChoice> PersistenceChoices() { return kChoices; }

std::optional<Persistence> ParsePersistence(std::string_view option) {
    for (const PersistenceChoice& choice : kChoices)
        if (choice.option == option) return choice.persistence;
    return std::nullopt;
}

std::string_view PersistenceOptions() { return "31f|0.1s|0.3s|1s|3s|infinite|density"; }
