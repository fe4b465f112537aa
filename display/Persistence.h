// How long the picture keeps what was drawn: the phosphor's fade pacing, no
// fade at all, or a count of the traces through every pixel.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace display {

enum class PersistenceMode {
    Frames,    // one fade step every fadeEvery frames; 1 fades every frame, the default
    Time,      // one fade step each time / 31, paced by a steady clock
    Infinite,  // no fade: traces stay until the picture is cleared
    Density,   // traces counted per pixel and shown through a colour scale
};

// Fade steps that take a trace from full intensity (31) to black.
inline constexpr int kFadeStepsToBlack = 31;
// The longest fade pacing in frames.
inline constexpr std::uint32_t kMaxFadeEvery = 1'000'000;

struct Persistence {
    PersistenceMode mode = PersistenceMode::Frames;
    std::uint32_t fadeEvery = 1;            // Frames: 1 .. kMaxFadeEvery
    std::chrono::milliseconds time{0};      // Time: how long a trace takes to fade to black

    bool operator==(const Persistence&) const = default;

    static constexpr Persistence Frames(std::uint32_t fadeEvery) { return {PersistenceMode::Frames, fadeEvery, {}}; }
    static constexpr Persistence Time(std::chrono::milliseconds time) { return {PersistenceMode::Time, 1, time}; }
    static constexpr Persistence Infinite() { return {PersistenceMode::Infinite, 1, {}}; }
    static constexpr Persistence Density() { return {PersistenceMode::Density, 1, {}}; }

    // Time between two fade steps of a Time persistence: time / 31.
    std::chrono::nanoseconds FadeInterval() const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(time) / kFadeStepsToBlack;
    }
};

// One choice the window offers: its command-line spelling, its menu text,
// and what the command-line help adds to the spelling, if anything.
struct PersistenceChoice {
    std::string_view option;  // "31f", "0.1s", ..., "infinite", "density"
    std::string_view label;   // "31 frames", "0.1 s", ..., "Infinite", "Density"
    std::string_view note;    // "31 frames, the default", "", ..., "until cleared", ...
    Persistence persistence;
};

// The window's choices in menu order; the first is the default.
std::span<const PersistenceChoice> PersistenceChoices();

// The choice spelt option, or nothing when option is none of them.
std::optional<Persistence> ParsePersistence(std::string_view option);

// "31f|0.1s|0.3s|1s|3s|infinite|density", for help texts and messages.
std::string_view PersistenceOptions();

} // namespace display
