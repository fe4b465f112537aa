// Checked, all-or-nothing writing of the programs' output files.
#include "output/OutputFile.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace output {

namespace {

// Symbolic links followed before giving up, as the kernel does (ELOOP).
constexpr int kMaxLinks = 40;

// The signals that end a program by default and may be caught: registered
// temporary files are removed before the program ends by them.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM,
                                   SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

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

// The descriptor a name stands for: "-", /dev/stdout and /dev/stderr, and
// /dev/fd/N or /proc/self/fd/N. Opening those through the file system fails
// for a pipe or a socket, and would reopen a file from its start.
std::optional<int> NamedDescriptor(const std::string& path) {
    if (path == kStandardOutput || path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    if (path == "/dev/stdin") return STDIN_FILENO;
    const std::string ownProcess = "/proc/" + std::to_string(getpid()) + "/fd/";
    for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                      std::string("/proc/thread-self/fd/"), ownProcess}) {
        if (!path.starts_with(prefix) || path.size() == prefix.size()) continue;
        const char* first = path.data() + prefix.size();
        const char* last = path.data() + path.size();
        int fd = -1;
        const auto [end, error] = std::from_chars(first, last, fd);
        if (error == std::errc() && end == last && *first != '+') return fd;
    }
    return std::nullopt;
}

// Where a path leads once every symbolic link at its end is followed, so
// that the file a link points to is replaced and the link itself stays. A
// dangling link gives the path it points to, which is then created.
struct Resolved {
    std::string path;
    std::optional<int> descriptor;  // set when the path names a descriptor
};

Resolved FollowLinks(std::string path) {
    for (int i = 0; i < kMaxLinks; ++i) {
        if (const auto fd = NamedDescriptor(path)) return {path, fd};
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return {path, std::nullopt};
        std::vector<char> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) return {path, std::nullopt};
        std::string link(buffer.data(), static_cast<std::size_t>(length));
        path = link.starts_with('/') ? link : Folder(path) + "/" + link;
    }
    return {path, std::nullopt};  // a loop: the system calls report ELOOP on it
}

mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Holds the cleanup signals back while temporary files are made, renamed
// or removed, so that the registry never misses a file that exists.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kCleanupSignals) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// The temporary files a signal handler removes. The handler may only use
// async-signal-safe calls, so each entry is a folder descriptor and a name
// in fixed storage, published by an atomic state.
struct CleanupSlot {
    enum : int { kFree, kFilling, kReady };
    std::atomic<int> state{kFree};
    int folder = -1;
    char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

CleanupSlot gCleanup[64];

int RegisterTemporary(const std::string& temp) {
    const std::string name = BaseName(temp);
    if (name.size() > NAME_MAX) return -1;
    for (int i = 0; i < static_cast<int>(std::size(gCleanup)); ++i) {
        int expected = CleanupSlot::kFree;
        if (!gCleanup[i].state.compare_exchange_strong(expected, CleanupSlot::kFilling)) continue;
        gCleanup[i].folder = open(Folder(temp).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (gCleanup[i].folder < 0) {
            gCleanup[i].state.store(CleanupSlot::kFree);
            return -1;
        }
        std::memcpy(gCleanup[i].name, name.c_str(), name.size() + 1);
        gCleanup[i].state.store(CleanupSlot::kReady);
        return i;
    }
    return -1;  // more outputs than slots: the rest are removed by destructors only
}

void UnregisterTemporary(int slot) {
    if (slot < 0) return;
    const int folder = gCleanup[slot].folder;
    gCleanup[slot].state.store(CleanupSlot::kFilling);
    close(folder);
    gCleanup[slot].folder = -1;
    gCleanup[slot].state.store(CleanupSlot::kFree);
}

void RemoveTemporariesAndEnd(int signal) {
    const int savedErrno = errno;
    for (CleanupSlot& slot : gCleanup)
        if (slot.state.load() == CleanupSlot::kReady) unlinkat(slot.folder, slot.name, 0);
    errno = savedErrno;
    // The handler was reset to the default on entry (SA_RESETHAND): the
    // signal, held until the handler returns, then ends the program with the
    // status its sender expects.
    raise(signal);
}

// mkostemp on a name built from pattern (which ends in XXXXXX); the name
// made is stored back into pattern.
int MakeTemp(std::string& pattern) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) pattern.assign(name.data());
    return fd;
}

