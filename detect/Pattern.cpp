// PRBS generation and pattern files.
#include "detect/Pattern.h"

#include <fstream>
#include <utility>

namespace detect {

std::optional<Pattern> ParsePattern(std::string_view name) {
    static constexpr struct {
        std::string_view name;
        Prbs prbs;
    } kKnown[] = {{"prbs7", {7, 6}}, {"prbs15", {15, 14}}, {"prbs23", {23, 18}}, {"prbs31", {31, 28}}};
    // The match is exact and case-sensitive, so "PRBS7" gives nothing. The result's bits stay
    // empty, and Period() then goes by prbs.
    for (const auto& known : kKnown)
        if (name == known.name) return Pattern{std::string(known.name), known.prbs, {}};
    return std::nullopt;
}

std::vector<std::uint8_t> PrbsBits(Prbs prbs, std::size_t count) {
    // The mask keeps the newest degree bits, 127 for degree 7. It also serves as the start state,
    // which must not be zero: a zero state would only ever give zeros.
    const std::uint64_t mask = (std::uint64_t{1} << prbs.degree) - 1;
    std::uint64_t state = mask;
    std::vector<std::uint8_t> bits(count);
    for (std::uint8_t& bit : bits) {
        // For degree 7 and tap 6 this XORs state bits 6 and 5: from 1111111 the first six bits are
        // 0, then state 1000000 gives 1.
        bit = static_cast<std::uint8_t>(((state >> (prbs.degree - 1)) ^ (state >> (prbs.tap - 1))) & 1);
        state = ((state << 1) | bit) & mask;
    }
    return bits;
}

namespace {

// Reads a pattern's text piece by piece, so that a file too long (or a
// device without end) is refused once past kMostPatternBits.
class PatternReader {
public:
    explicit PatternReader(const std::string& name) { pattern_.name = name; }

    void Add(std::string_view text) {
        for (const char c : text) {
            if (c == '0' || c == '1') {
                // Tested before the push, so exactly kMostPatternBits bits pass and the next one
                // throws.
                if (pattern_.bits.size() == kMostPatternBits)
                    throw PatternError(pattern_.name + ": holds more than " + std::to_string(kMostPatternBits) + " bits");
                pattern_.bits.push_back(static_cast<std::uint8_t>(c - '0'));
            } else if (c == '\n') {
                // The count carries over between Add calls, so line numbers hold across pieces.
                ++line_;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                // Without the cast, bytes from 0x80 up would compare as negative where char is
                // signed.
                const bool printable = static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
                throw PatternError(pattern_.name + ": line " + std::to_string(line_) + ": " +
                                   (printable ? "'" + std::string(1, c) + "'" : std::string("a character")) +
                                   " is not a bit (0 or 1)");
            }
        }
    }

    // Moves the pattern out, so call it once, after the last Add.
    Pattern Finish() {
        if (pattern_.bits.empty()) throw PatternError(pattern_.name + ": holds no bits (0 or 1)");
        return std::move(pattern_);
    }

private:
    Pattern pattern_;
    std::size_t line_ = 1;
};

} // namespace

Pattern ParsePatternText(std::string_view text, const std::string& name) {
    PatternReader reader(name);
    reader.Add(text);
    return reader.Finish();
}

Pattern ReadPatternFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PatternError("cannot read the pattern file '" + path + "'");
    PatternReader reader(path);
    std::string piece(1 << 16, '\0');
    // The last, short read fails the stream but still delivers bytes, so gcount's share is added
    // before the test: 70000 bytes come as 65536 and 4464.
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        reader.Add(std::string_view(piece).substr(0, static_cast<std::size_t>(in.gcount())));
    }
    // Reaching the end sets eofbit and failbit too; only badbit tells a read error.
    if (in.bad()) throw PatternError("cannot read the pattern file '" + path + "'");
    return reader.Finish();
}

} // namespace detect
