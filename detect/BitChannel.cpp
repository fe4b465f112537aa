// The channel at the bit instants: responses taken from ReadChannel, the
// signal by table look-up, the noise through the equaliser.
#include "detect/BitChannel.h"
#include "detect/Kernels.h"

#include "signal/InstantGrid.h"
#include "detect/Detectors.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

#if PR4EYE_SIMD_X86
#include <immintrin.h>
#endif

namespace detect {

namespace {

constexpr int kFirstUnitSample = 95;  // a transition's first target sample, from its slot
constexpr int kGroupBits = 8;
static_assert(std::endian::native == std::endian::little, "AddSignal reads eight window bytes as one word");

// The sample offset of instant x from a transition written at data index k.
int InstantOffset(int x, int k) { return kFirstUnitSample + signal_model::kSamplesPerBit * (x - k); }

// Integer levels sum_m C(n, m) b_(x-m), b = (a_x - a_(x-1)) / 2, divided
// once, as TargetLevels() gives them, plus the noise: z[i] = k / n + w[i]
// for i in [from, to), a[i] the instant's own NRZ value (a[i - n - 1] read).
// k / 1 and k / 2 are exact as k * 1 and k * 0.5; k / 3 is divided. With
// kSlice, returns the slicer's level errors among them, counted in the same
// pass rather than by reading the samples again.
template <int n, bool kSlice>
[[gnu::always_inline]] inline std::uint32_t IdealLevels(const std::int8_t* a, const double* w, int from, int to,
                                                        double* z) {
    std::uint32_t errors = 0;  // 32-bit lanes vectorise twice as wide
    for (int i = from; i < to; ++i) {
        const int twice = LevelTimesTwo(a, i, n);
        const double k = twice / 2;
        const double value = (n == 3 ? k / 3.0 : n == 2 ? k * 0.5 : k) + w[i];
        z[i] = value;
        if constexpr (kSlice) errors += 2 * SliceLevel(value, n) != twice;
    }
    return errors;
}
#if PR4EYE_SIMD_X86
// The same, eight instants at a time in AVX-512 registers: the levels in
// 32-bit integers, the samples and the slicer's arithmetic in doubles as the
// scalar code does them. Leaves the last (to - from) % 8 instants to the
// scalar code and returns where they start. GCC 12's AVX-512 intrinsics
// seed their masked forms with a deliberately undefined register, which
// -Wuninitialized reports once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
using Int32x8 = std::int32_t __attribute__((vector_size(32)));
// Without kMake, w holds the samples, made otherwise, and z is not
// touched: the slicer alone.
template <int n, bool kMake, bool kSlice>
PR4EYE_SIMD_AVX512 int IdealLevelsAvx512(const std::int8_t* a, const double* w, int from, int to, double* z,
                                           std::uint32_t& errors) {
    const __m512d half = _mm512_set1_pd(0.5), third = _mm512_set1_pd(3.0);
    const __m512d order = _mm512_set1_pd(n), offset = _mm512_set1_pd(n + 0.5);
    const __m512d zero = _mm512_setzero_pd(), top = _mm512_set1_pd(2 * n);
    const __m256i shift = _mm256_set1_epi32(n);
    // Counted here and added once: errors may alias memory the loop
    // writes, so the compiler would otherwise add to it in memory each time.
    std::uint32_t wrong = 0;
    int i = from;
    for (; i + 8 <= to; i += 8) {
        // d[m] = a_(i-m), m = 0 .. n + 1, for eight instants; the binomials
        // are constants, so their products become additions.
        Int32x8 d[n + 2];
#pragma GCC unroll 8
        for (int m = 0; m <= n + 1; ++m)
            d[m] = Int32x8(_mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i - m))));
        Int32x8 sum{};
#pragma GCC unroll 8
        for (int m = 0; m <= n; ++m) sum += kBinomial[n][m] * (d[m] - d[m + 1]);
        const __m256i twice = __m256i(sum);
        const __m256i level = _mm256_srai_epi32(twice, 1);  // twice is even
        __m512d value;
        if constexpr (kMake) {
            const __m512d k = _mm512_cvtepi32_pd(level);
            const __m512d scaled = n == 3 ? _mm512_div_pd(k, third) : n == 2 ? _mm512_mul_pd(k, half) : k;
            value = _mm512_add_pd(scaled, _mm512_loadu_pd(w + i));
            _mm512_storeu_pd(z + i, value);
        } else {
            value = _mm512_loadu_pd(w + i);
        }
        if constexpr (kSlice) {
            __m512d v = _mm512_add_pd(_mm512_mul_pd(value, order), offset);
            v = _mm512_min_pd(_mm512_max_pd(v, zero), top);
            const __m256i decided = _mm512_cvttpd_epi32(v);
            const __m256i right = _mm256_cmpeq_epi32(decided, _mm256_add_epi32(level, shift));
            wrong += 8 - __builtin_popcount(_mm256_movemask_ps(_mm256_castsi256_ps(right)));
        }
    }
    errors += wrong;
    return i;
}
#pragma GCC diagnostic pop
#endif