// Writes all of bytes to fd; returns 0 or the error.
int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// A descriptor that may be written: open, and not opened read-only (which is
// how KeepStandardDescriptorsOpen holds a closed one).
bool Writable(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

} // namespace

OutputFile::OutputFile(std::string option, std::string path) : option_(std::move(option)), path_(std::move(path)) {
    if (path_.empty()) throw OutputError(option_ + " needs a file name");
    const Resolved resolved = FollowLinks(path_);
    target_ = resolved.path;
    if (resolved.descriptor) {
        kind_ = Kind::Descriptor;
        const int fd = *resolved.descriptor;
        if (!Writable(fd)) Fail(Reason(EBADF));
        // Standard output is used as it is and closed when the program ends;
        // another descriptor is duplicated, so that closing it reports its errors.
        fd_ = fd == STDOUT_FILENO ? fd : fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (fd_ < 0) Fail(Reason(errno));
        return;
    }
    struct stat info {};
    if (stat(target_.c_str(), &info) == 0) {
        OpenFile(info, true);
    } else if (errno == ENOENT) {
        const std::string folder = Folder(target_);
        struct stat folderInfo {};
        if (stat(folder.c_str(), &folderInfo) != 0 && errno == ENOENT)
            Fail("folder '" + AbsolutePath(folder) + "' does not exist");
        OpenFile(info, false);
    } else {
        Fail(Reason(errno));
    }
}

void OutputFile::OpenFile(const struct stat& info, bool exists) {
    if (!exists) {
        mode_ = 0666 & ~CurrentUmask();
        MakeTemporary();
        return;
    }
    if (S_ISDIR(info.st_mode)) Fail("it is a directory");
    // Opened for writing, without truncating, as a shell's '>' would open
    // it: a file the user may not write is refused here, before any work.
    fd_ = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) Fail(Reason(errno));
    if (!S_ISREG(info.st_mode)) {
        // A device, FIFO or socket: renaming a new file over it would
        // destroy it, so it is written where it is.
        kind_ = Kind::Stream;
        return;
    }
    if (info.st_nlink > 1) {
        // Replacing one name would split it from its other links.
        kind_ = Kind::InPlace;
        return;
    }
    close(fd_);
    fd_ = -1;
    // In a sticky folder only the file's owner, the folder's owner or a
    // privileged user may rename over the file; rename would fail only
    // after the work.
    struct stat folder {};
    if (stat(Folder(target_).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 && geteuid() != 0 &&
        info.st_uid != geteuid() && folder.st_uid != geteuid())
        Fail("it belongs to another user in a sticky folder, so it cannot be replaced");
    mode_ = info.st_mode & 07777;
    replacing_ = true;
    device_ = info.st_dev;
    inode_ = info.st_ino;
    owner_ = info.st_uid;
    group_ = info.st_gid;
    MakeTemporary();
}

void OutputFile::MakeTemporary() {
    kind_ = Kind::Replace;
    const SignalsHeld held;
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
    slot_ = RegisterTemporary(temp_);
}

OutputFile::~OutputFile() {
    if (!done_) Discard();
}

void OutputFile::Fail(const std::string& reason) const {
    const std::string name = path_ == kStandardOutput ? std::string("standard output") : "'" + path_ + "'";
    throw OutputError("cannot write " + name + ": " + reason, reason);
}

void OutputFile::Discard() noexcept {
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        const SignalsHeld held;
        unlink(temp_.c_str());
        UnregisterTemporary(slot_);
        slot_ = -1;
        temp_.clear();
    }
}

void OutputFile::Write(std::string_view bytes) {
    if (fd_ < 0) Fail("the file is closed");
    if (kind_ == Kind::InPlace) {
        pending_.append(bytes);
        return;
    }
    if (const int error = WriteAll(fd_, bytes)) {
        Discard();
        Fail(Reason(error));
    }
}

