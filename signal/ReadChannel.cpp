// Channel responses, the equaliser design and the synthesis of Waveform.
#include "signal/ReadChannel.h"

#include "signal/Kernels.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace signal_model {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kIdealHalfSpan = 100;      // samples either side of the centre
constexpr int kLorentzianHalfSpan = 400;
// Read-back computed beyond both ends of Waveform, for the widest equaliser
// ((63 - 1) / 2 taps of 10 samples) with room to spare.
constexpr int kMargin = 320;
constexpr int kBufferLength = kWaveformLength + 2 * kMargin;
constexpr int kNoiseKernelBits = 32;     // noise interpolation: bit instants either side

// The scaled target g_m = C(n, m) / n.
std::vector<double> TargetResponse(Target target) {
    const std::vector<int> c = TargetCoefficients(target);
    const double scale = TargetOrder(target);
    std::vector<double> g;
    for (int v : c) g.push_back(v / scale);
    return g;
}

bool IsInstant(int offset) { return ((offset - 5) % kSamplesPerBit + kSamplesPerBit) % kSamplesPerBit == 0; }

// sum_m g_m sinc(u - m), with one sine: sin(pi (u - m)) = (-1)^m sin(pi u).
double SincSum(const std::vector<double>& g, double u) {
    const double s = std::sin(kPi * u);
    double sum = 0.0;
    for (std::size_t m = 0; m < g.size(); ++m) {
        const double x = u - static_cast<double>(m);
        if (x == 0.0) {
            sum += g[m];
            continue;
        }
        const double term = s / (kPi * x);
        sum += (m % 2 == 0 ? term : -term) * g[m];
    }
    return sum;
}

struct Transition {
    int slot;
    double sign;
};
constexpr double kPolarity[2] = {-1.0, 1.0};  // of a transition, by the parity of the transitions up to it

// kWidth doubles (or their bits) in one vector register, and the same
// vectors at any double's address. (Typedefs in a class template: GCC drops
// vector_size on a dependent alias template.)
template <int kWidth>
struct VectorTypes {
    typedef double Lanes __attribute__((vector_size(8 * kWidth)));
    typedef long long Bits __attribute__((vector_size(8 * kWidth)));
    typedef double UnalignedLanes __attribute__((vector_size(8 * kWidth), aligned(8), may_alias));
    typedef long long UnalignedBits __attribute__((vector_size(8 * kWidth), aligned(8), may_alias));
};
template <int kWidth>
using Lanes = typename VectorTypes<kWidth>::Lanes;
template <int kWidth>
using LaneBits = typename VectorTypes<kWidth>::Bits;

// The kWidth doubles from p on as one vector; p need not be aligned.
template <int kWidth>
[[gnu::always_inline]] inline const typename VectorTypes<kWidth>::UnalignedLanes& LanesAt(const double* p) {
    return *reinterpret_cast<const typename VectorTypes<kWidth>::UnalignedLanes*>(p);
}
template <int kWidth>
[[gnu::always_inline]] inline typename VectorTypes<kWidth>::UnalignedLanes& LanesAt(double* p) {
    return *reinterpret_cast<typename VectorTypes<kWidth>::UnalignedLanes*>(p);
}