template <int n>
[[gnu::always_inline]] inline std::uint64_t IdealLevels(const std::int8_t* a, const double* w, int count,
                                                        int sliceFrom, int sliceTo, double* z) {
    IdealLevels<n, false>(a, w, 0, sliceFrom, z);
    const std::uint32_t errors = IdealLevels<n, true>(a, w, sliceFrom, sliceTo, z);
    IdealLevels<n, false>(a, w, sliceTo, count, z);
    return errors;
}
[[gnu::always_inline]] inline std::uint64_t IdealLevelsBody(const std::int8_t* __restrict a, int order,
                                                           const double* __restrict w, int count, int sliceFrom,
                                                           int sliceTo, double* __restrict z) {
    switch (order) {
    case 1: return IdealLevels<1>(a, w, count, sliceFrom, sliceTo, z);
    case 2: return IdealLevels<2>(a, w, count, sliceFrom, sliceTo, z);
    default: return IdealLevels<3>(a, w, count, sliceFrom, sliceTo, z);
    }
}

using IdealLevelsClones = simd::Clones<&IdealLevelsBody>;

#if PR4EYE_SIMD_X86
template <int n>
std::uint64_t IdealLevelsVector(const std::int8_t* a, const double* w, int count, int sliceFrom, int sliceTo,
                                double* z) {
    std::uint32_t errors = 0;
    int done = IdealLevelsAvx512<n, true, false>(a, w, 0, sliceFrom, z, errors);
    IdealLevels<n, false>(a, w, done, sliceFrom, z);
    done = IdealLevelsAvx512<n, true, true>(a, w, sliceFrom, sliceTo, z, errors);
    errors += IdealLevels<n, true>(a, w, done, sliceTo, z);
    done = IdealLevelsAvx512<n, true, false>(a, w, sliceTo, count, z, errors);
    IdealLevels<n, false>(a, w, done, count, z);
    return errors;
}

// The hand-written AVX-512 kernel: the compiler's own vectors of this loop
// spend most of their time converting between the widths of the data, the
// levels and the samples.
std::uint64_t IdealSamplesAvx512(const std::int8_t* a, int order, const double* w, int count, int sliceFrom,
                                 int sliceTo, double* z) {
    switch (order) {
    case 1: return IdealLevelsVector<1>(a, w, count, sliceFrom, sliceTo, z);
    case 2: return IdealLevelsVector<2>(a, w, count, sliceFrom, sliceTo, z);
    default: return IdealLevelsVector<3>(a, w, count, sliceFrom, sliceTo, z);
    }
}
#endif

constexpr simd::Variant<kernels::IdealSamplesFn> kIdealSamples[] = {
    IdealLevelsClones::kVariants[0],
    IdealLevelsClones::kVariants[1],
#if PR4EYE_SIMD_X86
    {"avx512", simd::Isa::Avx512, IdealSamplesAvx512},
#endif
};

std::uint64_t IdealSamples(const std::int8_t* a, int order, const double* w, int count, int sliceFrom, int sliceTo,
                           double* z) {
    static const kernels::IdealSamplesFn ideal = simd::Best(kernels::IdealSamples());
    return ideal(a, order, w, count, sliceFrom, sliceTo, z);
}