void OutputFile::Finish() {
    if (fd_ < 0) Fail("the file is closed");
    auto failWith = [this](int error) {
        Discard();
        Fail(Reason(error));
    };
    switch (kind_) {
    case Kind::InPlace:
        return;
    case Kind::Descriptor:
        if (fd_ == STDOUT_FILENO) return;
        [[fallthrough]];
    case Kind::Stream: {
        // Written in place: a device reports what it could not take by close at the latest.
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) failWith(errno);
        return;
    }
    case Kind::Replace:
        break;
    }
    // The replaced file's owner and group where the system allows it (root,
    // or a group the user is in); the mode after them, as chown clears the
    // set-user and set-group bits.
    if (owner_ != static_cast<uid_t>(-1) && fchown(fd_, owner_, group_) != 0)
        (void)fchown(fd_, static_cast<uid_t>(-1), group_);
    // Errors of buffered writes (a full disk on some file systems) surface
    // only here, so each step is checked before any rename.
    if (fchmod(fd_, mode_) != 0) failWith(errno);
    if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) failWith(errno);
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) failWith(errno);
}

void OutputFile::Overwrite() {
    if (kind_ != Kind::InPlace) return;
    auto failWith = [this](int error) {
        Discard();
        Fail(Reason(error));
    };
    // Space is reserved first where the file system can, so that a full disk
    // is found before the old content is touched.
    if (!pending_.empty() &&
        fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(pending_.size())) != 0 && errno != EOPNOTSUPP)
        failWith(errno);
    if (lseek(fd_, 0, SEEK_SET) != 0) failWith(errno);
    if (const int error = WriteAll(fd_, pending_)) failWith(error);
    if (ftruncate(fd_, static_cast<off_t>(pending_.size())) != 0) failWith(errno);
    if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) failWith(errno);
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) failWith(errno);
}

void OutputFile::CheckTarget() const {
    if (kind_ != Kind::Replace) return;
    struct stat info {};
    const bool exists = lstat(target_.c_str(), &info) == 0;
    const bool same = replacing_ ? exists && S_ISREG(info.st_mode) && info.st_dev == device_ && info.st_ino == inode_
                                 : !exists;
    if (!same) Fail("it was replaced by another file while the run went on");
}

void OutputFile::PutInPlace() {
    if (kind_ != Kind::Replace) return;
    // An exchange leaves the old file under the temporary name, so that it
    // can be put back; a new file must not take the place of one made meanwhile.
    const unsigned flags = replacing_ ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), flags) == 0) {
        swapped_ = replacing_;
    } else if (errno == EINVAL || errno == ENOSYS) {
        // A file system without exchanges: a plain rename, which cannot be taken back.
        if (rename(temp_.c_str(), target_.c_str()) != 0) Fail(Reason(errno));
        UnregisterTemporary(slot_);
        slot_ = -1;
        temp_.clear();
    } else {
        Fail(Reason(errno));
    }
    placed_ = true;
}

void OutputFile::TakeBack() noexcept {
    if (!placed_ || temp_.empty()) return;
    if (swapped_)
        renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE);
    else
        rename(target_.c_str(), temp_.c_str());
    placed_ = swapped_ = false;
}

void OutputFile::DropOld() noexcept {
    done_ = true;
    if (temp_.empty()) return;
    // The temporary name holds the old content after an exchange, and
    // nothing after a new file's rename.
    if (swapped_) unlink(temp_.c_str());
    UnregisterTemporary(slot_);
    slot_ = -1;
    temp_.clear();
}

bool OutputSet::Same(const Identity& a, const Identity& b) {
    if (a.shareable && b.shareable) return false;
    if (a.exists != b.exists) return false;
    return a.exists ? a.device == b.device && a.inode == b.inode : a.resolved == b.resolved;
}

