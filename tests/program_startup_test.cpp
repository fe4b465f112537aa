// pr4eye before its window opens: its own options among Qt's, and no
// display or an unusable one, each answered in one line with the right
// status instead of an abort.
#include "tests/ChildProcess.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef PR4EYE_PROGRAM
#error "PR4EYE_PROGRAM must name the program"
#endif

namespace {

using child::Lines;
using child::Result;

// Runs pr4eye with no display in its environment, plus display if given.
// stdoutPath: where standard output goes; empty for a file read back, "-"
// for a closed descriptor.
Result RunProgram(const std::vector<std::string>& args, const std::string& scratch, const char* display = nullptr,
                  const std::string& stdoutPath = "") {
    return child::Run(PR4EYE_PROGRAM, args, scratch, display, stdoutPath);
}

struct StartupCase {
    const char* name;
    std::vector<std::string> args;
    const char* display;  // DISPLAY, or nullptr for none
    int exitCode;
    const char* inStdout;  // text standard output must hold, or nullptr for nothing
    const char* inStderr;  // the one line on stderr must hold this, or nullptr for no line
};

void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class ProgramStartup : public ::testing::TestWithParam<StartupCase> {
protected:
    QTemporaryDir scratch;
};

const StartupCase kStartupCases[] = {
    {"VersionBeforeQtsPlatformOption", {"--version", "-platform", "offscreen"}, nullptr, 0, "pr4eye ", nullptr},
    {"VersionAfterQtsStyleOption", {"-style=fusion", "--version"}, nullptr, 0, "pr4eye ", nullptr},
    {"HelpWithQtsStyleOptionAndNoDisplay", {"--help", "-style", "fusion"}, nullptr, 0, "Usage: pr4eye", nullptr},
    {"MistakeAmongQtsOptions", {"-style", "fusion", "--bogus"}, nullptr, 1, nullptr, "--bogus"},
    {"NoDisplay", {}, nullptr, 1, nullptr, "no display"},
    {"NoDisplayWithOptions", {"--persistence", "1s", "--snr", "20"}, nullptr, 1, nullptr, "no display"},
    {"DisplayThatCannotBeOpened", {}, ":947", 1, nullptr, "display"},
    {"PlatformThatDoesNotExist", {"-platform", "nowhere"}, nullptr, 1, nullptr, "nowhere"},
};

TEST_P(ProgramStartup, AnswersInOneLineWithoutAWindow) {
    const StartupCase& c = GetParam();
    const Result r = RunProgram(c.args, scratch.path().toStdString(), c.display);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.inStdout) EXPECT_NE(r.out.find(c.inStdout), std::string::npos) << r.out;
    else EXPECT_EQ(r.out, "");
    if (c.inStderr) {
        EXPECT_EQ(Lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.inStderr), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramStartup, ::testing::ValuesIn(kStartupCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A capture too large for memory is one line and status 1, not an abort.
TEST(ProgramStartupInput, ACaptureThatDoesNotFitInMemoryIsOneLine) {
    QTemporaryDir scratch;
    const std::string path = scratch.filePath("huge.csv").toStdString();
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "1\n", 2), 2);
        ASSERT_EQ(ftruncate(fd, off_t{1} << 43), 0);  // 8 TiB, sparse: more than a machine holds
        close(fd);
    }
    // Under AddressSanitizer the allocation fails as it does elsewhere,
    // with std::bad_alloc, instead of ending the program.
    setenv("ASAN_OPTIONS", "allocator_may_return_null=1", 1);
    const Result r = RunProgram({"--input", path}, scratch.path().toStdString());
    unsetenv("ASAN_OPTIONS");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("pr4eye: " + path + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("memory"), std::string::npos) << r.err;
}

// --help and --version check their write: a closed or full standard output
// is status 1 and one line, not success.
TEST(ProgramStartupOutput, AFailedWriteToStandardOutputIsAnError) {
    QTemporaryDir scratch;
    const std::string dir = scratch.path().toStdString();
    std::vector<std::string> places{"-"};
    if (geteuid() == 0 && mknod((dir + "/full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0)
        places.push_back(dir + "/full");
    for (const std::string& place : places)
        for (const char* option : {"--help", "--version"}) {
            const Result r = RunProgram({option}, dir, nullptr, place);
            EXPECT_EQ(r.exitCode, 1) << option << " to " << place << ": " << r.err;
            EXPECT_EQ(Lines(r.err), 1) << r.err;
            EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
        }
    if (places.size() == 1) GTEST_SKIP() << "a full device was not tried: making a device node needs root";
}

} // namespace
