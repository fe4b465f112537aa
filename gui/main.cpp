// pr4eye: the eye-diagram window.
#include "cli/ChannelOptions.h"
#include "cli/CommandLine.h"
#include "cli/InputOptions.h"
#include "cli/PersistenceOption.h"
#include "cli/ScaleOption.h"
#include "gui/MainForm.h"
#include "gui/SavedSettings.h"
#include "display/Persistence.h"
#include "output/OutputFile.h"
#include "platform/Application.h"

#include <QSettings>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace gui {

namespace {

constexpr const char* kProgram = "pr4eye";

const char* const kDescription =
    "Shows the eye diagram of a PR4 read-back signal as an oscilloscope with a\n"
    "persistent phosphor would. Run starts the display, Stop ends it. The\n"
    "channel options below set what the window's Channel tool (right-click the\n"
    "picture) starts with.";

const QCommandLineOption kPersistence = cli::PersistenceOption();

const QCommandLineOption kView("view",
                               "How large the window shows the picture: 1 (the default), 2 (twice as large, "
                               "each pixel a 2 x 2 block) or fit (a resizable window, the picture as many whole "
                               "times as it has room for). Saved pictures keep the picture's own size.",
                               "VIEW");

const QCommandLineOption kContours("contours",
                                   "Start with the BER contours (1e-3, 1e-6, 1e-9, 1e-12) of everything drawn over "
                                   "the picture, as the picture menu's Show contours does.");

const QCommandLineOption kRun("run", "Start the display at once, as Run does.");
const QCommandLineOption kStats("stats",
                                "At exit, print one line on standard error: frames, traces, repaints, seconds "
                                "of display and traces per second. Interrupting the program (Ctrl+C, SIGTERM) "
                                "then closes the window and still prints it.");

const QCommandLineOption kDefaults("defaults",
                                   "Start with the default settings and window places instead of those remembered "
                                   "from the last run (which are then replaced when the window closes).");

void AddOptions(cli::CommandLine& commandLine) {
    cli::AddChannelOptions(commandLine);
    commandLine.Add({kPersistence, cli::ScaleOption(), kView, kContours});
    cli::AddInputOptions(commandLine);
    commandLine.Add({kRun, kStats, kDefaults});
}

// What the command line says about the state a start restores.
struct StartChoices {
    bool defaults = false;     // --defaults: nothing remembered is restored
    bool channelSet = false;   // a channel option given: it sets the whole channel
    bool persistenceSet = false;
    std::optional<display::ScaleChoice> scale;  // --scale given
    std::optional<gui::ViewChoice> view;    // --view given
    bool contours = false;                  // --contours: shown, whatever was remembered
};

StartChoices ReadStartChoices(const cli::CommandLine& commandLine) {
    static const char* const kChannelOptions[] = {"target", "channel", "density", "taps", "snr", "jitter", "seed", "phase"};
    StartChoices choices;
    choices.defaults = commandLine.IsSet("defaults");
    choices.channelSet = std::any_of(std::begin(kChannelOptions), std::end(kChannelOptions),
                                     [&](const char* name) { return commandLine.IsSet(name); });
    choices.persistenceSet = commandLine.IsSet("persistence");
    choices.contours = commandLine.IsSet("contours");
    if (commandLine.IsSet("scale")) choices.scale = cli::ReadScaleOption(commandLine);
    if (commandLine.IsSet("view")) {
        const std::string text = commandLine.Value("view");
        choices.view = gui::ParseView(text);
        if (!choices.view) throw cli::CommandLineError("--view wants one of 1|2|fit, not '" + text + "'");
    }
    return choices;
}

// The state a start restores: the remembered one (none with --defaults),
// with what the command line sets put over it.
gui::SavedState StartState(const StartChoices& choices, const QSettings& settings, const signal_model::ChannelSettings& channel,
                      const display::Persistence& persistence) {
    QStringList warnings;
    gui::SavedState state = choices.defaults ? gui::SavedState{} : gui::ReadSavedState(settings, &warnings);
    for (const QString& warning : warnings)
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, settings.fileName().toLocal8Bit().constData(),
                     warning.toLocal8Bit().constData());
    if (choices.channelSet) state.channel = channel;
    if (choices.persistenceSet) state.persistence = persistence;
    if (choices.scale) state.scale = *choices.scale;
    if (choices.view) state.view = *choices.view;
    if (choices.contours) state.showContours = true;
    return state;
}

