// The pr4eye program's own command line, run as a user runs it: without a
// display and without a Qt platform chosen, so that every case here must be
// answered before any window is needed.
#include "cli/PersistenceOption.h"
#include "display/Persistence.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

Outcome RunPr4eye(const QStringList& args) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
    process.setProcessEnvironment(environment);
    process.start(PR4EYE_PROGRAM, args);
    Outcome run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "pr4eye did not finish within 30 s";
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

// Help text with its line wrapping and column padding folded to single spaces.
std::string Folded(const std::string& text) {
    return QString::fromStdString(text).simplified().toStdString();
}

TEST(Pr4eyeCommandLine, HelpListsEveryOptionAndEveryPersistence) {
    const Outcome run = RunPr4eye({"--help"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("Usage: pr4eye [options]", 0), 0u) << run.out;
    for (const char* option : {"--help", "--version", "--target", "--channel", "--density", "--taps", "--snr",
                               "--jitter", "--seed", "--phase", "--persistence <MODE>", "--contours"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option << " missing from:\n" << run.out;
    EXPECT_NE(Folded(run.out).find(cli::PersistenceHelp()), std::string::npos) << run.out;
    for (const display::PersistenceChoice& choice : display::PersistenceChoices())
        EXPECT_NE(cli::PersistenceHelp().find(choice.option), std::string::npos) << choice.option;
}

TEST(Pr4eyeCommandLine, VersionIsOneLine) {
    const Outcome run = RunPr4eye({"--version"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "pr4eye " PR4EYE_VERSION "\n");
    EXPECT_EQ(run.err, "");
}

// Each refusal is one line on stderr that names the problem, exit status 1,
// and nothing on stdout.
TEST(Pr4eyeCommandLine, RefusesBadOptionsWithoutADisplay) {
    const struct {
        QStringList args;
        std::string message;
    } cases[] = {
        {{"--colour", "red"}, "pr4eye: unknown option '--colour' (try --help)\n"},
        {{"--persistence", "2s"},
         "pr4eye: --persistence wants one of " + std::string(display::PersistenceOptions()) + ", not '2s'\n"},
        {{"--persistence"}, "pr4eye: option --persistence needs a value\n"},
        {{"--persistence", "Infinite"},
         "pr4eye: --persistence wants one of " + std::string(display::PersistenceOptions()) + ", not 'Infinite'\n"},
        {{"--scale", "4"}, "pr4eye: --scale wants one of 1|2|3|fit, not '4'\n"},
        {{"--scale", "Fit"}, "pr4eye: --scale wants one of 1|2|3|fit, not 'Fit'\n"},
        {{"--view", "3"}, "pr4eye: --view wants one of 1|2|fit, not '3'\n"},
        {{"--phase", "-0.6"}, "pr4eye: --phase must be from -0.5 to 0.5 (T), not -0.6\n"},
        {{"--phase", "quarter"}, "pr4eye: --phase must be from -0.5 to 0.5 (T), not 'quarter'\n"},
    };
    for (const auto& c : cases) {
        const Outcome run = RunPr4eye(c.args);
        const std::string shown = c.args.join(' ').toStdString();
        EXPECT_EQ(run.status, 1) << shown;
        EXPECT_EQ(run.err, c.message) << shown;
        EXPECT_EQ(run.out, "") << shown;
    }
}

// The spellings in messages come from the window's choices, in menu order.
TEST(Pr4eyeCommandLine, PersistenceOptionsSpellEveryChoiceInMenuOrder) {
    EXPECT_EQ(display::PersistenceOptions(), "31f|0.1s|0.3s|1s|3s|infinite|density");
}

} // namespace
