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
#include <functional>
#include <iterator>
#include <ostream>
#include <signal.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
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
// How standard output is given to the tool.
enum class Stdout {
    File,        // a file in the scratch folder, returned as Result::out
    Pipe,        // a pipe the test reads to its end, returned as Result::out
    ClosedPipe,  // a pipe whose reading end is already closed
    Closed,      // no descriptor 1 at all
};

// Options controlling how the child starts.
struct Launch {
    std::string workDir;
    bool closeStderr = false;
    bool unsetRuntimeDir = false;
    Stdout stdoutTo = Stdout::File;
    bool asNobody = false;  // through setpriv, as the unprivileged user kNobody
    rlim_t fileSizeLimit = RLIM_INFINITY;  // bytes any one file may hold
    // Called while the tool runs, with its process id.
    std::function<void(pid_t)> during;
};

constexpr uid_t kNobody = 65534;
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// Runs the tool with arguments passed as bytes, exactly as a shell would.
// stdout and stderr go to files in the scratch folder.
Result RunRaw(const std::vector<std::string>& args, const std::string& scratch, const Launch& launch = {}) {
    const std::string outPath = scratch + "/.stdout", errPath = scratch + "/.stderr";
    int pipeEnds[2] = {-1, -1};
    if (launch.stdoutTo == Stdout::Pipe || launch.stdoutTo == Stdout::ClosedPipe) {
        if (pipe(pipeEnds) != 0) return {};
        if (launch.stdoutTo == Stdout::ClosedPipe) close(pipeEnds[0]), pipeEnds[0] = -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (!launch.workDir.empty() && chdir(launch.workDir.c_str()) != 0) _exit(127);
        const int out = pipeEnds[1] >= 0 ? pipeEnds[1] : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        close(out);
        close(err);
        if (pipeEnds[0] >= 0) close(pipeEnds[0]);
        if (launch.closeStderr) close(STDERR_FILENO);
        if (launch.stdoutTo == Stdout::Closed) close(STDOUT_FILENO);
        const rlimit limit{launch.fileSizeLimit, launch.fileSizeLimit};
        if (launch.fileSizeLimit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &limit);
        if (launch.unsetRuntimeDir) unsetenv("XDG_RUNTIME_DIR");
        // A tool that blocks (on a FIFO, say) is ended, so the test fails rather than hangs.
        alarm(120);
        std::vector<std::string> command{PR4EYE_SNAPSHOT};
        if (launch.asNobody)
            command = {kSetpriv, "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                       "--clear-groups", PR4EYE_SNAPSHOT};
        command.insert(command.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : command) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Result r;
    if (pipeEnds[1] >= 0) close(pipeEnds[1]);
    std::thread reader;
    if (pipeEnds[0] >= 0)
        reader = std::thread([&] {
            char buffer[65536];
            for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) r.out.append(buffer, n);
            close(pipeEnds[0]);
        });
    if (launch.during) launch.during(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    if (reader.joinable()) reader.join();
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (launch.stdoutTo == Stdout::File) r.out = ReadAll(outPath);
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


// ---- Outputs as one set: what a careful user, or an attacker, tries ----

// Frames that would take days: a case that must be refused before any work
// runs with this, so that a tool that rendered first is ended by the alarm
// and fails.
constexpr const char* kForever = "4000000000";

// Who runs the tool: the test's own user (root), or an unprivileged one.
enum class User { Root, Unprivileged };

std::string Describe(User user) { return user == User::Root ? "Root" : "Unprivileged"; }
void PrintTo(User user, std::ostream* os) { *os << Describe(user); }

class OutputSetFiles;

// One file case. The tool runs in the case's own folder, which holds what
// setup made; with expectOk it draws one frame, otherwise kForever unless
// the failure can only come after the work (afterWork).
struct FileCase {
    const char* name;
    const char* needsRoot;  // why the setup needs root, or nullptr
    std::function<void(OutputSetFiles&)> setup;
    std::vector<std::string> args;
    int exitAsRoot;
    int exitAsUser;
    std::vector<std::string> left;  // what the folder holds afterwards, sorted
    bool afterWork = false;
    Stdout stdoutTo = Stdout::File;
    // While the tool runs: gets the folder and the tool's process id.
    std::function<void(OutputSetFiles&, pid_t)> during;
    // Further checks on the result: the message, contents, owners.
    std::function<void(OutputSetFiles&, User, const Result&)> check;
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class OutputSetFiles : public ::testing::TestWithParam<std::tuple<FileCase, User>> {
public:
    QTemporaryDir tmp, logs;
    std::string dir = tmp.path().toStdString();
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    // Every file here may be written by anyone, so that the unprivileged
    // user is stopped only by what a case sets up on purpose.
    void Put(const std::string& name, const std::string& bytes, mode_t mode = 0666) {
        std::ofstream(Path(name), std::ios::binary) << bytes;
        chmod(Path(name).c_str(), mode);
    }
    std::string Read(const std::string& name) const { return ReadAll(Path(name)); }
    // Waits until the tool has made its temporary files: count entries in the folder.
    void WaitForEntries(std::size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Entries(dir).size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

// The folder and its files as they were: the message must name both options.
auto RefusedNaming(std::vector<std::string> words, std::vector<std::pair<std::string, std::string>> kept) {
    return [words, kept](OutputSetFiles& f, User, const Result& r) {
        EXPECT_EQ(Lines(r.err), 1) << r.err;
        for (const std::string& word : words) EXPECT_NE(r.err.find(word), std::string::npos) << word << ": " << r.err;
        for (const auto& [name, bytes] : kept)
            EXPECT_TRUE(f.Read(name) == bytes) << name << " now holds " << f.Read(name).size() << " other bytes";
        EXPECT_EQ(r.out.find("wrote"), std::string::npos) << r.out;
    };
}

// Ended by a signal: no message is due, and no file may change.
auto Kept(std::vector<std::pair<std::string, std::string>> kept) {
    return [kept](OutputSetFiles& f, User, const Result&) {
        for (const auto& [name, bytes] : kept)
            EXPECT_TRUE(f.Read(name) == bytes) << name << " now holds " << f.Read(name).size() << " other bytes";
    };
}

auto EndedBy(int signal) {
    return [signal](OutputSetFiles& f, pid_t pid) {
        f.WaitForEntries(4);  // a.png and w.csv, and their temporary files
        kill(pid, signal);
    };
}

const std::string kOld = "old";
const std::string kPalette(1024, '\x11');

const FileCase kFileCases[] = {
    {"SameFileTwice", nullptr, [](OutputSetFiles& f) { f.Put("a.png", kOld); },
     {"--output", "a.png", "--waveform", "a.png"}, 1, 1, {"a.png"}, false, Stdout::File, nullptr,
     RefusedNaming({"--output", "--waveform"}, {{"a.png", kOld}})},
    {"SameFileThroughDot", nullptr, [](OutputSetFiles& f) { f.Put("a.png", kOld); },
     {"--persistence", "density", "--output", "a.png", "--counts", "./a.png"}, 1, 1, {"a.png"}, false, Stdout::File,
     nullptr, RefusedNaming({"--output", "--counts"}, {{"a.png", kOld}})},
    {"SameFileThroughDotDot", nullptr,
     [](OutputSetFiles& f) {
         f.Put("a.png", kOld);
         mkdir(f.Path("sub").c_str(), 0777);
     },
     {"--output", "a.png", "--measure-json", "sub/../a.png"}, 1, 1, {"a.png", "sub"}, false, Stdout::File, nullptr,
     RefusedNaming({"--output", "--measure-json"}, {{"a.png", kOld}})},
    {"SameFileThroughALink", nullptr,
     [](OutputSetFiles& f) {
         f.Put("a.png", kOld);
         symlink("a.png", f.Path("l.png").c_str());
     },
     {"--output", "l.png", "--response", "a.png"}, 1, 1, {"a.png", "l.png"}, false, Stdout::File, nullptr,
     RefusedNaming({"--output", "--response"}, {{"a.png", kOld}})},
    {"NewFileTwice", nullptr, [](OutputSetFiles& f) { mkdir(f.Path("sub").c_str(), 0777); },
     {"--output", "n.png", "--waveform", "sub/../n.png"}, 1, 1, {"sub"}, false, Stdout::File, nullptr,
     RefusedNaming({"--output", "--waveform"}, {})},
    {"StandardOutputTwiceByName", nullptr, nullptr, {"--output", "/dev/stdout", "--measure"}, 1, 1, {}, false,
     Stdout::Pipe, nullptr, RefusedNaming({"--output", "--measure"}, {})},
    {"InputAsOutput", nullptr, [](OutputSetFiles& f) { f.Put("pal.pal", kPalette); },
     {"--palette", "pal.pal", "--output", "pal.pal"}, 1, 1, {"pal.pal"}, false, Stdout::File, nullptr,
     RefusedNaming({"--palette", "--output"}, {{"pal.pal", kPalette}})},
    {"InputAsOutputThroughALink", nullptr,
     [](OutputSetFiles& f) {
         f.Put("pal.pal", kPalette);
         symlink("pal.pal", f.Path("l.csv").c_str());
     },
     {"--palette", "pal.pal", "--waveform", "l.csv"}, 1, 1, {"eye.png", "l.csv", "pal.pal"}, false, Stdout::File,
     [](OutputSetFiles& f, pid_t) { f.Put("eye.png", kOld); },  // the default --output, made late to be kept
     RefusedNaming({"--palette", "--waveform"}, {{"pal.pal", kPalette}})},
    // The second output's file is swapped for a folder while the tool waits
    // to open its third (a FIFO): the first, complete by then, must not
    // replace its file either.
    {"FailedSecondOutputKeepsTheFirst", nullptr,
     [](OutputSetFiles& f) {
         f.Put("a.png", kOld);
         f.Put("w.csv", kOld);
         mkfifo(f.Path("m.json").c_str(), 0666);
         chmod(f.Path("m.json").c_str(), 0666);
     },
     {"--output", "a.png", "--waveform", "w.csv", "--measure-json", "m.json"}, 1, 1, {"a.png", "m.json", "w.csv"},
     true, Stdout::File,
     [](OutputSetFiles& f, pid_t) {
         f.WaitForEntries(5);
         unlink(f.Path("w.csv").c_str());
         mkdir(f.Path("w.csv").c_str(), 0777);
         f.Put("w.csv/keep", kOld);
         ReadAll(f.Path("m.json"));
     },
     [](OutputSetFiles& f, User, const Result& r) {
         EXPECT_EQ(Lines(r.err), 1) << r.err;
         EXPECT_NE(r.err.find("w.csv"), std::string::npos) << r.err;
         EXPECT_TRUE(f.Read("a.png") == kOld) << "a.png now holds " << f.Read("a.png").size() << " other bytes";
         EXPECT_EQ(Entries(f.Path("w.csv")), std::vector<std::string>{"keep"});
     }},
    // A shell's '>' refuses a file its user may not write; root may.
    {"ReadOnlyFile", nullptr, [](OutputSetFiles& f) { f.Put("ro.png", kOld, 0444); }, {"--output", "ro.png"}, 0, 1,
     {"ro.png"}, false, Stdout::File, nullptr,
     [](OutputSetFiles& f, User user, const Result& r) {
         struct stat info {};
         ASSERT_EQ(stat(f.Path("ro.png").c_str(), &info), 0);
         EXPECT_EQ(info.st_mode & 07777, 0444u) << "the mode is kept";
         if (user == User::Unprivileged) {
             EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
             EXPECT_TRUE(f.Read("ro.png") == kOld);
         }
     }},
    // Another user's file in a sticky folder may be written but not renamed over.
    {"OtherUsersFileInAStickyFolder", "the file must belong to another user",
     [](OutputSetFiles& f) {
         mkdir(f.Path("sticky").c_str(), 0777);
         chmod(f.Path("sticky").c_str(), 01777);
         f.Put("sticky/root.png", kOld);
         chown(f.Path("sticky/root.png").c_str(), 0, 0);
     },
     {"--output", "sticky/root.png"}, 0, 1, {"sticky"}, false, Stdout::File, nullptr,
     [](OutputSetFiles& f, User user, const Result& r) {
         EXPECT_EQ(Entries(f.Path("sticky")), std::vector<std::string>{"root.png"});
         if (user == User::Unprivileged) {
             EXPECT_NE(r.err.find("sticky"), std::string::npos) << r.err;
             EXPECT_TRUE(f.Read("sticky/root.png") == kOld);
         }
     }},
    {"OwnerAndGroupKept", "the file must belong to another user",
     [](OutputSetFiles& f) {
         f.Put("o.png", kOld, 0664);
         chmod(f.Path("o.png").c_str(), 0666);
         chown(f.Path("o.png").c_str(), 4321, 4322);
     },
     {"--output", "o.png"}, 0, 0, {"o.png"}, false, Stdout::File, nullptr,
     [](OutputSetFiles& f, User user, const Result&) {
         struct stat info {};
         ASSERT_EQ(stat(f.Path("o.png").c_str(), &info), 0);
         EXPECT_TRUE(IsPng(f.Read("o.png")));
         EXPECT_EQ(info.st_mode & 07777, 0666u);
         // Only root may give a file away; the unprivileged user's copy is its own.
         if (user == User::Root) {
             EXPECT_EQ(info.st_uid, 4321u);
             EXPECT_EQ(info.st_gid, 4322u);
         }
     }},
    {"HardLinkWrittenInPlace", nullptr,
     [](OutputSetFiles& f) {
         f.Put("h1.png", kOld);
         link(f.Path("h1.png").c_str(), f.Path("h2.png").c_str());
     },
     {"--output", "h1.png"}, 0, 0, {"h1.png", "h2.png"}, false, Stdout::File, nullptr,
     [](OutputSetFiles& f, User, const Result&) {
         struct stat one {}, two {};
         ASSERT_EQ(stat(f.Path("h1.png").c_str(), &one), 0);
         ASSERT_EQ(stat(f.Path("h2.png").c_str(), &two), 0);
         EXPECT_EQ(one.st_ino, two.st_ino) << "the names still share one file";
         EXPECT_EQ(one.st_nlink, 2u);
         EXPECT_TRUE(IsPng(f.Read("h2.png")));
         EXPECT_FALSE(QImage::fromData(QByteArray::fromStdString(f.Read("h2.png")), "PNG").isNull());
     }},
    {"Interrupted", nullptr, [](OutputSetFiles& f) { f.Put("a.png", kOld), f.Put("w.csv", kOld); },
     {"--output", "a.png", "--waveform", "w.csv"}, 128 + SIGINT, 128 + SIGINT, {"a.png", "w.csv"}, false,
     Stdout::File, EndedBy(SIGINT), Kept({{"a.png", kOld}, {"w.csv", kOld}})},
    {"Terminated", nullptr, [](OutputSetFiles& f) { f.Put("a.png", kOld), f.Put("w.csv", kOld); },
     {"--output", "a.png", "--waveform", "w.csv"}, 128 + SIGTERM, 128 + SIGTERM, {"a.png", "w.csv"}, false,
     Stdout::File, EndedBy(SIGTERM), Kept({{"a.png", kOld}, {"w.csv", kOld}})},
    {"HungUp", nullptr, [](OutputSetFiles& f) { f.Put("a.png", kOld), f.Put("w.csv", kOld); },
     {"--output", "a.png", "--waveform", "w.csv"}, 128 + SIGHUP, 128 + SIGHUP, {"a.png", "w.csv"}, false,
     Stdout::File, EndedBy(SIGHUP), Kept({{"a.png", kOld}, {"w.csv", kOld}})},
    // `--output - --waveform w.csv | true`
    {"ClosedPipe", nullptr, nullptr, {"--output", "-", "--waveform", "w.csv"}, 1, 1, {}, true, Stdout::ClosedPipe,
     nullptr, RefusedNaming({"standard output", "Broken pipe"}, {})},
    // The picture fits under the file size limit, the waveform does not.
    {"SecondOutputOverTheFileSizeLimit", nullptr, [](OutputSetFiles& f) { f.Put("a.png", kOld); },
     {"--output", "a.png", "--waveform", "w.csv"}, 1, 1, {"a.png"}, true, Stdout::File, nullptr,
     RefusedNaming({"w.csv", "File too large"}, {{"a.png", kOld}}), 32 * 1024},
};

// Whether kNobody can reach and run the tool: a build under a private home
// folder cannot be run by another user.
bool NobodyCanRunTheTool() {
    static const bool can = [] {
        QTemporaryDir logs;
        Launch launch;
        launch.asNobody = true;
        return RunRaw({"--version"}, logs.path().toStdString(), launch).exitCode == 0;
    }();
    return can;
}

TEST_P(OutputSetFiles, EachOutputIsWholeOrTheOldFileStays) {
    const auto& [c, user] = GetParam();
    if (user == User::Root && geteuid() != 0) GTEST_SKIP() << "running the tool as root needs root";
    if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root: " << c.needsRoot;
    const bool switchUser = user == User::Unprivileged && geteuid() == 0;
    if (switchUser && access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "no " << kSetpriv << " to run as another user";
    if (switchUser && !NobodyCanRunTheTool())
        GTEST_SKIP() << "the unprivileged user cannot run " << PR4EYE_SNAPSHOT << " (a folder on its path is closed)";
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);  // the unprivileged user works here too
    if (c.setup) c.setup(*this);

    const int expected = user == User::Root ? c.exitAsRoot : c.exitAsUser;
    std::vector<std::string> args{"--frames", expected == 0 || c.afterWork ? "1" : kForever};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Launch launch;
    launch.workDir = dir;
    launch.asNobody = switchUser;
    launch.stdoutTo = c.stdoutTo;
    launch.fileSizeLimit = c.fileSizeLimit;
    if (c.during) launch.during = [&](pid_t pid) { c.during(*this, pid); };
    const Result r = RunRaw(args, logs.path().toStdString(), launch);

    EXPECT_EQ(r.exitCode, expected) << r.err;
    EXPECT_EQ(Entries(dir), c.left) << "nothing is left behind, nothing is lost";
    if (c.check) c.check(*this, user, r);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputSetFiles,
                         ::testing::Combine(::testing::ValuesIn(kFileCases),
                                            ::testing::Values(User::Root, User::Unprivileged)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + Describe(std::get<1>(info.param));
                         });

// /dev/stdout and its kin name the descriptor, which is a pipe here: opening
// them through the file system fails for a pipe.
TEST_F(SnapshotOutput, NamesOfStandardOutputWriteToTheDescriptor) {
    for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        Launch launch;
        launch.stdoutTo = Stdout::Pipe;
        const Result r = RunRaw({"--frames", "1", "--output", name}, dir, launch);
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
        EXPECT_TRUE(IsPng(r.out)) << name;
        EXPECT_EQ(r.err.find(name), std::string::npos) << "messages keep to stderr: " << r.err;
    }
}

// Standard output's every write and its close are checked: a full device or
// a closed descriptor is one line and a non-zero exit, never success.
TEST_F(SnapshotOutput, AFailingStandardOutputIsAnError) {
    struct Case {
        std::vector<std::string> args;
        Stdout to;
    };
    const Case cases[] = {
        {{"--version"}, Stdout::Closed},
        {{"--help"}, Stdout::Closed},
        {{"--frames", "1", "--output", "-"}, Stdout::Closed},
        {{"--frames", "1", "--output", "e.png", "--measure"}, Stdout::Closed},
        {{"--version"}, Stdout::ClosedPipe},
    };
    QTemporaryDir logs;
    for (const Case& c : cases) {
        Launch launch;
        launch.workDir = dir;
        launch.stdoutTo = c.to;
        const Result r = RunRaw(c.args, logs.path().toStdString(), launch);
        EXPECT_EQ(r.exitCode, 1) << c.args[0] << " " << c.args.back() << ": " << r.err;
        EXPECT_EQ(Lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
    }
    EXPECT_EQ(Entries(dir), std::vector<std::string>{}) << "--measure with no place for the table writes nothing";
}

TEST_F(SnapshotOutput, AFullStandardOutputIsAnError) {
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    ASSERT_EQ(mknod(Path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << std::strerror(errno);
    for (const char* option : {"--version", "--help"}) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int full = open(Path("full").c_str(), O_WRONLY);
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(full, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
            execl(PR4EYE_SNAPSHOT, PR4EYE_SNAPSHOT, option, static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << option << ": status " << status;
    }
}

} // namespace
