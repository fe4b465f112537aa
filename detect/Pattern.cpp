// PRBS generation and pattern files.
#include "detect/Pattern.h"

#include <fstream>
#include <sstream>

namespace detect {

std::optional<Pattern> ParsePattern(std::string_view name) {
    static constexpr struct {
        std::string_view name;
        Prbs prbs;
    } kKnown[] = {{"prbs7", {7, 6}}, {"prbs15", {15, 14}}, {"prbs23", {23, 18}}, {"prbs31", {31, 28}}};
    for (const auto& known : kKnown)
        if (name == known.name) return Pattern{std::string(known.name), known.prbs, {}};
    return std::nullopt;
}

std::vector<std::uint8_t> PrbsBits(Prbs prbs, std::size_t count) {
    const std::uint64_t mask = (std::uint64_t{1} << prbs.degree) - 1;
    std::uint64_t state = mask;
    std::vector<std::uint8_t> bits(count);
    for (std::uint8_t& bit : bits) {
        bit = static_cast<std::uint8_t>(((state >> (prbs.degree - 1)) ^ (state >> (prbs.tap - 1))) & 1);
        state = ((state << 1) | bit) & mask;
    }
    return bits;
}

Pattern ParsePatternText(std::string_view text, const std::string& name) {
    Pattern pattern;
    pattern.name = name;
    std::size_t line = 1;
    for (const char c : text) {
        if (c == '0' || c == '1') {
            pattern.bits.push_back(static_cast<std::uint8_t>(c - '0'));
        } else if (c == '\n') {
            ++line;
        } else if (c != ' ' && c != '\t' && c != '\r') {
            const bool printable = static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
            throw PatternError(name + ": line " + std::to_string(line) + ": " +
                               (printable ? "'" + std::string(1, c) + "'" : std::string("a character")) +
                               " is not a bit (0 or 1)");
        }
    }
    if (pattern.bits.empty()) throw PatternError(name + ": holds no bits (0 or 1)");
    return pattern;
}

Pattern ReadPatternFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PatternError("cannot read the pattern file '" + path + "'");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw PatternError("cannot read the pattern file '" + path + "'");
    return ParsePatternText(text.str(), path);
}

} // namespace detect
