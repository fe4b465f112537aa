// pr4eye: the eye-diagram window.
#include "cli/ChannelOptions.h"
#include "cli/CommandLine.h"
#include "gui/MainForm.h"
#include "display/Persistence.h"
#include "platform/Application.h"

#include <QTimer>

#include <algorithm>
#include <csignal>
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

const QCommandLineOption kRun("run", "Start the display at once, as Run does.");
const QCommandLineOption kStats("stats",
                                "At exit, print one line on standard error: frames, traces, repaints, seconds "
                                "of display and traces per second. Interrupting the program (Ctrl+C, SIGTERM) "
                                "then closes the window and still prints it.");

void AddOptions(CommandLine& commandLine) {
    AddChannelOptions(commandLine);
    commandLine.Add(kPersistence);
    commandLine.Add({kRun, kStats});
}

// Set by SIGINT or SIGTERM under --stats; a timer closes the window.
volatile std::sig_atomic_t interrupted = 0;
void OnInterrupt(int) { interrupted = 1; }

void PrintStats(const RunStats& stats) {
    const double rate = stats.seconds > 0.0 ? static_cast<double>(stats.traces) / stats.seconds : 0.0;
    std::fprintf(stderr,
                 "%s: frames %llu, traces %llu, repaints %llu, seconds %.2f, traces per second %.0f\n", kProgram,
                 static_cast<unsigned long long>(stats.frames), static_cast<unsigned long long>(stats.traces),
                 static_cast<unsigned long long>(stats.repaints), stats.seconds, rate);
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
        Form1->SetChannelSettings(channel);
        if (persistence != Persistence{}) Form1->SetPersistence(persistence);
        const bool stats = commandLine->IsSet("stats");
        if (stats) {
            std::signal(SIGINT, OnInterrupt);
            std::signal(SIGTERM, OnInterrupt);
            auto* watch = new QTimer(Form1);
            QObject::connect(watch, &QTimer::timeout, Form1, [] {
                if (interrupted) Form1->close();
            });
            watch->start(100);
        }
        // Pressed from the event loop, as a click would be.
        if (commandLine->IsSet("run")) QTimer::singleShot(0, Form1, [] { Form1->Button1Click(Form1); });
        const int code = application.Run();
        if (stats) PrintStats(Form1->Stats());
        return code;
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