// The slicer's level errors at i in [from, to): z[i] against a[i]'s level.
template <int n>
[[gnu::always_inline]] inline std::uint64_t SlicerErrors(const std::int8_t* a, const double* z, int from, int to) {
    std::uint32_t errors = 0;
    for (int i = from; i < to; ++i) errors += 2 * SliceLevel(z[i], n) != LevelTimesTwo(a, i, n);
    return errors;
}
[[gnu::always_inline]] inline std::uint64_t SlicerErrorsBody(int order, const std::int8_t* __restrict a,
                                                            const double* __restrict z, int from, int to) {
    switch (order) {
    case 1: return SlicerErrors<1>(a, z, from, to);
    case 2: return SlicerErrors<2>(a, z, from, to);
    default: return SlicerErrors<3>(a, z, from, to);
    }
}

using SlicerErrorsClones = simd::Clones<&SlicerErrorsBody>;

#if PR4EYE_SIMD_X86
template <int n>
std::uint64_t SlicerErrorsVector(const std::int8_t* a, const double* z, int from, int to) {
    std::uint32_t errors = 0;
    const int done = IdealLevelsAvx512<n, false, true>(a, z, from, to, nullptr, errors);
    return errors + SlicerErrors<n>(a, z, done, to);
}

// The hand-written kernel's slicer, as above.
std::uint64_t SliceSamplesAvx512(int order, const std::int8_t* a, const double* z, int from, int to) {
    switch (order) {
    case 1: return SlicerErrorsVector<1>(a, z, from, to);
    case 2: return SlicerErrorsVector<2>(a, z, from, to);
    default: return SlicerErrorsVector<3>(a, z, from, to);
    }
}
#endif

constexpr simd::Variant<kernels::SliceSamplesFn> kSliceSamples[] = {
    SlicerErrorsClones::kVariants[0],
    SlicerErrorsClones::kVariants[1],
#if PR4EYE_SIMD_X86
    {"avx512", simd::Isa::Avx512, SliceSamplesAvx512},
#endif
};

std::uint64_t SliceSamples(int order, const std::int8_t* a, const double* z, int from, int to) {
    static const kernels::SliceSamplesFn slice = simd::Best(kernels::SliceSamples());
    return slice(order, a, z, from, to);
}

// out[i] = sum over k = -half .. half, in that order, of taps[k + half] w[i - k],
// for i in [0, total): w reaches half values either side. Each sum is taken
// in the same order as one instant alone would take it, but for 32 instants
// at a time in four vectors that stay in registers over all the taps.
using Doubles8 = double __attribute__((vector_size(64)));
[[gnu::always_inline]] inline void EqualiseBody(const double* __restrict taps, int half,
                                                const double* __restrict w, int total, double* __restrict out) {
    constexpr int kVectors = 4, kRun = 8 * kVectors;
    int first = 0;
    for (; first + kRun <= total; first += kRun) {
        Doubles8 sum[kVectors] = {};
        for (int k = -half; k <= half; ++k) {
            const double tap = taps[k + half];
            const double* from = w + first - k;
            for (int v = 0; v < kVectors; ++v) {
                Doubles8 x;
                std::memcpy(&x, from + 8 * v, sizeof x);
                sum[v] += tap * x;
            }
        }
        std::memcpy(out + first, sum, sizeof sum);
    }
    for (; first < total; ++first) {
        double sum = 0.0;
        for (int k = -half; k <= half; ++k) sum += taps[k + half] * w[first - k];
        out[first] = sum;
    }
}

// No AVX2 variant: the eight-double vectors split in two made it slower
// than the generic one (BM_Simd/Equalise).
using EqualiseClones = simd::Clones<&EqualiseBody>;
constexpr simd::Variant<kernels::EqualiseFn> kEqualise[] = {EqualiseClones::kVariants[0], EqualiseClones::kVariants[2]};

void Equalise(const double* taps, int half, const double* w, int total, double* out) {
    static const kernels::EqualiseFn equalise = simd::Best(kernels::Equalise());
    equalise(taps, half, w, total, out);
}

