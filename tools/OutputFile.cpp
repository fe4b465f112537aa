// Checked, atomic where it can be, writing of the tools' output files.
#include "tools/OutputFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace output {

namespace {

// Symbolic links followed before giving up, as the kernel does (ELOOP).
constexpr int kMaxLinks = 40;

std::string Reason(int error) { return std::strerror(error); }

// The folder part of a path, "." for a bare name.
std::string Folder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path with every symbolic link at its end followed, so that the file a
// link points to is replaced and the link itself stays. A dangling link
// gives the path it points to, which is then created.
std::string FollowLinks(std::string path) {
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::vector<char> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) return path;
        std::string link(buffer.data(), static_cast<std::size_t>(length));
        path = link.starts_with('/') ? link : Folder(path) + "/" + link;
    }
    return path;  // a loop: the system calls report ELOOP on it
}

int CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<int>(mask);
}

// mkstemp on a name built from pattern (which ends in XXXXXX); the name
// made is stored back into pattern.
int MakeTemp(std::string& pattern) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) pattern.assign(name.data());
    return fd;
}

} // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    if (path_.empty()) throw OutputError("an output needs a file name");
    if (IsStandardOutput()) {
        fd_ = STDOUT_FILENO;
        return;
    }
    target_ = FollowLinks(path_);
    struct stat info {};
    if (stat(target_.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) Fail("it is a directory");
        if (!S_ISREG(info.st_mode)) {
            // A device, FIFO or socket: renaming a new file over it would
            // destroy it, so it is written where it is.
            fd_ = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd_ < 0) Fail(Reason(errno));
            return;
        }
        mode_ = static_cast<int>(info.st_mode & 07777);
    } else if (errno == ENOENT) {
        const std::string folder = Folder(target_);
        struct stat folderInfo {};
        if (stat(folder.c_str(), &folderInfo) != 0 && errno == ENOENT)
            Fail("folder '" + AbsolutePath(folder) + "' does not exist");
        mode_ = 0666 & ~CurrentUmask();
    } else {
        Fail(Reason(errno));
    }

    temp_ = Folder(target_) + "/" + BaseName(target_) + ".XXXXXX";
    fd_ = MakeTemp(temp_);
    if (fd_ < 0 && errno == ENAMETOOLONG) {
        // A name near the 255-byte limit leaves no room for a suffix.
        temp_ = Folder(target_) + "/.pr4eye-XXXXXX";
        fd_ = MakeTemp(temp_);
    }
    if (fd_ < 0) {
        const int error = errno;
        temp_.clear();
        Fail(Reason(error));
    }
}

OutputFile::~OutputFile() {
    if (!committed_) Discard();
}

void OutputFile::Fail(const std::string& reason) const {
    throw OutputError("cannot write '" + path_ + "': " + reason);
}

void OutputFile::Discard() noexcept {
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

void OutputFile::Write(std::string_view bytes) {
    if (fd_ < 0) Fail("the file is closed");
    while (!bytes.empty()) {
        const ssize_t written = write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            Discard();
            Fail(Reason(error));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void OutputFile::Commit() {
    if (fd_ < 0) Fail("the file is closed");
    auto failWith = [this](int error) {
        Discard();
        Fail(Reason(error));
    };
    if (IsStandardOutput()) {
        committed_ = true;
        return;
    }
    if (temp_.empty()) {
        // Written in place: a device reports what it could not take by close at the latest.
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) failWith(errno);
        committed_ = true;
        return;
    }
    // Errors of buffered writes (a full disk on some file systems) surface
    // only here, so each step is checked before the rename.
    if (fchmod(fd_, static_cast<mode_t>(mode_)) != 0) failWith(errno);
    if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) failWith(errno);
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) failWith(errno);
    if (rename(temp_.c_str(), target_.c_str()) != 0) failWith(errno);
    temp_.clear();
    committed_ = true;
}

void WriteOutputFile(const std::string& path, std::string_view bytes) {
    OutputFile file(path);
    file.Write(bytes);
    file.Commit();
}

std::string AbsolutePath(const std::string& path) {
    if (path.starts_with('/')) return path;
    std::vector<char> buffer(PATH_MAX);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return path;
        buffer.resize(buffer.size() * 2);
    }
    std::string folder(buffer.data());
    if (path == ".") return folder;
    return folder == "/" ? "/" + path : folder + "/" + path;
}

} // namespace output
