// Capture readers: text columns parsed with std::from_chars over the mapped
// file, audio through libsndfile, raw samples read in blocks.
#include "capture/CaptureFile.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace capture {

namespace {

constexpr std::uint64_t kProgressBytes = std::uint64_t{16} << 20;  // report every 16 MiB
constexpr double kTimeSpacingTolerance = 1e-3;                     // relative
constexpr std::size_t kRawBlockBytes = std::size_t{1} << 20;
constexpr sf_count_t kAudioBlockFrames = 1 << 16;

[[noreturn]] void Fail(const std::string& name, const std::string& what) { throw CaptureError(name + ": " + what); }
[[noreturn]] void FailAt(const std::string& name, std::uint64_t line, const std::string& what) {
    throw CaptureError(name + ":" + std::to_string(line) + ": " + what);
}

std::string Lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Extension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return Lowercase(path.substr(dot + 1));
}

// An open file descriptor, closed when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Opens a regular, non-empty file for reading and gives its size.
FileDescriptor OpenInput(const std::string& path, std::uint64_t& size) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) Fail(path, std::strerror(errno));
    if (S_ISDIR(info.st_mode)) Fail(path, "is a directory");
    if (!S_ISREG(info.st_mode)) Fail(path, "is not a regular file");
    if (info.st_size == 0) Fail(path, "is empty");
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) Fail(path, std::strerror(errno));
    size = static_cast<std::uint64_t>(info.st_size);
    return fd;
}

// ---- Text ----------------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSeparator(char c) { return c == ',' || c == ';'; }

// Splits one line into fields: runs of spaces or tabs separate, and so does
// one comma or semicolon with any blanks around it, so "1, 2", "1;2",
// "1\t2" and "1   2" each hold two fields and "1,,2" three.
class FieldReader {
public:
    FieldReader(const char* begin, const char* end) : p_(begin), end_(end) {
        while (p_ < end_ && IsBlank(*p_)) ++p_;
        more_ = p_ < end_;
    }
    bool More() const { return more_; }
    std::string_view Next() {
        const char* const start = p_;
        while (p_ < end_ && !IsBlank(*p_) && !IsSeparator(*p_)) ++p_;
        const std::string_view field(start, static_cast<std::size_t>(p_ - start));
        while (p_ < end_ && IsBlank(*p_)) ++p_;
        bool separated = false;
        if (p_ < end_ && IsSeparator(*p_)) {
            ++p_;
            separated = true;
            while (p_ < end_ && IsBlank(*p_)) ++p_;
        }
        more_ = separated || p_ < end_;
        return field;
    }

private:
    const char* p_;
    const char* end_;
    bool more_ = false;
};

// A whole field as a number; a leading '+' is allowed, as scopes write it.
bool ParseNumber(std::string_view field, double& value) {
    const char* first = field.data();
    const char* const last = first + field.size();
    if (first < last && *first == '+') ++first;
    if (first == last) return false;
    const auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc{} && end == last;
}

std::string Quoted(std::string_view field) {
    constexpr std::size_t kShown = 24;
    std::string shown(field.substr(0, kShown));
    if (field.size() > kShown) shown += "...";
    return "'" + shown + "'";
}

} // namespace

