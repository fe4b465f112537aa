// Written data patterns that a capture's decided bits are checked against: a
// PRBS of the ITU-T O.150 polynomials, or bits read from a file. Either
// repeats over and over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace detect {

// A pattern file that cannot be read or holds something other than bits,
// as one line naming the file (and the line).
class PatternError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The PRBS of x^degree + x^tap + 1: from the all-ones state, each shift
// makes the bit state[degree - 1] ^ state[tap - 1] (bit 0 the newest) and
// shifts it in, so that bit t = bit (t - degree) ^ bit (t - tap). Its period
// is 2^degree - 1.
struct Prbs {
    int degree = 0;
    int tap = 0;
};

// One pattern: a PRBS, or a file's bits (0 or 1), repeated.
struct Pattern {
    std::string name;            // "prbs15", or the file's path
    std::optional<Prbs> prbs;    // set for a PRBS
    std::vector<std::uint8_t> bits;  // a file's bits; empty for a PRBS

    std::uint64_t Period() const { return prbs ? (std::uint64_t{1} << prbs->degree) - 1 : bits.size(); }
};

// "prbs7", "prbs15", "prbs23" or "prbs31" (taps 6, 14, 18 and 28); nothing
// for anything else.
std::optional<Pattern> ParsePattern(std::string_view name);

// The first count bits of a PRBS, 0 or 1, as a written NRZ sequence.
std::vector<std::uint8_t> PrbsBits(Prbs prbs, std::size_t count);

// The most bits a pattern file may hold: its index takes 8 bytes a bit.
inline constexpr std::size_t kMostPatternBits = std::size_t{1} << 27;

// A pattern file's text: one bit a character, '0' or '1', spaces, tabs and
// line ends ignored. name (the file) is for messages; throws PatternError
// "NAME: line L: 'x' is not a bit (0 or 1)", and for a text without bits or
// with more than kMostPatternBits.
Pattern ParsePatternText(std::string_view text, const std::string& name);

// Reads and parses a pattern file; throws PatternError naming it.
Pattern ReadPatternFile(const std::string& path);

} // namespace detect