// acc[accStride m] = sum over j = 0..taps-1, in that order, of
// kernel[j] x[m + stride j], for m = 0..count-1: one phase of a polyphase
// filter, written where its outputs belong among the other phases'. A block
// of outputs stays in registers while every tap passes over it; each output
// keeps its order of additions, so the result does not depend on the blocking
// or the vector width.
struct CorrelateKernel {
    template <int kWidth>
    [[gnu::always_inline]] static void Run(const double* kernel, int taps, int stride, const double* x, int count,
                                           double* acc, int accStride) {
        using V = Lanes<kWidth>;
        static_assert(sizeof(V) == 8 * kWidth);
        constexpr int kBlock = 4 * kWidth;
        int m = 0;
        for (; m + kBlock <= count; m += kBlock) {
            V s0{}, s1{}, s2{}, s3{};
            for (int j = 0; j < taps; ++j) {
                const V k = kernel[j] - V{};  // k - (+0) is k, even for -0
                const double* const from = x + m + stride * j;
                s0 += k * LanesAt<kWidth>(from);
                s1 += k * LanesAt<kWidth>(from + kWidth);
                s2 += k * LanesAt<kWidth>(from + 2 * kWidth);
                s3 += k * LanesAt<kWidth>(from + 3 * kWidth);
            }
            if (accStride == 1) {
                LanesAt<kWidth>(acc + m) = s0;
                LanesAt<kWidth>(acc + m + kWidth) = s1;
                LanesAt<kWidth>(acc + m + 2 * kWidth) = s2;
                LanesAt<kWidth>(acc + m + 3 * kWidth) = s3;
                continue;
            }
            for (int l = 0; l < kWidth; ++l) {
                acc[accStride * (m + l)] = s0[l];
                acc[accStride * (m + kWidth + l)] = s1[l];
                acc[accStride * (m + 2 * kWidth + l)] = s2[l];
                acc[accStride * (m + 3 * kWidth + l)] = s3[l];
            }
        }
        for (; m + kWidth <= count; m += kWidth) {
            V s{};
            for (int j = 0; j < taps; ++j) s += (kernel[j] - V{}) * LanesAt<kWidth>(x + m + stride * j);
            for (int l = 0; l < kWidth; ++l) acc[accStride * (m + l)] = s[l];
        }
        for (; m < count; ++m) {
            double sum = 0.0;
            for (int j = 0; j < taps; ++j) sum += kernel[j] * x[m + stride * j];
            acc[accStride * m] = sum;
        }
    }
};

using CorrelateClones = simd::WidthClones<CorrelateKernel, const double*, int, int, const double*, int, double*, int>;

void Correlate(const double* kernel, int taps, int stride, const double* x, int count, double* acc, int accStride) {
    static const kernels::CorrelateFn correlate = simd::Best(kernels::Correlate());
    correlate(kernel, taps, stride, x, count, acc, accStride);
}

// y[i] = sum_k f_k x[i - 10 k], k = -half..half in that order, i = 0..count-1;
// x is read from x[-10 half] to x[count - 1 + 10 half].
void Equalise(const double* x, int count, const std::vector<double>& taps, double* y) {
    const int half = (static_cast<int>(taps.size()) - 1) / 2;
    // Tap j is k = j - half: the sum steps back through x by 10 samples.
    Correlate(taps.data(), static_cast<int>(taps.size()), -kSamplesPerBit, x + kSamplesPerBit * half, count, y, 1);
}

using kernels::kSumBlock;
using kernels::TransitionTerm;

// Sets to +0 the lanes j of share with i + j outside 0..length-1.
template <int kWidth>
[[gnu::always_inline]] inline void KeepInside(Lanes<kWidth>& share, int i, int length) {
    static_assert(kWidth <= 8);
    using UnalignedBits = typename VectorTypes<kWidth>::UnalignedBits;
    static constexpr long long kRuns[24] = {0,  0,  0,  0,  0,  0,  0,  0,  -1, -1, -1, -1,
                                            -1, -1, -1, -1, 0,  0,  0,  0,  0,  0,  0,  0};
    const int head = 8 + std::clamp(i, -kWidth, 0);           // lanes from here on: j >= -i
    const int tail = 16 - std::clamp(length - i, 0, kWidth);  // lanes from here on: j < length - i
    const LaneBits<kWidth> inside = *reinterpret_cast<const UnalignedBits*>(kRuns + head) &
                                    *reinterpret_cast<const UnalignedBits*>(kRuns + tail);
    share = reinterpret_cast<Lanes<kWidth>>(reinterpret_cast<LaneBits<kWidth>>(share) & inside);
}

