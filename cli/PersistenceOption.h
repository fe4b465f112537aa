// pr4eye's --persistence option, its help text built from the window's
// persistence choices.
#pragma once

#include <QCommandLineOption>

#include <string>

namespace cli {

// "How long traces stay: 31f (31 frames, the default), 0.1s, ... or density
// (...)." : every choice in menu order, with its note in brackets.
std::string PersistenceHelp();

// --persistence MODE with that help text.
QCommandLineOption PersistenceOption();

} // namespace cli
