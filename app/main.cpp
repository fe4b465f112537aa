// pr4eye: the eye-diagram window.
#include "app/ChannelOptions.h"
#include "app/CommandLine.h"
#include "app/MainForm.h"
#include "app/Persistence.h"
#include "platform/Application.h"

#include <cstdio>
#include <exception>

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

void AddOptions(CommandLine& commandLine) {
    AddChannelOptions(commandLine);
    commandLine.Add(kPersistence);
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

} // namespace

int main(int argc, char** argv) {
    platform::Application application;
    try {
        // Qt takes its own options (-platform, -style, ...) out of argv; what
        // is left is ours. --help and --version need no display.
        CommandLine commandLine(kProgram, kDescription);
        AddOptions(commandLine);
        bool early = false;
        for (int i = 1; i < argc; ++i) {
            const std::string_view arg = argv[i];
            early = early || arg == "--help" || arg == "-h" || arg == "--version";
        }
        if (!early) application.Initialize(argc, argv);
        commandLine.Parse(argc, argv);
        if (commandLine.HelpRequested()) {
            std::fputs(commandLine.HelpText().c_str(), stdout);
            return 0;
        }
        if (commandLine.VersionRequested()) {
            std::fputs(commandLine.VersionText().c_str(), stdout);
            return 0;
        }
        const ChannelSettings channel = ReadChannelOptions(commandLine);
        const Persistence persistence = ReadPersistence(commandLine);
        application.CreateForm(Form1);
        Form1->SetChannelSettings(channel);
        if (persistence != Persistence{}) Form1->SetPersistence(persistence);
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