// out[o] for o = 0..outCount-1 (a multiple of kSumBlock): the sum over the
// terms, in their order, of each term's share (0 where none reaches), plus
// after[o] when after is not null. Terms come sorted by start. Each output
// adds its shares in the same order as one pass per term over the whole of
// out would, so the bits are the same; a share masked to +0 beyond a row's
// ends adds nothing, since a sum that starts at +0 never becomes -0.
struct SumBetweenKernel {
    template <int kWidth>
    [[gnu::always_inline]] static void Run(const TransitionTerm* terms, int termCount, int length, const double* after,
                                           double* out, int outCount) {
        using V = Lanes<kWidth>;
        constexpr int kBlock = 4 * kWidth;
        static_assert(kBlock <= kSumBlock && kSumBlock % kBlock == 0);
        static_assert(sizeof(V) == 8 * kWidth);
        int first = 0;
        for (int o0 = 0; o0 < outCount; o0 += kBlock) {
            while (first < termCount && terms[first].start + length <= o0) ++first;
            V s0{}, s1{}, s2{}, s3{};
            for (int t = first; t < termCount && terms[t].start < o0 + kBlock; ++t) {
                const int i0 = o0 - terms[t].start;  // row index of the block's first output
                const double* const a = terms[t].a + i0;
                const V ca = terms[t].ca - V{};
                const double* const b = terms[t].b + i0;
                const V cb = terms[t].cb - V{};
                V share0 = ca * LanesAt<kWidth>(a) + cb * LanesAt<kWidth>(b);
                V share1 = ca * LanesAt<kWidth>(a + kWidth) + cb * LanesAt<kWidth>(b + kWidth);
                V share2 = ca * LanesAt<kWidth>(a + 2 * kWidth) + cb * LanesAt<kWidth>(b + 2 * kWidth);
                V share3 = ca * LanesAt<kWidth>(a + 3 * kWidth) + cb * LanesAt<kWidth>(b + 3 * kWidth);
                if (i0 < 0 || i0 + kBlock > length) {
                    KeepInside<kWidth>(share0, i0, length);
                    KeepInside<kWidth>(share1, i0 + kWidth, length);
                    KeepInside<kWidth>(share2, i0 + 2 * kWidth, length);
                    KeepInside<kWidth>(share3, i0 + 3 * kWidth, length);
                }
                s0 += share0;
                s1 += share1;
                s2 += share2;
                s3 += share3;
            }
            if (after) {
                s0 += LanesAt<kWidth>(after + o0);
                s1 += LanesAt<kWidth>(after + o0 + kWidth);
                s2 += LanesAt<kWidth>(after + o0 + 2 * kWidth);
                s3 += LanesAt<kWidth>(after + o0 + 3 * kWidth);
            }
            LanesAt<kWidth>(out + o0) = s0;
            LanesAt<kWidth>(out + o0 + kWidth) = s1;
            LanesAt<kWidth>(out + o0 + 2 * kWidth) = s2;
            LanesAt<kWidth>(out + o0 + 3 * kWidth) = s3;
        }
    }
};

using kernels::kRowPad;

// The same sums for terms with one row and no factor (a share is a[i] as it
// stands), in blocks of eight vectors where they fit. A block's sums each
// wait for the previous term's addition; eight of them in flight keep the
// adder busy where four leave it waiting.
struct SumRowsKernel {
    template <int kWidth, int kVectors>
    [[gnu::always_inline]] static void Block(const TransitionTerm* terms, int& first, int termCount, int length,
                                             const double* after, double* out, int o0) {
        using V = Lanes<kWidth>;
        constexpr int kBlock = kVectors * kWidth;
        static_assert(kBlock <= kRowPad);
        while (first < termCount && terms[first].start + length <= o0) ++first;
        V s[kVectors] = {};
        for (int t = first; t < termCount && terms[t].start < o0 + kBlock; ++t) {
            const double* const a = terms[t].a + (o0 - terms[t].start);
#pragma GCC unroll 8
            for (int v = 0; v < kVectors; ++v) s[v] += LanesAt<kWidth>(a + v * kWidth);
        }
        if (after)
#pragma GCC unroll 8
            for (int v = 0; v < kVectors; ++v) s[v] += LanesAt<kWidth>(after + o0 + v * kWidth);
#pragma GCC unroll 8
        for (int v = 0; v < kVectors; ++v) LanesAt<kWidth>(out + o0 + v * kWidth) = s[v];
    }

    template <int kWidth>
    [[gnu::always_inline]] static void Run(const TransitionTerm* terms, int termCount, int length, const double* after,
                                           double* out, int outCount) {
        static_assert(kSumBlock % (4 * kWidth) == 0);
        int first = 0, o0 = 0;
        for (; o0 + 8 * kWidth <= outCount; o0 += 8 * kWidth)
            Block<kWidth, 8>(terms, first, termCount, length, after, out, o0);
        for (; o0 < outCount; o0 += 4 * kWidth) Block<kWidth, 4>(terms, first, termCount, length, after, out, o0);
    }
};

