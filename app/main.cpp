// pr4eye: the eye-diagram window.
#include "app/ChannelOptions.h"
#include "app/CommandLine.h"
#include "app/MainForm.h"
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

void AddOptions(CommandLine& commandLine) { AddChannelOptions(commandLine); }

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
        application.CreateForm(Form1);
        Form1->SetChannelSettings(channel);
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