// z[x] = s_x + z[x] for x in [0, end), with s_x the sum over j = 0, 1, ..
// in that order of groups[j][window[x - 8 j]]. Eight instants at a time, in
// registers: one instant's sum is a chain of dependent additions, eight
// independent ones keep the adder busy, and one 8-byte load gives the eight
// instants' table indices.
void AddSignal(const std::array<double, 256>* __restrict groups, int count, const std::uint8_t* __restrict window,
               int end, double* __restrict z) {
    constexpr int kSide = 8;
    int x = 0;
    for (; x + kSide <= end; x += kSide) {
        double sum[kSide] = {};
        for (int j = 0; j < count; ++j) {
            const double* table = groups[j].data();
            std::uint64_t bytes;
            std::memcpy(&bytes, window + x - kGroupBits * j, sizeof bytes);
            for (int i = 0; i < kSide; ++i) sum[i] += table[(bytes >> (8 * i)) & 0xff];
        }
        for (int i = 0; i < kSide; ++i) z[x + i] = sum[i] + z[x + i];
    }
    for (; x < end; ++x) {
        double sum = 0.0;
        for (int j = 0; j < count; ++j) sum += groups[j][window[x - kGroupBits * j]];
        z[x] = sum + z[x];
    }
}

// window[x - first] = sum over i = 0 .. 7 of (a_(x-i) = +1) 2^i for x in
// [first, end), with nothing before x = 0. Each byte from eight loads rather
// than a chain through the one before, so that the loop vectorises.
[[gnu::always_inline]] inline void WindowsBody(const std::int8_t* __restrict a, int first, int end,
                                               std::uint8_t* __restrict window) {
    const int head = std::min(end, kGroupBits - 1);
    for (int x = first; x < head; ++x) {
        unsigned bits = 0;
        for (int i = 0; i <= x; ++i) bits |= (a[x - i] > 0 ? 1u : 0u) << i;
        window[x - first] = static_cast<std::uint8_t>(bits);
    }
    for (int x = std::max(first, head); x < end; ++x) {
        unsigned bits = 0;
        for (int i = 0; i < kGroupBits; ++i) bits |= (a[x - i] > 0 ? 1u : 0u) << i;
        window[x - first] = static_cast<std::uint8_t>(bits);
    }
}

using WindowsClones = simd::Clones<&WindowsBody>;

void Windows(const std::int8_t* a, int first, int end, std::uint8_t* window) {
    static const kernels::WindowsFn windows = simd::Best(kernels::Windows());
    windows(a, first, end, window);
}

} // namespace

std::span<const simd::Variant<kernels::IdealSamplesFn>> kernels::IdealSamples() { return kIdealSamples; }
std::span<const simd::Variant<kernels::SliceSamplesFn>> kernels::SliceSamples() { return kSliceSamples; }
std::span<const simd::Variant<kernels::EqualiseFn>> kernels::Equalise() { return kEqualise; }
std::span<const simd::Variant<kernels::WindowsFn>> kernels::Windows() { return WindowsClones::kVariants; }