// out[i] = x[i] rounded to single precision, i = 0..count-1.
[[gnu::always_inline]] inline void ToSingleBody(const double* __restrict x, int count, float* __restrict out) {
    for (int i = 0; i < count; ++i) out[i] = static_cast<float>(x[i]);
}
using ToSingleClones = simd::Clones<&ToSingleBody>;

void ToSingle(const double* x, int count, float* out) {
    static const kernels::ToSingleFn toSingle = simd::Best(kernels::ToSingle());
    toSingle(x, count, out);
}

using SumRowsClones = simd::WidthClones<SumRowsKernel, const TransitionTerm*, int, int, const double*, double*, int>;
using SumBetweenClones =
    simd::WidthClones<SumBetweenKernel, const TransitionTerm*, int, int, const double*, double*, int>;

void SumRows(const TransitionTerm* terms, int termCount, int length, const double* after, double* out,
             int outCount) {
    static const kernels::SumTermsFn sum = simd::Best(kernels::SumRows());
    sum(terms, termCount, length, after, out, outCount);
}

void SumBetween(const TransitionTerm* terms, int termCount, int length, const double* after, double* out,
                int outCount) {
    static const kernels::SumTermsFn sum = simd::Best(kernels::SumBetween());
    sum(terms, termCount, length, after, out, outCount);
}

// kernel[phase][j]: sinc((phase - 10 (j + 1 - K)) / 10), the weight of the
// noise at instant j + 1 - K for a sample phase samples after its instant t0.
using NoiseKernels = std::array<std::array<double, 2 * kNoiseKernelBits>, kSamplesPerBit>;
const NoiseKernels& NoiseKernel() {
    static const NoiseKernels kernel = [] {
        NoiseKernels k{};
        for (int phase = 1; phase < kSamplesPerBit; ++phase)
            for (int j = 1 - kNoiseKernelBits; j <= kNoiseKernelBits; ++j) {
                const double u = static_cast<double>(phase) / kSamplesPerBit - j;
                k[phase][j + kNoiseKernelBits - 1] = std::sin(kPi * u) / (kPi * u);
            }
        return k;
    }();
    return kernel;
}

} // namespace

std::span<const simd::Variant<kernels::CorrelateFn>> kernels::Correlate() {
    return CorrelateClones::kVariants;
}
std::span<const simd::Variant<kernels::ToSingleFn>> kernels::ToSingle() {
    return ToSingleClones::kVariants;
}
std::span<const simd::Variant<kernels::SumTermsFn>> kernels::SumRows() {
    return SumRowsClones::kVariants;
}
std::span<const simd::Variant<kernels::SumTermsFn>> kernels::SumBetween() {
    return SumBetweenClones::kVariants;
}

ReadChannel::ReadChannel(const ChannelSettings& settings) : ReadChannel(settings, settings.seed) {}

ReadChannel::ReadChannel(const ChannelSettings& settings, std::uint64_t generatorSeed)
    : settings_(settings), gaussian_(generatorSeed) {
    if (const std::string error = ValidateChannelSettings(settings); !error.empty()) throw std::invalid_argument(error);
    const int c = Centre();
    const bool lorentzian = settings_.channel == ChannelKind::Lorentzian;
    const int halfSpan = lorentzian ? kLorentzianHalfSpan : kIdealHalfSpan;
    responseFirst_ = c - halfSpan;
    response_.resize(2 * halfSpan);
    target_ = TargetResponse(settings_.target);
    for (std::size_t i = 0; i < response_.size(); ++i)
        response_[i] = ResponseAt(static_cast<double>(responseFirst_ + static_cast<int>(i)));
    for (int parity = 0; parity < 2; ++parity) {
        std::vector<double>& row = paddedResponses_[parity];
        row.assign(response_.size() + 2 * kRowPad, 0.0);
        std::copy(response_.begin(), response_.end(), row.begin() + kRowPad);
        // The polarity times the response, exactly (-1 * +0 is -0): a
        // transition's share without a multiply in the sum.
        for (double& v : row) v = kPolarity[parity] * v;
    }
    for (double v : response_) peak_ = std::max(peak_, std::abs(v));
    if (settings_.snrDb) sigma_ = peak_ / std::pow(10.0, *settings_.snrDb / 20.0);
    if (settings_.jitter > 0.0) BuildJitterTable();
    if (!lorentzian) return;

    std::vector<double> bitSpaced;
    int zeroIndex = -1;
    for (std::size_t i = 0; i < response_.size(); ++i) {
        const int offset = responseFirst_ + static_cast<int>(i);
        if (!IsInstant(offset)) continue;
        if (offset == kFirstUnitSample) zeroIndex = static_cast<int>(bitSpaced.size());
        bitSpaced.push_back(response_[i]);
    }
    taps_ = DesignEqualiser(bitSpaced, zeroIndex, target_, settings_.taps, sigma_ * sigma_);
}