// Set by SIGINT or SIGTERM under --stats; a timer closes the window.
volatile std::sig_atomic_t interrupted = 0;
void OnInterrupt(int) { interrupted = 1; }

void PrintStats(const display::RunStats& stats) {
    const double rate = stats.seconds > 0.0 ? static_cast<double>(stats.traces) / stats.seconds : 0.0;
    std::fprintf(stderr,
                 "%s: frames %llu, traces %llu, repaints %llu, seconds %.2f, traces per second %.0f\n", kProgram,
                 static_cast<unsigned long long>(stats.frames), static_cast<unsigned long long>(stats.traces),
                 static_cast<unsigned long long>(stats.repaints), stats.seconds, rate);
}

// The --persistence choice, default when not given.
display::Persistence ReadPersistence(const cli::CommandLine& commandLine) {
    if (!commandLine.IsSet("persistence")) return display::Persistence{};
    const std::string text = commandLine.Value("persistence");
    const auto persistence = display::ParsePersistence(text);
    if (!persistence)
        throw cli::CommandLineError("--persistence wants one of " + std::string(display::PersistenceOptions()) + ", not '" + text +
                               "'");
    return *persistence;
}

// Options Qt takes for itself (with one dash or two) when the application
// object starts, and whether each takes the next argument as its value
// ("-style fusion"; "-style=fusion" holds its own).
struct QtOption {
    std::string_view name;
    bool takesValue;
};

constexpr QtOption kQtOptions[] = {
    {"platform", true},   {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qmljsdebugger", false}, {"qwindowgeometry", true}, {"qwindowicon", true}, {"qwindowtitle", true},
    {"reverse", false},   {"session", true},  {"display", true},  {"geometry", true},   {"title", true},
    {"name", true},       {"visual", true},   {"ncols", true},    {"cmap", false},      {"nograb", false},
    {"dograb", false},    {"sync", false},    {"style", true},    {"stylesheet", true}, {"widgetcount", false},
    {"dialogs", true},
};

const QtOption* FindQtOption(std::string_view arg) {
    if (!arg.starts_with('-')) return nullptr;
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    arg = arg.substr(0, arg.find('='));
    for (const QtOption& option : kQtOptions)
        if (option.name == arg) return &option;
    return nullptr;
}

// argv without Qt's options and their values, for our own parser, so that
// --help, --version and a mistake are answered before Qt starts and needs a
// display. The platform chosen there, if any, is kept in platform.
std::vector<char*> WithoutQtOptions(int argc, char** argv, std::string& platform) {
    std::vector<char*> ours{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {  // everything after it is ours
            ours.insert(ours.end(), argv + i, argv + argc);
            break;
        }
        const QtOption* option = FindQtOption(arg);
        if (!option) {
            ours.push_back(argv[i]);
            continue;
        }
        const auto equals = arg.find('=');
        std::string_view value;
        if (equals != std::string_view::npos) value = arg.substr(equals + 1);
        else if (option->takesValue && i + 1 < argc) value = argv[++i];
        if (option->name == "platform") platform = value;
    }
    ours.push_back(nullptr);
    return ours;
}

// Whether Qt can be expected to find a display: a platform chosen on the
// command line or in QT_QPA_PLATFORM, or an X or Wayland display.
bool HasDisplay(const std::string& platform) {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return !platform.empty();
}

// While Qt starts: its platform warnings are held back, and its fatal error
// (a display that cannot be opened) becomes one line and exit status 1
// instead of an abort.
std::string gPlatformWarning;

void StartupMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const std::string text = message.section('\n', 0, 0).trimmed().toLocal8Bit().toStdString();
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s: cannot start the display%s%s\n", kProgram, gPlatformWarning.empty() ? "" : ": ",
                     gPlatformWarning.empty() ? "" : gPlatformWarning.c_str());
        std::fflush(stderr);
        _exit(1);
    }
    if (context.category && std::string_view(context.category).starts_with("qt.qpa")) {
        if (gPlatformWarning.empty()) gPlatformWarning = text;
        return;
    }
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// --help and --version: the text; main closes standard output, and a
// failed write there is one line and status 1.
int Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    return 0;
}