Capture ParseTextCapture(std::string_view text, const std::string& name, const ReadOptions& options) {
    Capture capture;
    int columns = 0;        // fields of the first numeric row; 0 before it
    int signalColumn = 0;   // from 1
    bool timed = false;
    double firstTime = 0, lastTime = 0, spacing = 0;
    std::uint64_t rows = 0;
    std::uint64_t lineNumber = 0;
    std::uint64_t nextProgress = kProgressBytes;

    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!lineEnd) lineEnd = end;
        const char* const next = lineEnd < end ? lineEnd + 1 : end;
        if (lineEnd > p && lineEnd[-1] == '\r') --lineEnd;
        ++lineNumber;
        const char* const lineStart = p;
        FieldReader fields(p, lineEnd);
        p = next;
        if (options.progress && static_cast<std::uint64_t>(p - text.data()) >= nextProgress) {
            options.progress(static_cast<std::uint64_t>(p - text.data()), text.size());
            nextProgress += kProgressBytes;
        }
        if (!fields.More()) continue;  // blank line

        if (columns == 0) {
            // A preamble or header line until the first field is a number.
            FieldReader probe = fields;
            double value = 0;
            if (!ParseNumber(probe.Next(), value)) continue;
            probe = fields;
            while (probe.More()) {
                probe.Next();
                ++columns;
            }
            if (options.column > columns)
                FailAt(name, lineNumber, "--column " + std::to_string(options.column) + " asked for, but the rows have " +
                                             std::to_string(columns) + " column" + (columns == 1 ? "" : "s"));
            if (options.column > 0) {
                signalColumn = options.column;
            } else if (columns <= 2) {
                signalColumn = columns;
            } else {
                FailAt(name, lineNumber,
                       "the rows have " + std::to_string(columns) + " columns; choose the signal's with --column N");
            }
            timed = columns == 2 && signalColumn == 2;
            // Room for the rest, guessed from this line's length, so that the
            // vector seldom grows (a growth briefly holds two copies).
            const auto lineBytes = static_cast<std::size_t>(next - lineStart);
            capture.samples.reserve(static_cast<std::size_t>(end - lineStart) / lineBytes * 9 / 8 + 1024);
        }

        double value = 0;
        double time = 0;
        int column = 0;
        std::string_view field;
        while (fields.More() && column < signalColumn) {
            field = fields.Next();
            ++column;
            if (timed && column == 1 && !ParseNumber(field, time))
                FailAt(name, lineNumber, "the time " + Quoted(field) + " is not a number");
        }
        if (column < signalColumn)
            FailAt(name, lineNumber, "has " + std::to_string(column) + " column" + (column == 1 ? "" : "s") +
                                         ", not column " + std::to_string(signalColumn));
        if (!ParseNumber(field, value))
            FailAt(name, lineNumber, Quoted(field) + " in column " + std::to_string(signalColumn) + " is not a number");
        if (!std::isfinite(value) || (timed && !std::isfinite(time)))
            FailAt(name, lineNumber, "NaN or infinite value");
        if (timed) {
            if (rows == 0) {
                firstTime = time;
            } else if (rows == 1) {
                spacing = time - lastTime;
                if (!(spacing > 0)) FailAt(name, lineNumber, "the time column does not increase");
            } else if (std::abs(time - lastTime - spacing) > kTimeSpacingTolerance * spacing) {
                FailAt(name, lineNumber, "the time column's spacing is not uniform (a step of " +
                                             std::to_string(time - lastTime) + " s after steps of " +
                                             std::to_string(spacing) + " s)");
            }
            lastTime = time;
        }
        capture.samples.push_back(static_cast<float>(value));
        ++rows;
    }
    if (rows == 0) Fail(name, "has no numeric rows");
    if (timed && rows >= 2) capture.sampleRate = static_cast<double>(rows - 1) / (lastTime - firstTime);
    capture.description = "text, column " + std::to_string(signalColumn) + (timed ? " (column 1 time)" : "");
    return capture;
}

