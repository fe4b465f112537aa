// Files the programs write, as one all-or-nothing set: every output of a run
// is named and checked before any work, written to a temporary file beside
// its target, and put in place only when all of them are complete. A device,
// a FIFO or standard output is written in place, and every write is checked,
// so that success is reported only for output that is whole. The tools'
// outputs and the window's saves all go through here.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace output {

// What went wrong, as one line naming the path and the reason.
class OutputError : public std::runtime_error {
public:
    explicit OutputError(const std::string& message) : std::runtime_error(message), reason_(message) {}
    OutputError(const std::string& message, std::string reason)
        : std::runtime_error(message), reason_(std::move(reason)) {}

    // The reason alone ("No such file or directory"), for a caller that
    // names the file itself; the whole message where there is no path.
    const std::string& Reason() const { return reason_; }

private:
    std::string reason_;
};

// The name that stands for standard output.
inline constexpr std::string_view kStandardOutput = "-";

// Paths are bytes, passed unchanged from argv to the system calls: file
// names on Linux need not be valid UTF-8.
//
// Where an output goes, decided when it is added to its OutputSet:
// - "-", "/dev/stdout", "/dev/fd/N" and "/proc/self/fd/N" (or a link to one
//   of them) write to the descriptor they name, as it is;
// - an existing target that is not a regular file (character or block
//   device, FIFO, socket) is opened and written in place, never renamed over;
// - a regular file with one name, or a new one, is written to a temporary
//   file in the target's folder and renamed over it when the set commits;
//   the replacement keeps the old file's mode, and its owner and group where
//   the system allows it;
// - a regular file with other hard links is written in place once the whole
//   content is ready, so that every name keeps showing the same file.
// A symbolic link is followed: the file it points to is replaced and the
// link stays.
class OutputFile {
public:
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes all of bytes or throws OutputError. A stream gets them at once;
    // a file holds them until its set commits.
    void Write(std::string_view bytes);

    const std::string& Path() const { return path_; }
    const std::string& Option() const { return option_; }
    bool IsStandardOutput() const { return kind_ == Kind::Descriptor && fd_ == 1; }

private:
    friend class OutputSet;
    enum class Kind {
        Descriptor,  // a descriptor the program was given: standard output or /dev/fd/N
        Stream,      // a device, FIFO or socket, opened and written in place
        Replace,     // a temporary file renamed over the target
        InPlace,     // a regular file with other hard links, rewritten when complete
    };

    OutputFile(std::string option, std::string path);
    [[noreturn]] void Fail(const std::string& reason) const;
    void OpenFile(const struct stat& info, bool exists);
    void MakeTemporary();
    // The commit's steps, each over the whole set before the next.
    void Finish();
    void Overwrite();
    void CheckTarget() const;
    void PutInPlace();
    void TakeBack() noexcept;
    void DropOld() noexcept;
    void Discard() noexcept;

    std::string option_;  // the option that named it, for messages
    std::string path_;    // as the user gave it
    std::string target_;  // the file a rename replaces: path_ with links followed
    std::string temp_;    // the temporary file; empty when writing in place
    std::string pending_; // an InPlace file's content until the commit
    Kind kind_ = Kind::Replace;
    int fd_ = -1;
    int slot_ = -1;       // the cleanup registry's entry for temp_
    mode_t mode_ = 0;     // permissions the replaced or new file gets
    uid_t owner_ = static_cast<uid_t>(-1);  // the replaced file's, to keep
    gid_t group_ = static_cast<gid_t>(-1);
    bool replacing_ = false;  // a Replace over an existing file, device_ and inode_ its identity
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool placed_ = false;     // renamed into place, not yet final
    bool swapped_ = false;    // exchanged with the old file, which temp_ now names
    bool done_ = false;
};

// Every file one run writes. Add refuses at once, before any work, what
// could not be written or would lose data: a missing folder, a directory, a
// file the user may not write (as a shell's '>' would) or may not replace
// (another user's file in a sticky folder), two outputs that are the same
// file (same device and inode, or the same resolved path for new files),
// two outputs on standard output, and an output that is an input.
//
// Commit completes every temporary file (flushed to the disk, mode and owner
// set) and rewrites hard-linked files; then it checks that no target was
// replaced meanwhile, and exchanges each temporary file with its target, one
// right after the other. When one of those exchanges fails, the ones before
// it are exchanged back, so the set is put in place whole or not at all.
// What remains is a crash (SIGKILL, power loss) between two exchanges: some
// outputs are then new and some old, and the old content of the new ones is
// left under its temporary name. Without Commit (an exception, a failed
// write) every temporary file is removed and every existing target keeps
// its content.
class OutputSet {
public:
    OutputSet() = default;
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // An input file that no output may replace. A name that does not exist
    // is left to the reader to report.
    void AddInput(const std::string& option, const std::string& path);
    // option: how the user named it ("--output"), for messages.
    OutputFile& Add(const std::string& option, const std::string& path);

    // True when some output goes to standard output: messages then keep to stderr.
    bool UsesStandardOutput() const;
    void Commit();

private:
    // What makes two names the same file: device and inode for what exists,
    // the resolved path for a new file, descriptor 1 for standard output.
    struct Identity {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        std::string resolved;
        bool standardOutput = false;
        bool shareable = false;  // a character device such as /dev/null takes any number
    };
    struct Named {
        std::string option;
        std::string path;
        Identity identity;
    };
    static bool Same(const Identity& a, const Identity& b);
    Identity IdentityOf(const OutputFile& file) const;

    std::vector<std::unique_ptr<OutputFile>> files_;
    std::vector<Named> outputs_;
    std::vector<Named> inputs_;
};

// Opens, writes and commits one file: replaced whole or left as it was.
// Throws OutputError.
void WriteOutputFile(const std::string& path, std::string_view bytes);

// The absolute form of a path, for messages: the current directory put in
// front of a relative one, bytes kept as they are.
std::string AbsolutePath(const std::string& path);

// Call first in main. A closed stdin, stdout or stderr would be taken by the
// next file opened, and messages would then land in an output: each closed
// one is held by a read-only /dev/null, so that writing to it still fails
// with "Bad file descriptor" as on the closed descriptor.
void KeepStandardDescriptorsOpen();

// Removes registered temporary files on SIGINT, SIGTERM, SIGHUP and the
// other catchable signals that end a program (which then ends by the same
// signal), and turns a closed pipe (SIGPIPE) and a file over the size limit
// (SIGXFSZ) from silent deaths into write errors that are reported.
void InstallCleanupOnSignals();

// Every program's last step, on every path (--help and --version included):
// flushes and closes standard output, where a full device, a closed
// descriptor or a closed pipe shows only now. A failure is reported on
// standard error as one line, "program: cannot write standard output:
// reason", and turns a status of 0 into 1; the status is returned.
int CloseStandardOutput(std::string_view program, int status);

} // namespace output