OutputSet::Identity OutputSet::IdentityOf(const OutputFile& file) const {
    Identity identity;
    identity.standardOutput = file.IsStandardOutput();
    struct stat info {};
    const bool known = file.kind_ == OutputFile::Kind::Replace ? stat(file.target_.c_str(), &info) == 0
                                                               : fstat(file.fd_, &info) == 0;
    if (known) {
        identity.exists = true;
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
        identity.shareable = S_ISCHR(info.st_mode);
        return identity;
    }
    // A new file: two names for it are the same once their folders' links
    // and "." and ".." are resolved.
    std::error_code error;
    const auto canonical = std::filesystem::weakly_canonical(AbsolutePath(file.target_), error);
    identity.resolved = error ? AbsolutePath(file.target_) : canonical.string();
    return identity;
}

void OutputSet::AddInput(const std::string& option, const std::string& path) {
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0) return;
    Named input{option, path, {}};
    input.identity.exists = true;
    input.identity.device = info.st_dev;
    input.identity.inode = info.st_ino;
    for (const Named& output : outputs_)
        if (Same(output.identity, input.identity))
            throw OutputError(output.option + " '" + output.path + "' is the file " + option +
                              " reads; an output may not replace an input");
    inputs_.push_back(std::move(input));
}

OutputFile& OutputSet::Add(const std::string& option, const std::string& path) {
    std::unique_ptr<OutputFile> file(new OutputFile(option, path));
    Named named{option, path, IdentityOf(*file)};
    for (const Named& other : outputs_) {
        if (named.identity.standardOutput && other.identity.standardOutput)
            throw OutputError("only one output can go to standard output, but both " + other.option + " and " + option +
                              " want it");
        if (Same(other.identity, named.identity))
            throw OutputError(other.option + " '" + other.path + "' and " + option + " '" + path +
                              "' are the same file; each output needs a file of its own");
    }
    for (const Named& input : inputs_)
        if (Same(input.identity, named.identity))
            throw OutputError(option + " '" + path + "' is the file " + input.option +
                              " reads; an output may not replace an input");
    outputs_.push_back(std::move(named));
    files_.push_back(std::move(file));
    return *files_.back();
}

bool OutputSet::UsesStandardOutput() const {
    for (const auto& file : files_)
        if (file->IsStandardOutput()) return true;
    return false;
}

void OutputSet::Commit() {
    for (auto& file : files_) file->Finish();
    for (auto& file : files_) file->Overwrite();
    // Every file is complete: the renames follow one another with the
    // cleanup signals held, so that Ctrl-C cannot fall between two of them.
    const SignalsHeld held;
    for (auto& file : files_) file->CheckTarget();
    std::size_t placed = 0;
    try {
        for (; placed < files_.size(); ++placed) files_[placed]->PutInPlace();
    } catch (...) {
        while (placed > 0) files_[--placed]->TakeBack();
        throw;
    }
    for (auto& file : files_) file->DropOld();
}

void WriteOutputFile(const std::string& path, std::string_view bytes) {
    OutputSet set;
    set.Add("output", path).Write(bytes);
    set.Commit();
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

void KeepStandardDescriptorsOpen() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", O_RDONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

void InstallCleanupOnSignals() {
    for (int signal : kCleanupSignals) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) continue;  // nohup's SIGHUP, say, stays ignored
        struct sigaction action {};
        action.sa_handler = RemoveTemporariesAndEnd;
        sigemptyset(&action.sa_mask);
        for (int s : kCleanupSignals) sigaddset(&action.sa_mask, s);
        action.sa_flags = SA_RESETHAND;
        sigaction(signal, &action, nullptr);
    }
    // A closed pipe then fails the write with EPIPE, and a file over the
    // size limit with EFBIG, each reported in one line.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

int CloseStandardOutput(std::string_view program, int status) {
    int error = 0;
    if (std::fflush(stdout) != 0) error = errno;
    else if (std::ferror(stdout)) error = errno != 0 ? errno : EIO;
    if (std::fclose(stdout) != 0 && error == 0) error = errno;
    if (error == 0) return status;
    std::fprintf(stderr, "%.*s: cannot write standard output: %s\n", static_cast<int>(program.size()), program.data(),
                 Reason(error).c_str());
    return status != 0 ? status : 1;
}

} // namespace output