int ReadChannel::Centre() const { return kFirstUnitSample + 5 * TargetOrder(settings_.target); }

void ReadChannel::BuildJitterTable() {
    jitterFirst_ = responseFirst_ - kMaxTableShift;
    jitterLength_ = static_cast<int>(response_.size()) + 2 * kMaxTableShift + 1;
    // Rounded to single precision: the table's values, not its type, are
    // what the waveform depends on.
    jitterTable_.assign(std::size_t{kJitterPhases + 1} * jitterLength_ + 2 * kSumBlock, 0.0);
    for (int p = 0; p <= kJitterPhases; ++p)
        for (int j = 0; j < jitterLength_; ++j)
            jitterTable_[kSumBlock + std::size_t(p) * jitterLength_ + j] =
                static_cast<float>(ResponseAt(jitterFirst_ + j - static_cast<double>(p) / kJitterPhases));
}

const double* ReadChannel::ShiftedRow(double shift, double& fraction) const {
    const double steps = shift * kJitterPhases;
    if (!(std::abs(shift) < kMaxTableShift)) return nullptr;
    const double whole = std::floor(steps);
    const int q = static_cast<int>(whole);
    const int n = q >= 0 ? q / kJitterPhases : -((-q + kJitterPhases - 1) / kJitterPhases);  // floor(shift)
    const int p = q - n * kJitterPhases;
    fraction = steps - whole;
    return jitterTable_.data() + kSumBlock + std::size_t(p) * jitterLength_ + (responseFirst_ - n - jitterFirst_);
}

double ReadChannel::ResponseAt(double time) const {
    if (settings_.channel == ChannelKind::Lorentzian) {
        const double x = 2.0 * (time - Centre()) / (kSamplesPerBit * settings_.density);
        return 1.0 / (1.0 + x * x);
    }
    return SincSum(target_, (time - kFirstUnitSample) / kSamplesPerBit);
}

std::vector<double> DesignEqualiser(const std::vector<double>& h, int zeroIndex, const std::vector<double>& g,
                                    int taps, double lambda) {
    const int half = (taps - 1) / 2;
    const int length = static_cast<int>(h.size());
    // Output q = n + k runs over every instant the convolution reaches.
    const int firstOutput = -zeroIndex - half;
    const int rows = length + 2 * half;
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(rows, taps);
    Eigen::VectorXd d = Eigen::VectorXd::Zero(rows);
    for (int r = 0; r < rows; ++r) {
        const int q = firstOutput + r;
        if (q >= 0 && q < static_cast<int>(g.size())) d(r) = g[q];
        for (int j = 0; j < taps; ++j) {
            const int index = q - (j - half) + zeroIndex;
            if (index >= 0 && index < length) a(r, j) = h[index];
        }
    }
    Eigen::MatrixXd normal = a.transpose() * a;
    normal.diagonal().array() += lambda;
    const Eigen::VectorXd f = normal.ldlt().solve(a.transpose() * d);
    return std::vector<double>(f.data(), f.data() + f.size());
}