namespace {

// The file mapped whole, unmapped when it goes.
class MappedFile {
public:
    MappedFile(const std::string& path) {
        std::uint64_t size = 0;
        FileDescriptor fd = OpenInput(path, size);
        void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.Get(), 0);
        if (data == MAP_FAILED) Fail(path, std::strerror(errno));
        madvise(data, size, MADV_SEQUENTIAL);
        data_ = static_cast<const char*>(data);
        size_ = size;
    }
    ~MappedFile() { munmap(const_cast<char*>(data_), size_); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    std::string_view Text() const { return {data_, size_}; }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

Capture ReadText(const std::string& path, const ReadOptions& options) {
    const MappedFile file(path);
    return ParseTextCapture(file.Text(), path, options);
}

// ---- Raw samples ---------------------------------------------------------

std::size_t SampleBytes(RawFormat format) {
    switch (format) {
    case RawFormat::F32: return 4;
    case RawFormat::F64: return 8;
    case RawFormat::S16: return 2;
    case RawFormat::S8: return 1;
    }
    return 1;
}

// Converts count little-endian samples at bytes into out; false when a
// value is NaN or infinite, with its index in bad.
bool Convert(RawFormat format, const unsigned char* bytes, std::size_t count, float* out, std::size_t& bad) {
    switch (format) {
    case RawFormat::F32: {
        // ReadRaw reads f32 straight into out.
        if (reinterpret_cast<const unsigned char*>(out) != bytes) std::memcpy(out, bytes, count * 4);
        // All exponent bits set is NaN or infinity: looked for without a
        // branch per sample, and placed only when there is one.
        std::uint32_t special = 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t word;
            std::memcpy(&word, out + i, 4);
            special |= static_cast<std::uint32_t>((word & 0x7F800000u) == 0x7F800000u);
        }
        if (special == 0) return true;
        for (std::size_t i = 0; i < count; ++i)
            if (!std::isfinite(out[i])) return bad = i, false;
        return true;
    }
    case RawFormat::F64:
        for (std::size_t i = 0; i < count; ++i) {
            double v;
            std::memcpy(&v, bytes + 8 * i, 8);
            if (!std::isfinite(v)) return bad = i, false;
            out[i] = static_cast<float>(v);
        }
        return true;
    case RawFormat::S16:
        for (std::size_t i = 0; i < count; ++i) {
            std::int16_t v;
            std::memcpy(&v, bytes + 2 * i, 2);
            out[i] = static_cast<float>(v) * (1.0f / 32768.0f);
        }
        return true;
    case RawFormat::S8:
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(static_cast<std::int8_t>(bytes[i])) * (1.0f / 128.0f);
        return true;
    }
    return true;
}

Capture ReadRaw(const std::string& path, RawFormat format, const ReadOptions& options) {
    std::uint64_t size = 0;
    const FileDescriptor fd = OpenInput(path, size);
    const std::size_t sampleBytes = SampleBytes(format);
    if (size % sampleBytes != 0)
        Fail(path, "has " + std::to_string(size) + " bytes, not a whole number of " +
                       std::string(RawFormatName(format)) + " samples");
    Capture capture;
    capture.samples.resize(size / sampleBytes);
    std::vector<unsigned char> block(kRawBlockBytes);
    std::uint64_t done = 0;
    std::uint64_t nextProgress = kProgressBytes;
    while (done < size) {
        // f32 goes straight into the samples; the others through the block.
        unsigned char* const target = format == RawFormat::F32
                                          ? reinterpret_cast<unsigned char*>(capture.samples.data()) + done
                                          : block.data();
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kRawBlockBytes, size - done));
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = read(fd.Get(), target + got, want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) Fail(path, std::strerror(errno));
            if (n == 0) Fail(path, "ended early (the file shrank while it was read)");
            got += static_cast<std::size_t>(n);
        }
        const std::size_t first = static_cast<std::size_t>(done / sampleBytes);
        std::size_t bad = 0;
        if (!Convert(format, target, want / sampleBytes, capture.samples.data() + first, bad))
            Fail(path, "sample " + std::to_string(first + bad + 1) + " is NaN or infinite");
        done += want;
        if (options.progress && done >= nextProgress) {
            options.progress(done, size);
            nextProgress += kProgressBytes;
        }
    }
    capture.description = "raw " + std::string(RawFormatName(format));
    return capture;
}

// ---- Audio through libsndfile --------------------------------------------

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// Null when libsndfile cannot open the file; its reason in error.
std::unique_ptr<SNDFILE, SndfileCloser> OpenAudio(const std::string& path, SF_INFO& info, std::string& error) {
    info = SF_INFO{};
    SNDFILE* const file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) error = sf_strerror(nullptr);
    return std::unique_ptr<SNDFILE, SndfileCloser>(file);
}

std::string AudioFormatName(const SF_INFO& info) {
    SF_FORMAT_INFO format{};
    format.format = info.format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format) == 0 && format.name) {
        std::string name = format.name;
        const std::size_t space = name.find(' ');
        return space == std::string::npos ? name : name.substr(0, space);
    }
    return "audio";
}