BitChannel::BitChannel(const signal_model::ChannelSettings& settings)
    : settings_(settings), order_(signal_model::TargetOrder(settings.target)),
      coefficients_(signal_model::TargetCoefficients(settings.target)), channel_(settings) {
    sigma_ = channel_.NoiseSigma();
    peak_ = channel_.PeakAmplitude();
    taps_ = channel_.EqualiserTaps();
    half_ = taps_.empty() ? 0 : static_cast<int>(taps_.size() - 1) / 2;

    const bool ideal = settings.channel == signal_model::ChannelKind::Ideal;
    if (ideal && settings.phase == 0.0) {
        for (int c : coefficients_) equalised_.push_back(static_cast<double>(c) / order_);
        lead_ = 0;
        return;
    }
    tabled_ = true;
    int first = 0;
    if (settings.phase == 0.0) {
        const signal_model::TransitionResponse response = channel_.Response();
        const int size = static_cast<int>(response.equalised.size());
        // Instants n with offset 95 + 10 n inside the response.
        first = -((kFirstUnitSample - response.firstOffset) / signal_model::kSamplesPerBit);
        while (kFirstUnitSample + signal_model::kSamplesPerBit * first < response.firstOffset) ++first;
        for (int n = first;; ++n) {
            const int index = kFirstUnitSample + signal_model::kSamplesPerBit * n - response.firstOffset;
            if (index >= size) break;
            equalised_.push_back(response.equalised[index]);
        }
    } else {
        first = ShiftedResponse();
    }
    lead_ = -first;
    const int last = first + static_cast<int>(equalised_.size()) - 1;
    if (-first + kGroupBits > kChannelPad || last + 1 > kChannelPad)
        throw std::logic_error("channel memory exceeds the block's pad");

    // s_m = (p_m - p_(m-1)) / 2 for m = first .. last + 1.
    firstTap_ = first;
    std::vector<double> s;
    for (int m = first; m <= last + 1; ++m) {
        const double p = m <= last ? equalised_[m - first] : 0.0;
        const double previous = m > first ? equalised_[m - 1 - first] : 0.0;
        s.push_back((p - previous) / 2.0);
    }
    while (s.size() % kGroupBits != 0) s.push_back(0.0);
    groups_.resize(s.size() / kGroupBits);
    for (std::size_t j = 0; j < groups_.size(); ++j)
        for (int byte = 0; byte < 256; ++byte) {
            double sum = 0.0;
            for (int i = 0; i < kGroupBits; ++i) sum += ((byte >> i) & 1 ? 1.0 : -1.0) * s[kGroupBits * j + i];
            groups_[j][byte] = sum;
        }
}

int BitChannel::ShiftedResponse() {
    // The response at offsets 95 + 10 (n + phase): the channel's closed form
    // over the span synthesis keeps (nothing outside it, as there), then the
    // T-spaced equaliser, sum_k f_k h(t - 10 k). The display's waveform is
    // this same sum at whole samples, so where phase is a multiple of 0.1 the
    // samples are the waveform's own.
    const double shift = signal_model::kSamplesPerBit * settings_.phase;
    const double spanFirst = channel_.ResponseFirst();
    const double spanLast = spanFirst + channel_.ResponseLength() - 1;
    auto response = [&](double time) { return time < spanFirst || time > spanLast ? 0.0 : channel_.ResponseAt(time); };
    const int spread = signal_model::kSamplesPerBit * half_;
    const auto instant = [&](int n) { return kFirstUnitSample + signal_model::kSamplesPerBit * n + shift; };
    int first = 0;
    while (instant(first) + spread >= spanFirst) --first;
    ++first;
    int last = 0;
    while (instant(last) - spread <= spanLast) ++last;
    --last;
    for (int n = first; n <= last; ++n) {
        const double t = instant(n);
        if (taps_.empty()) {
            equalised_.push_back(response(t));
            continue;
        }
        double sum = 0.0;
        for (int k = -half_; k <= half_; ++k) sum += taps_[k + half_] * response(t - signal_model::kSamplesPerBit * k);
        equalised_.push_back(sum);
    }
    return first;
}

void BitChannel::JitteredReadBack(const std::int8_t* a, int size, NormalStream& jitter, std::vector<double>& r) const {
    r.assign(size, 0.0);
    const int first = channel_.ResponseFirst();
    const int length = channel_.ResponseLength();
    // The sampling phase in samples, and how many instants earlier than
    // without it the first one can lie.
    const double phase = signal_model::kSamplesPerBit * settings_.phase;
    const int early = phase > 0.0 ? 1 : 0;
    for (int k = 1; k < size; ++k) {
        if (a[k] == a[k - 1]) continue;
        const double sign = a[k] > 0 ? 1.0 : -1.0;
        const double shift = settings_.jitter * signal_model::kSamplesPerBit * jitter.Next();
        // Instants x whose sampling time lies in first .. first + length - 1.
        for (int x = std::max(0, k + (first - kFirstUnitSample + signal_model::kSamplesPerBit - 1) / signal_model::kSamplesPerBit - 1 - early);
             x < size; ++x) {
            const double offset = InstantOffset(x, k) + phase;
            if (offset > first + length - 1) break;
            if (offset < first) continue;
            r[x] += sign * channel_.ResponseAt(offset - shift);
        }
    }
}

