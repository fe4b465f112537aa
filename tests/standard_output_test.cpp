// Every program's --help and --version check their write to standard output:
// into a full device or a closed descriptor they fail with status 1 and one
// line that says so, and into a file they succeed without a word on stderr.
#include "tests/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if !defined(PR4EYE_PROGRAM) || !defined(PR4EYE_SNAPSHOT) || !defined(PR4EYE_BER)
#error "PR4EYE_PROGRAM, PR4EYE_SNAPSHOT and PR4EYE_BER must name the programs"
#endif

namespace {

namespace fs = std::filesystem;

using child::Lines;
using child::Result;

enum class Place { File, FullDevice, Closed };

// Runs program with one option, its standard output in place, without a
// display (pr4eye answers --help and --version before it needs one).
Result RunWith(const char* program, const char* option, Place place, const fs::path& scratch) {
    const std::string out = place == Place::File ? "" : place == Place::FullDevice ? "/dev/full" : "-";
    return child::Run(program, {option}, scratch.string(), nullptr, out);
}

struct OutputCase {
    const char* name;
    const char* program;
    const char* option;
    const char* text;  // what a good run prints first
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

const OutputCase kCases[] = {
    {"pr4eye_help", PR4EYE_PROGRAM, "--help", "Usage: pr4eye "},
    {"pr4eye_version", PR4EYE_PROGRAM, "--version", "pr4eye "},
    {"snapshot_help", PR4EYE_SNAPSHOT, "--help", "Usage: pr4eye-snapshot "},
    {"snapshot_version", PR4EYE_SNAPSHOT, "--version", "pr4eye-snapshot "},
    {"ber_help", PR4EYE_BER, "--help", "Usage: pr4eye-ber "},
    {"ber_version", PR4EYE_BER, "--version", "pr4eye-ber "},
};

class StandardOutput : public ::testing::TestWithParam<OutputCase> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pr4eye-stdout-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }
    fs::path scratch_;
};

TEST_P(StandardOutput, FileGetsTheTextAndNothingIsSaid) {
    const OutputCase& c = GetParam();
    const Result r = RunWith(c.program, c.option, Place::File, scratch_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(c.text)) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_P(StandardOutput, FullOrClosedStandardOutputFailsInOneLine) {
    const OutputCase& c = GetParam();
    struct stat full {};
    const bool haveFull = stat("/dev/full", &full) == 0 && S_ISCHR(full.st_mode);
    for (const Place place : {Place::FullDevice, Place::Closed}) {
        if (place == Place::FullDevice && !haveFull) continue;
        SCOPED_TRACE(place == Place::FullDevice ? "/dev/full" : "closed");
        const Result r = RunWith(c.program, c.option, place, scratch_);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(Lines(r.err), 1) << r.err;
        const std::string program = fs::path(c.program).filename().string();
        EXPECT_TRUE(r.err.starts_with(program + ": cannot write standard output: ")) << r.err;
        if (place == Place::FullDevice) {
            EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        }
    }
    if (!haveFull) GTEST_SKIP() << "/dev/full is missing here: only a closed standard output was tried";
}

INSTANTIATE_TEST_SUITE_P(Programs, StandardOutput, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