Capture ReadAudio(const std::string& path, std::unique_ptr<SNDFILE, SndfileCloser> file, const SF_INFO& info,
                  const ReadOptions& options) {
    if (options.channel < 1 || options.channel > info.channels)
        Fail(path, "has " + std::to_string(info.channels) + " channel" + (info.channels == 1 ? "" : "s") +
                       ", not channel " + std::to_string(options.channel));
    if (info.frames <= 0) Fail(path, "holds no samples");
    Capture capture;
    capture.samples.reserve(static_cast<std::size_t>(info.frames));
    std::vector<float> block(static_cast<std::size_t>(kAudioBlockFrames) * static_cast<std::size_t>(info.channels));
    const int channel = options.channel - 1;
    sf_count_t done = 0;
    std::uint64_t nextProgress = kProgressBytes;
    for (;;) {
        const sf_count_t got = sf_readf_float(file.get(), block.data(), kAudioBlockFrames);
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i) {
            const float v = block[static_cast<std::size_t>(i * info.channels + channel)];
            if (!std::isfinite(v)) Fail(path, "sample " + std::to_string(done + i + 1) + " is NaN or infinite");
            capture.samples.push_back(v);
        }
        done += got;
        const std::uint64_t bytes = static_cast<std::uint64_t>(done) * 4 * static_cast<std::uint64_t>(info.channels);
        if (options.progress && bytes >= nextProgress) {
            options.progress(bytes, static_cast<std::uint64_t>(info.frames) * 4 * static_cast<std::uint64_t>(info.channels));
            nextProgress += kProgressBytes;
        }
    }
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) Fail(path, sf_strerror(file.get()));
    if (capture.samples.empty()) Fail(path, "holds no samples");
    if (info.samplerate > 0) capture.sampleRate = info.samplerate;
    capture.description = AudioFormatName(info) + ", channel " + std::to_string(options.channel);
    return capture;
}

// True when the file's first bytes read as text: no NUL and few control bytes.
bool LooksLikeText(const std::string& path) {
    std::uint64_t size = 0;
    const FileDescriptor fd = OpenInput(path, size);
    std::array<unsigned char, 4096> head{};
    const ssize_t n = read(fd.Get(), head.data(), head.size());
    if (n <= 0) return false;
    int control = 0;
    for (ssize_t i = 0; i < n; ++i) {
        const unsigned char c = head[static_cast<std::size_t>(i)];
        if (c == 0) return false;
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') ++control;
    }
    return control * 100 < n;
}

constexpr std::array<std::string_view, 6> kTextExtensions{"csv", "txt", "tsv", "dat", "asc", "prn"};

} // namespace

std::optional<RawFormat> ParseRawFormat(std::string_view text) {
    const std::string name = Lowercase(std::string(text));
    if (name == "f32") return RawFormat::F32;
    if (name == "f64") return RawFormat::F64;
    if (name == "s16") return RawFormat::S16;
    if (name == "s8") return RawFormat::S8;
    return std::nullopt;
}

std::string_view RawFormatName(RawFormat format) {
    switch (format) {
    case RawFormat::F32: return "f32";
    case RawFormat::F64: return "f64";
    case RawFormat::S16: return "s16";
    case RawFormat::S8: return "s8";
    }
    return "";
}

Capture ReadCapture(const std::string& path, const ReadOptions& options) {
    const std::string extension = Extension(path);
    if (options.rawFormat) return ReadRaw(path, *options.rawFormat, options);
    if (const auto raw = ParseRawFormat(extension)) return ReadRaw(path, *raw, options);
    if (std::find(kTextExtensions.begin(), kTextExtensions.end(), extension) != kTextExtensions.end())
        return ReadText(path, options);
    std::uint64_t size = 0;
    OpenInput(path, size);  // a missing or empty file is named as such, not as unreadable audio
    SF_INFO info;
    std::string error;
    auto audio = OpenAudio(path, info, error);
    if (audio) return ReadAudio(path, std::move(audio), info, options);
    if (LooksLikeText(path)) return ReadText(path, options);
    Fail(path, "is not a capture this program reads (libsndfile: " + error +
                   "); text files end in .csv or .txt, raw samples in .f32, .f64, .s16 or .s8 (or give --input-format)");
}

} // namespace capture