TransitionResponse ReadChannel::Response() const {
    TransitionResponse r;
    const int half = taps_.empty() ? 0 : (static_cast<int>(taps_.size()) - 1) / 2;
    const int spread = kSamplesPerBit * half;
    r.firstOffset = responseFirst_ - spread;
    const int length = static_cast<int>(response_.size()) + 2 * spread;
    r.channel.assign(length, 0.0);
    std::copy(response_.begin(), response_.end(), r.channel.begin() + spread);
    if (taps_.empty()) {
        r.equalised = r.channel;
        return r;
    }
    // Zeros beyond both ends stand for the terms outside the table, which
    // add nothing.
    std::vector<double> padded(length + 2 * spread, 0.0);
    std::copy(r.channel.begin(), r.channel.end(), padded.begin() + spread);
    r.equalised.assign(length, 0.0);
    Equalise(padded.data() + spread, length, taps_, r.equalised.data());
    return r;
}

Synthesis ReadChannel::Synthesize() {
    if (!settings_.IsPlainPr4()) return Synthesize(DrawSlotBits());
    Synthesis synthesis;
    SynthesizeWaveform();
    synthesis.waveform = Waveform;
    SetPlainLevels(synthesis);
    return synthesis;
}

void ReadChannel::SetPlainLevels(Synthesis& synthesis) {
    // The plain model's instants lie within 1e-6 of their level.
    for (int i = 0; i < kInstantCount; ++i)
        synthesis.instantLevels[i] = std::round(synthesis.waveform[kFirstInstant + kSamplesPerBit * i]) + 0.0;  // no -0
}

Synthesis ReadChannel::Synthesize(const SlotBits& bits) {
    Synthesis synthesis;
    if (settings_.IsPlainPr4()) {
        SynthesizePlain(bits, synthesis.waveform);
        SetPlainLevels(synthesis);
        return synthesis;
    }

    // Written without a branch on the data: the bits are random.
    std::vector<Transition> transitions(kSlotCount);
    std::array<int, kSlotCount> steps;  // each slot's transition: +1, -1, or 0 for none
    std::size_t transitionCount = 0;
    unsigned parity = 0;
    for (int s = 0; s < kSlotCount; ++s) {
        const unsigned bit = bits[s];
        parity ^= bit;
        transitions[transitionCount] = {kSamplesPerBit * s, kPolarity[parity]};
        steps[s] = static_cast<int>(bit) * (2 * static_cast<int>(parity) - 1);
        transitionCount += bit;
    }
    transitions.resize(transitionCount);

    // Nominal levels in integers, divided once (see TargetLevels): the
    // transition at slot s puts coefficient m at the instant
    // s + m + kSlotToInstant.
    static_assert((kFirstUnitSample - kFirstInstant) % kSamplesPerBit == 0);
    constexpr int kSlotToInstant = (kFirstUnitSample - kFirstInstant) / kSamplesPerBit;
    const std::vector<int> coefficients = TargetCoefficients(settings_.target);
    std::array<int, kInstantCount> sums{};
    for (int m = 0; m < static_cast<int>(coefficients.size()); ++m) {
        const int shift = m + kSlotToInstant;  // instant i takes slot i - shift
        for (int i = std::max(0, shift); i < std::min(kInstantCount, kSlotCount + shift); ++i)
            sums[i] += steps[i - shift] * coefficients[m];
    }
    const double scale = TargetOrder(settings_.target);
    for (int i = 0; i < kInstantCount; ++i) synthesis.instantLevels[i] = sums[i] / scale + 0.0;

    // buffer[b] is sample b - kMargin; transition t adds its response from
    // buffer index kMargin + t.slot + responseFirst_ on. Only the samples the
    // waveform and the equaliser read are worked out: usedCount of them (a
    // whole number of blocks) from usedFirst on.
    const int spread = taps_.empty() ? 0 : kSamplesPerBit * ((static_cast<int>(taps_.size()) - 1) / 2);
    const int usedCount = (kWaveformLength + 2 * spread + kSumBlock - 1) / kSumBlock * kSumBlock;
    const int usedFirst = std::min(kMargin - spread, kBufferLength - usedCount);
    static_assert(kBufferLength % kSumBlock == 0);
    std::vector<double>& buffer = buffer_;
    buffer.resize(kBufferLength);
    const int length = static_cast<int>(response_.size());
    std::vector<TransitionTerm> terms;
    terms.reserve(transitions.size());
    if (settings_.jitter == 0.0) {
        for (const Transition& t : transitions)
            terms.push_back({kMargin + t.slot + responseFirst_, paddedResponses_[t.sign > 0.0].data() + kRowPad,
                             nullptr, t.sign, 0.0});
    } else {
        // Each transition lands shift samples late: its response lies between
        // two phases of the jitter table, or in closed form (with no second
        // row) for a shift beyond the table.
        std::vector<std::vector<double>> closedForm;
        std::vector<double> draws(transitions.size());
        gaussian_.Fill(draws.data(), draws.size());
        for (std::size_t k = 0; k < transitions.size(); ++k) {
            const Transition& t = transitions[k];
            const double shift = settings_.jitter * kSamplesPerBit * draws[k];
            const int start = kMargin + t.slot + responseFirst_;
            double f = 0.0;
            if (const double* const a = ShiftedRow(shift, f)) {
                terms.push_back({start, a, a + jitterLength_, t.sign * (1.0 - f), t.sign * f});
                continue;
            }
            std::vector<double>& row = closedForm.emplace_back(length + 2 * kSumBlock, 0.0);
            for (int i = 0; i < length; ++i) row[kSumBlock + i] = ResponseAt(responseFirst_ + i - shift);
            // 0 times a finite row adds a zero, which leaves every share as it is.
            terms.push_back({start, row.data() + kSumBlock, row.data() + kSumBlock, t.sign, 0.0});
        }
    }
    // The noise comes after the transitions in every sample's sum.
    const double* noise = nullptr;
    if (sigma_ > 0.0) {
        noiseWave_.resize(kBufferLength);
        BandLimitedNoise(noiseWave_.data(), usedFirst, usedFirst + usedCount);
        noise = noiseWave_.data() + usedFirst;
    }
    for (TransitionTerm& term : terms) term.start -= usedFirst;
    (settings_.jitter == 0.0 ? SumRows : SumBetween)(terms.data(), static_cast<int>(terms.size()), length, noise,
                                                     buffer.data() + usedFirst, usedCount);

    const double* y = buffer.data() + kMargin;
    if (!taps_.empty()) {
        equalised_.resize(kWaveformLength);
        Equalise(y, kWaveformLength, taps_, equalised_.data());
        y = equalised_.data();
    }
    ToSingle(y, kWaveformLength, synthesis.waveform.data());
    return synthesis;
}