int Run(int argc, char** argv) {
    signal_model::ChannelSettings channel;
    display::Persistence persistence;
    std::string platformChoice;
    bool run = false;
    bool stats = false;
    std::optional<cli::CaptureInput> input;
    std::optional<capture::CapturedSignal> signal;
    StartChoices choices;
    try {
        // Our options are read before Qt starts, with Qt's own taken out,
        // so that --help, --version and a mistake need no display.
        std::vector<char*> ours = WithoutQtOptions(argc, argv, platformChoice);
        cli::CommandLine commandLine(kProgram, kDescription);
        AddOptions(commandLine);
        commandLine.Parse(static_cast<int>(ours.size()) - 1, ours.data());
        if (commandLine.HelpRequested()) return Print(commandLine.HelpText());
        if (commandLine.VersionRequested()) return Print(commandLine.VersionText());
        channel = cli::ReadChannelOptions(commandLine);
        persistence = ReadPersistence(commandLine);
        run = commandLine.IsSet("run");
        stats = commandLine.IsSet("stats");
        input = cli::ReadInputOptions(commandLine, channel.target);
        // A capture is read before Qt starts too: a bad one needs no display.
        if (input) signal = capture::LoadCapturedSignal(input->path, input->options);
        choices = ReadStartChoices(commandLine);
    } catch (const cli::CommandLineError& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, capture::PrintableMessage(e.what()).c_str());
        return 1;
    } catch (const capture::CaptureError& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, capture::PrintableMessage(e.what()).c_str());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: %s: out of memory while reading it\n", kProgram,
                     input ? input->path.c_str() : "the command line");
        return 1;
    }
    if (!HasDisplay(platformChoice)) {
        std::fprintf(stderr, "%s: no display: DISPLAY and WAYLAND_DISPLAY are not set (or choose a platform with "
                             "-platform, for example -platform offscreen)\n", kProgram);
        return 1;
    }

    platform::Application application;
    try {
        const QtMessageHandler previous = qInstallMessageHandler(StartupMessages);
        application.Initialize(argc, argv);
        qInstallMessageHandler(previous);
        application.CreateForm(gui::Form1);
        // Remembered per user (~/.config/pr4eye/pr4eye.ini, or under
        // $XDG_CONFIG_HOME), written when the window closes.
        auto* settings = new QSettings(QSettings::IniFormat, QSettings::UserScope, kProgram, kProgram);
        gui::Form1->ApplyState(StartState(choices, *settings, channel, persistence));
        gui::Form1->RememberIn(settings);
        if (signal) gui::Form1->ShowCapture(std::move(*signal), input->options);
        if (stats) {
            std::signal(SIGINT, OnInterrupt);
            std::signal(SIGTERM, OnInterrupt);
            auto* watch = new QTimer(gui::Form1);
            QObject::connect(watch, &QTimer::timeout, gui::Form1, [] {
                if (interrupted) gui::Form1->close();
            });
            watch->start(100);
        }
        // Pressed from the event loop, as a click would be.
        if (run) QTimer::singleShot(0, gui::Form1, [] { gui::Form1->Button1Click(gui::Form1); });
        const int code = application.Run();
        if (stats) PrintStats(gui::Form1->Stats());
        return code;
    } catch (const std::exception& e) {
        // platform::Exception, and the standard ones such as out of memory:
        // shown to the user, and a failure to whoever started the program.
        application.ShowException(e);
        return 1;
    }
}

} // namespace

} // namespace gui

int main(int argc, char** argv) {
    output::KeepStandardDescriptorsOpen();
    return output::CloseStandardOutput(gui::kProgram, gui::Run(argc, argv));
}
