// pr4eye: the eye-diagram window.
#include "cli/ChannelOptions.h"
#include "cli/CommandLine.h"
#include "gui/MainForm.h"
#include "gui/SavedSettings.h"
#include "display/Persistence.h"
#include "platform/Application.h"

#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <memory>
#include <string_view>

namespace {

constexpr const char* kProgram = "pr4eye";

const char* const kDescription =
    "Shows the eye diagram of a PR4 read-back signal as an oscilloscope with a\n"
    "persistent phosphor would. Run starts the display, Stop ends it. The\n"
    "channel options below set what the window's Channel tool (right-click the\n"
    "picture) starts with.";

const QCommandLineOption kPersistence("persistence",
                                      "How long traces stay: 31f (31 frames, the default), 0.1s, 0.3s, 1s, 3s, "
                                      "infinite (until cleared) or density (traces counted per pixel, shown on a "
                                      "colour scale).",
                                      "MODE");

const QCommandLineOption kDefaults("defaults",
                                   "Start with the default settings and window places instead of those remembered "
                                   "from the last run (which are then replaced when the window closes).");

void AddOptions(CommandLine& commandLine) {
    AddChannelOptions(commandLine);
    commandLine.Add(kPersistence);
    commandLine.Add(kDefaults);
}

// The state a start restores: the remembered one (none with --defaults),
// with what the command line sets put over it. A channel option given sets
// the whole channel, as it does without remembered settings.
SavedState StartState(const CommandLine& commandLine, const QSettings& settings, const ChannelSettings& channel,
                      const Persistence& persistence) {
    SavedState state = commandLine.IsSet("defaults") ? SavedState{} : ReadSavedState(settings);
    static const char* const kChannelOptions[] = {"target", "channel", "density", "taps", "snr", "jitter", "seed"};
    if (std::any_of(std::begin(kChannelOptions), std::end(kChannelOptions),
                    [&](const char* name) { return commandLine.IsSet(name); }))
        state.channel = channel;
    if (commandLine.IsSet("persistence")) state.persistence = persistence;
    return state;
}

// The --persistence choice, default when not given.
Persistence ReadPersistence(const CommandLine& commandLine) {
    if (!commandLine.IsSet("persistence")) return Persistence{};
    const std::string text = commandLine.Value("persistence");
    const auto persistence = ParsePersistence(text);
    if (!persistence)
        throw CommandLineError("--persistence wants one of " + std::string(PersistenceOptions()) + ", not '" + text +
                               "'");
    return *persistence;
}

// Options Qt takes for itself (with one dash or two) when the application
// object starts.
bool IsQtOption(std::string_view arg) {
    static constexpr std::string_view kQtOptions[] = {
        "platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger", "qwindowgeometry",
        "qwindowicon", "qwindowtitle", "reverse", "session", "display", "geometry", "title", "name", "visual",
        "ncols", "cmap", "nograb", "dograb", "sync", "style", "stylesheet", "widgetcount", "dialogs",
    };
    if (!arg.starts_with('-')) return false;
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    arg = arg.substr(0, arg.find('='));
    return std::find(std::begin(kQtOptions), std::end(kQtOptions), arg) != std::end(kQtOptions);
}

} // namespace

int main(int argc, char** argv) {
    platform::Application application;
    try {
        // Our options are read before Qt starts, so that --help, --version
        // and a mistake need no display. Only a command line that also holds
        // Qt's own options (-platform, -style, ...) is read again once Qt has
        // taken those out of argv.
        auto commandLine = std::make_unique<CommandLine>(kProgram, kDescription);
        AddOptions(*commandLine);
        bool parsed = false;
        try {
            commandLine->Parse(argc, argv);
            parsed = true;
        } catch (const CommandLineError&) {
            if (std::none_of(argv + 1, argv + argc, [](const char* arg) { return IsQtOption(arg); })) throw;
        }
        if (parsed && commandLine->HelpRequested()) {
            std::fputs(commandLine->HelpText().c_str(), stdout);
            return 0;
        }
        if (parsed && commandLine->VersionRequested()) {
            std::fputs(commandLine->VersionText().c_str(), stdout);
            return 0;
        }
        ChannelSettings channel;
        Persistence persistence;
        if (parsed) {
            channel = ReadChannelOptions(*commandLine);
            persistence = ReadPersistence(*commandLine);
        }
        application.Initialize(argc, argv);
        if (!parsed) {
            commandLine = std::make_unique<CommandLine>(kProgram, kDescription);
            AddOptions(*commandLine);
            commandLine->Parse(argc, argv);
            channel = ReadChannelOptions(*commandLine);
            persistence = ReadPersistence(*commandLine);
        }
        application.CreateForm(Form1);
        // Remembered per user (~/.config/pr4eye/pr4eye.ini, or under
        // $XDG_CONFIG_HOME), written when the window closes.
        auto* settings = new QSettings(QSettings::IniFormat, QSettings::UserScope, kProgram, kProgram);
        Form1->ApplyState(StartState(*commandLine, *settings, channel, persistence));
        Form1->RememberIn(settings);
        return application.Run();
    } catch (const CommandLineError& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return 1;
    } catch (const std::exception& e) {
        // platform::Exception, and the standard ones such as out of memory:
        // shown to the user, and a failure to whoever started the program.
        application.ShowException(e);
        return 1;
    }
}
