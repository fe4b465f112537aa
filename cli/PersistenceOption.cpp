// pr4eye's --persistence option.
#include "cli/PersistenceOption.h"

#include "display/Persistence.h"

namespace cli {

std::string PersistenceHelp() {
    const auto choices = display::PersistenceChoices();
    std::string help = "How long traces stay: ";
    for (std::size_t i = 0; i < choices.size(); ++i) {
        // The last choice is joined with " or " and those between with a comma, so three choices
        // read "a, b or c"; the first, or a single one, gets no separator.
        if (i > 0) help += i + 1 == choices.size() ? " or " : ", ";
        help += choices[i].option;
        if (!choices[i].note.empty()) help += " (" + std::string(choices[i].note) + ")";
    }
    return help + ".";
}

QCommandLineOption PersistenceOption() {
    return QCommandLineOption("persistence", QString::fromStdString(PersistenceHelp()), "MODE");
}

} // namespace cli