void ReadChannel::BandLimitedNoise(double* wave, int from, int to) {
    // Instants t0 + 10 j, j = 1 - K .. K, around every sample's instant t0 at
    // or before it; values drawn in time order.
    const int firstNoise = -kMargin - 5 - kSamplesPerBit * kNoiseKernelBits;
    const int noiseCount = (kBufferLength + 2 * kSamplesPerBit * kNoiseKernelBits) / kSamplesPerBit + 2;
    std::vector<double>& noise = noise_;
    noise.resize(noiseCount);
    gaussian_.Fill(noise.data(), noise.size());
    for (double& w : noise) w = sigma_ * w;
    // Each phase (samples phase after their instant) is one filter over the
    // noise, written straight into its samples.
    for (int phase = 0; phase < kSamplesPerBit; ++phase) {
        // The first buffer sample of this phase, and its instant's noise index.
        const int b0 = ((phase + 5 + kMargin) % kSamplesPerBit + kSamplesPerBit) % kSamplesPerBit;
        const int instant0 = (b0 - kMargin - phase - firstNoise) / kSamplesPerBit;
        // This phase's samples b0 + 10 m within from .. to - 1.
        const int mFirst = std::max(0, (from - b0 + kSamplesPerBit - 1) / kSamplesPerBit);
        const int mEnd = (to - b0 + kSamplesPerBit - 1) / kSamplesPerBit;
        if (phase == 0) {
            for (int m = mFirst; m < mEnd; ++m) wave[b0 + kSamplesPerBit * m] = noise[instant0 + m];
            continue;
        }
        Correlate(NoiseKernel()[phase].data(), 2 * kNoiseKernelBits, 1,
                  noise.data() + instant0 + mFirst + 1 - kNoiseKernelBits, mEnd - mFirst,
                  wave + b0 + kSamplesPerBit * mFirst, kSamplesPerBit);
    }
}

} // namespace signal_model
