// Files the tools write: a regular file is replaced atomically, anything else
// (a device, a FIFO, standard output) is written in place, and every write is
// checked, so that success is reported only for output that is whole.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace output {

// What went wrong, as one line naming the path and the reason.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The name that stands for standard output.
inline constexpr std::string_view kStandardOutput = "-";

// Paths are bytes, passed unchanged from argv to the system calls: file
// names on Linux need not be valid UTF-8.
//
// Opening checks at once what can be checked before any work is done: the
// target is no directory, its folder exists, a temporary file can be made
// there. Then:
// - "-" writes to standard output;
// - an existing target that is not a regular file (character or block
//   device, FIFO, socket) is opened and written in place, never renamed over;
// - a regular file, or a new one, is written to a temporary file in the
//   target's folder and renamed over it by Commit; a symbolic link is
//   followed, so the file it points to is replaced and the link stays.
// Without Commit (an exception, a failed write) the temporary file is
// removed and an existing target keeps its content.
class OutputFile {
public:
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes all of bytes or throws OutputError.
    void Write(std::string_view bytes);
    // Flushes to the device and puts the file in place; throws OutputError
    // when any of that fails, and the target then keeps its old content.
    void Commit();

    const std::string& Path() const { return path_; }
    bool IsStandardOutput() const { return path_ == kStandardOutput; }

private:
    [[noreturn]] void Fail(const std::string& reason) const;
    void Discard() noexcept;

    std::string path_;    // as the user gave it
    std::string target_;  // the file a rename replaces: path_ with links followed
    std::string temp_;    // the temporary file; empty when writing in place
    int fd_ = -1;
    int mode_ = 0;        // permissions the replaced or new file gets
    bool committed_ = false;
};

// Opens, writes and commits in one step.
void WriteOutputFile(const std::string& path, std::string_view bytes);

// The absolute form of a path, for messages: the current directory put in
// front of a relative one, bytes kept as they are.
std::string AbsolutePath(const std::string& path);

} // namespace output