void BitChannel::Slices::Start(const BitChannel& channel, const std::int8_t* a, int size, NormalStream& noise,
                               NormalStream& jitter) {
    channel_ = &channel;
    a_ = a;
    noise_ = &noise;
    size_ = size;
    next_ = kChannelPad;
    held_ = 0;
    wFirst_ = 0;
    if (channel.settings_.jitter > 0.0) channel.JitteredReadBack(a, size, jitter, readBack_);
}

void BitChannel::Slices::DrawNoise(int from, int to) {
    // w_ only grows: its first held_ values are data indices wFirst_ ..
    auto draw = [&](int upTo) {
        const int need = upTo - wFirst_;
        if (need <= held_) return;
        if (need > static_cast<int>(w_.size())) w_.resize(need);
        double* out = w_.data() + held_;
        if (channel_->sigma_ > 0.0)
            noise_->Fill(out, need - held_, channel_->sigma_);
        else
            std::fill(out, out + (need - held_), 0.0);
        held_ = need;
    };
    // The values before from are drawn in their turn, then dropped; what
    // is kept moves to the front before the new values come.
    draw(from);
    if (from > wFirst_) {
        const int drop = from - wFirst_;
        std::copy(w_.begin() + drop, w_.begin() + held_, w_.begin());
        held_ -= drop;
        wFirst_ = from;
    }
    draw(to);
}

std::uint64_t BitChannel::Slices::Fill(int to, double* z, int sliceFrom, int sliceTo) {
    const BitChannel& c = *channel_;
    const int from = next_;
    const int count = to - from;
    if (count < 0 || to > size_ - kChannelPad) throw std::invalid_argument("slices run forward inside the block");
    next_ = to;
    // The instants to slice, relative to from.
    const int low = std::clamp(sliceFrom, from, to) - from;
    const int high = std::max(low, std::clamp(sliceTo, from, to) - from);
    const int half = c.half_;
    const bool lorentzian = c.settings_.channel == signal_model::ChannelKind::Lorentzian;
    // Noise at the instants and the equaliser's reach either side.
    DrawNoise(from - half, to + half);
    const double* w = w_.data() + (from - wFirst_);

    if (c.settings_.jitter > 0.0) {
        input_.resize(count + 2 * half);
        for (int i = 0; i < count + 2 * half; ++i) input_[i] = readBack_[from - half + i] + w[i - half];
        const double* r = input_.data() + half;
        if (!lorentzian)
            std::copy(r, r + count, z);
        else
            Equalise(c.taps_.data(), half, r, count, z);
    } else if (!c.tabled_) {
        return IdealSamples(a_ + from, c.order_, w, count, low, high, z);
    } else {
        if (lorentzian)
            Equalise(c.taps_.data(), half, w, count, z);
        else
            std::copy(w, w + count, z);
        // window[x]: bit i set when a_(x-i) = +1, i = 0..7 (clear before x = 0).
        // Group j's byte for instant x is window[x - firstTap_ - 8 j]: its bit i
        // is a_(x-m) for m = firstTap_ + 8 j + i.
        const int groups = static_cast<int>(c.groups_.size());
        const int reach = kGroupBits * (groups - 1);
        const int first = from - c.firstTap_ - reach;
        window_.resize(count + reach);
        Windows(a_, first, to - c.firstTap_, window_.data());
        AddSignal(c.groups_.data(), groups, window_.data() + reach, count, z);
    }
    return SliceSamples(c.order_, a_ + from, z, low, high);
}

void BitChannel::Receive(const std::vector<std::int8_t>& a, NormalStream& noise, NormalStream& jitter,
                         std::vector<double>& z, Slices& slices) const {
    const int size = static_cast<int>(a.size());
    z.resize(size);
    slices.Start(*this, a.data(), size, noise, jitter);
    slices.Fill(size - kChannelPad, z.data() + kChannelPad, 0, 0);
}

} // namespace detect
