// Where pr4eye-snapshot writes: devices and FIFOs in place, standard output,
// links, full disks, closed descriptors, names that are bytes rather than
// UTF-8, and names at the length limit. Nothing here may harm a file it
// should not, and no failure may be reported as success.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef PR4EYE_SNAPSHOT
#error "PR4EYE_SNAPSHOT must name the tool"
#endif

namespace {

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool IsPng(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Options controlling how the child starts.
struct Launch {
    std::string workDir;
    bool closeStderr = false;
    bool unsetRuntimeDir = false;
};

// Runs the tool with arguments passed as bytes, exactly as a shell would.
// stdout and stderr go to files in the scratch folder.
Result RunRaw(const std::vector<std::string>& args, const std::string& scratch, const Launch& launch = {}) {
    const std::string outPath = scratch + "/.stdout", errPath = scratch + "/.stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        if (!launch.workDir.empty() && chdir(launch.workDir.c_str()) != 0) _exit(127);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        close(out);
        close(err);
        if (launch.closeStderr) close(STDERR_FILENO);
        if (launch.unsetRuntimeDir) unsetenv("XDG_RUNTIME_DIR");
        // A tool that blocks (on a FIFO, say) is ended, so the test fails rather than hangs.
        alarm(120);
        std::vector<char*> argv{const_cast<char*>(PR4EYE_SNAPSHOT)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PR4EYE_SNAPSHOT, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadAll(outPath);
    r.err = ReadAll(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return r;
}

int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

class SnapshotOutput : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    std::string dir = tmp.path().toStdString();
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    void WriteFile(const std::string& name, const std::string& bytes) {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
};

// Devices made here, never the machine's own: until the writer is right, a
// test on /dev/null would replace the real device with a regular file.
TEST_F(SnapshotOutput, WritesDevicesInPlaceAndReportsTheirErrors) {
    if (geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
    ASSERT_EQ(mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    ASSERT_EQ(mknod(Path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << std::strerror(errno);

    const Result toNull = RunRaw({"--frames", "1", "--output", Path("null")}, dir);
    EXPECT_EQ(toNull.exitCode, 0) << toNull.err;
    const Result toFull = RunRaw({"--frames", "1", "--output", Path("full")}, dir);
    EXPECT_NE(toFull.exitCode, 0);
    EXPECT_EQ(Lines(toFull.err), 1) << toFull.err;
    EXPECT_NE(toFull.err.find(Path("full")), std::string::npos) << toFull.err;
    EXPECT_NE(toFull.err.find("No space left"), std::string::npos) << toFull.err;
    EXPECT_EQ(toFull.out.find("wrote"), std::string::npos) << toFull.out;

    for (const char* name : {"null", "full"}) {
        struct stat info {};
        ASSERT_EQ(lstat(Path(name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << name << " is no longer a device";
    }
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"full", "null"})) << "no temporary file is left";
}

TEST_F(SnapshotOutput, WritesAFifoInPlace) {
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0) << std::strerror(errno);
    std::string received;
    std::thread reader([&] { received = ReadAll(Path("fifo")); });
    const Result r = RunRaw({"--frames", "2", "--output", Path("fifo")}, dir);
    reader.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(IsPng(received));
    struct stat info {};
    ASSERT_EQ(lstat(Path("fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(SnapshotOutput, DashWritesThePictureToStandardOutputAndMessagesToStderr) {
    const Result r = RunRaw({"--frames", "3", "--output", "-"}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(IsPng(r.out));
    const QImage image = QImage::fromData(QByteArray::fromStdString(r.out), "PNG");
    EXPECT_EQ(image.size(), QSize(500, 400));
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
    EXPECT_EQ(Entries(dir), std::vector<std::string>{}) << "no file named - is made";
}

TEST_F(SnapshotOutput, ReplacesTheFileALinkPointsToAndKeepsTheLink) {
    ASSERT_EQ(mkdir(Path("real").c_str(), 0700), 0);
    WriteFile("real/eye.png", "old");
    ASSERT_EQ(symlink("real/eye.png", Path("link.png").c_str()), 0);
    const Result r = RunRaw({"--frames", "1", "--output", Path("link.png")}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat info {};
    ASSERT_EQ(lstat(Path("link.png").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
    EXPECT_TRUE(IsPng(ReadAll(Path("real/eye.png"))));
    EXPECT_EQ(Entries(Path("real")), std::vector<std::string>{"eye.png"});
}

// While a run is under way, the file it is to replace still holds its old
// content: a writer that truncated the target at the start fails here.
TEST_F(SnapshotOutput, AnExistingFileKeepsItsContentUntilTheRunIsDone) {
    WriteFile("eye.png", "precious");
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        execl(PR4EYE_SNAPSHOT, PR4EYE_SNAPSHOT, "--frames", "4000000000", "--output", Path("eye.png").c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // The run has opened its output once a second entry appears in the folder.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Entries(dir).size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::size_t entries = Entries(dir).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string during = ReadAll(Path("eye.png"));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(entries, 2u) << "the run writes beside the file, not into it";
    EXPECT_TRUE(during == "precious") << "while the run went on, the file held " << during.size() << " other bytes";
    const std::string after = ReadAll(Path("eye.png"));
    EXPECT_TRUE(after == "precious") << "a run that dies leaves the old file, not " << after.size() << " bytes";
}

TEST_F(SnapshotOutput, AFullDiskLeavesTheOldFileAndSaysSoInOneLine) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string disk = Path("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
    for (const char* size : {"size=32k", "size=48k", "size=64k"}) {
        if (mount("tmpfs", disk.c_str(), "tmpfs", 0, size) != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        std::ofstream(disk + "/keep.png", std::ios::binary) << "precious";
        const Result r = RunRaw({"--frames", "64", "--output", disk + "/keep.png"}, dir);
        const std::string kept = ReadAll(disk + "/keep.png");
        const auto left = Entries(disk);
        umount(disk.c_str());
        if (r.exitCode == 0) {
            // The picture fitted: it must then be whole.
            EXPECT_TRUE(IsPng(kept)) << size;
            EXPECT_FALSE(QImage::fromData(QByteArray::fromStdString(kept), "PNG").isNull()) << size;
            continue;
        }
        EXPECT_EQ(Lines(r.err), 1) << size << ": " << r.err;
        EXPECT_NE(r.err.find("No space left"), std::string::npos) << size << ": " << r.err;
        EXPECT_EQ(r.out.find("wrote"), std::string::npos) << size;
        EXPECT_TRUE(kept == "precious") << size << ": the old file now holds " << kept.size() << " other bytes";
        EXPECT_EQ(left, std::vector<std::string>{"keep.png"}) << size << ": no temporary file is left";
    }
}

// With descriptor 2 closed, the output would be opened as descriptor 2 and
// Qt's warnings written into the picture.
TEST_F(SnapshotOutput, AClosedStderrDoesNotEndUpInThePicture) {
    Launch launch;
    launch.closeStderr = true;
    launch.unsetRuntimeDir = true;
    const Result r = RunRaw({"--window", "--frames", "1", "--output", Path("w.png")}, dir, launch);
    ASSERT_EQ(r.exitCode, 0);
    const std::string bytes = ReadAll(Path("w.png"));
    EXPECT_TRUE(IsPng(bytes)) << "starts with: " << bytes.substr(0, 40);
    EXPECT_FALSE(QImage::fromData(QByteArray::fromStdString(bytes), "PNG").isNull());
}

TEST_F(SnapshotOutput, FileNamesAreBytes) {
    const std::string name = "eye\xff\xfe.png";
    Result r = RunRaw({"--frames", "1", "--output", Path(name)}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Entries(dir), std::vector<std::string>{name});
    EXPECT_NE(r.out.find(Path(name)), std::string::npos) << "names the file it wrote as its bytes";

    const std::string folder = "od\xff";
    ASSERT_EQ(mkdir(Path(folder).c_str(), 0700), 0);
    r = RunRaw({"--frames", "1", "--output", Path(folder)}, dir);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("directory"), std::string::npos) << r.err;

    // A palette under such a name is read, not a neighbour with U+FFFD in its name.
    std::string palette(1024, '\0');
    palette[0] = 7, palette[1] = 8, palette[2] = 9;
    WriteFile("pal\xfe.pal", palette);
    r = RunRaw({"--frames", "1", "--palette", Path("pal\xfe.pal"), "--output", Path("p.png")}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(QImage(QString::fromStdString(Path("p.png"))).color(0), qRgb(7, 8, 9));
}

TEST_F(SnapshotOutput, ReplacesAFileWhoseNameIsAtTheLengthLimit) {
    for (std::size_t length : {249u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".png";
        WriteFile(name, "old");
        const Result r = RunRaw({"--frames", "1", "--output", Path(name)}, dir);
        EXPECT_EQ(r.exitCode, 0) << length << ": " << r.err;
        EXPECT_TRUE(IsPng(ReadAll(Path(name)))) << length;
        EXPECT_EQ(Entries(dir), std::vector<std::string>{name}) << length;
        unlink(Path(name).c_str());
    }
}

TEST_F(SnapshotOutput, RefusesAPaletteThatIsNotARegularFile) {
    ASSERT_EQ(mkfifo(Path("pal.fifo").c_str(), 0600), 0);
    // A tool that opened the FIFO would wait for a writer for good (RunRaw's
    // alarm ends it, and the test fails).
    const Result r = RunRaw({"--frames", "1", "--palette", Path("pal.fifo"), "--output", Path("eye.png")}, dir);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("pal.fifo"), std::string::npos) << r.err;
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"pal.fifo"});
}

} // namespace
