// Every variant of every SIMD kernel that runs here against the kernel's
// generic variant, bit for bit, over inputs that cross the vector widths,
// the tails and the ranges the callers reach; a variant that cannot run
// here is skipped by name with the reason. One table: each kernel adds a
// row per variant from its own table of variants.
#include "detect/Kernels.h"
#include "platform/RowConverters.h"
#include "raster/Kernels.h"
#include "signal/GaussianSource.h"
#include "signal/Kernels.h"
#include "simd/Simd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

// One row of the table the parameterised test runs over. The closure in check already holds both
// function pointers, so kernels with unlike signatures fit one type. AddRows makes the rows,
// AllVariants gathers them, and SimdVariants reads isa first and calls check only where that
// instruction set runs.
struct VariantCase {
    std::string kernel;
    std::string variant;
    simd::Isa isa;
    std::function<void()> check;  // runs the variant and the generic one and compares
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of VariantCase. Without it a failure would show the raw bytes of the struct.
void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.kernel << " " << c.variant; }

// Adds a row for every variant but the generic one, which check(generic,
// variant) compares it with.
template <class Fn, class Check>
void AddRows(std::vector<VariantCase>& rows, const char* kernel, std::span<const simd::Variant<Fn>> variants,
             Check check) {
    // Entry 0 is the generic variant, the reference itself, so rows start at 1 and a table holding
    // only the generic one adds none.
    for (std::size_t i = 1; i < variants.size(); ++i) {
        const Fn generic = variants.front().fn, variant = variants[i].fn;
        // The closure captures by value because the row outlives this call and its locals.
        rows.push_back({kernel, std::string(variants[i].name), variants[i].isa, [=] { check(generic, variant); }});
    }
}

// Compares representations, not values: 0.0 and -0.0 differ here, and two NaNs with the same bits
// match, the reverse of == on both counts. The sizes are compared first so that memcmp never reads
// past the shorter vector.
template <class T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Lengths around every vector width and unrolled block (8 to 64 elements)
// and their tails, and some long ones.
std::vector<int> Lengths() {
    // Length 0 is included, so an empty call must leave the output as the generic variant does.
    // The longest, 4099, also sets the size of the fixed inputs in CheckPortableLogs,
    // CheckToSingle and CheckEqualise; a longer entry here needs those enlarged too.
    std::vector<int> n;
    for (int i = 0; i <= 70; ++i) n.push_back(i);
    for (int i : {127, 128, 129, 255, 256, 257, 1000, 4099}) n.push_back(i);
    return n;
}

// Values in [low, high), the same for the same seed within one build, so a failing case repeats. A
// count of 0 gives an empty vector.
std::vector<double> Doubles(int count, double low, double high, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> uniform(low, high);
    std::vector<double> v(count);
    for (double& x : v) x = uniform(random);
    return v;
}

// ---- raster ----------------------------------------------------------------

void CheckFade(raster::kernels::FadeFn generic, raster::kernels::FadeFn variant) {
    // The 64 bytes before and after the faded range are compared as well, so a variant that writes
    // outside its n bytes fails. The shift of 0 to 3 moves the start off whatever alignment the
    // buffer has.
    constexpr int kGuard = 64;
    for (const int n : Lengths()) {
        for (int shift = 0; shift < 4; ++shift) {
            // Every byte value, trace groups and the border's alike.
            std::vector<std::uint8_t> want(n + shift + 2 * kGuard);
            // Since 7 is odd, 256 successive bytes take every value once, and i / 256 moves the
            // pattern on by one for the next 256: index 0 gives 0, index 256 gives 1.
            for (std::size_t i = 0; i < want.size(); ++i) want[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
            std::vector<std::uint8_t> got = want;
            generic(want.data() + kGuard + shift, n);
            variant(got.data() + kGuard + shift, n);
            ASSERT_TRUE(SameBits(got, want)) << "n " << n << " shift " << shift;
        }
    }
}

void CheckSetRun(raster::kernels::SetRunFn generic, raster::kernels::SetRunFn variant) {
    // Runs start at the centre, row 320 and column 320. The longest tried is 292 pixels, so a run
    // going either way along rows or columns stays inside the buffer.
    constexpr int kRow = 640, kRows = 640;
    std::vector<std::uint8_t> want(kRow * kRows), got(kRow * kRows);
    // Backward offsets are passed as wrapped unsigned values: -640 becomes 4294966656. A variant
    // that widens them to 64 bits without restoring the sign would write far outside the buffer.
    const std::uint32_t deltas[][2] = {{1, kRow}, {1, static_cast<std::uint32_t>(-kRow)},
                                       {static_cast<std::uint32_t>(-1), kRow}, {kRow, 1},
                                       {static_cast<std::uint32_t>(-kRow), static_cast<std::uint32_t>(-1)}};
    const std::uint32_t steps[] = {0, 1, 12345, 32768, 65535, 65536};
    std::uint8_t colour = 1;
    // Every length from 1 to 70, then steps of 37 up to 292: 107, 144 and so on.
    for (std::uint32_t major = 1; major < 300; major += major < 70 ? 1 : 37)
        for (const auto& d : deltas)
            for (const std::uint32_t step : steps) {
                // Both variants write at the same offset in their own buffer. The buffers are not
                // cleared between runs, so pixels pile up and are compared once after the loops.
                // The colour goes 1, 8, 43, 218 and through all 256 values before it repeats, so
                // runs that overlap rarely share one.
                std::uint8_t* const start = want.data() + kRow * (kRows / 2) + kRow / 2;
                generic(start, major, step, d[0], d[1], colour);
                variant(got.data() + (start - want.data()), major, step, d[0], d[1], colour);
                colour = static_cast<std::uint8_t>(colour * 5 + 3);
            }
    ASSERT_TRUE(SameBits(got, want));
    // The longest run the closed form takes: 65535 pixels.
    std::vector<std::uint8_t> longWant(65536 + 2 * 1000), longGot(longWant.size());
    // The 65535 pixels start at index 1000 and, in steps of 1, end at 66534. The 1001 bytes left
    // behind them have room for one further offset of 1000.
    generic(longWant.data() + 1000, 65535, 1, 1, 1000, 9);
    variant(longGot.data() + 1000, 65535, 1, 1, 1000, 9);
    ASSERT_TRUE(SameBits(longGot, longWant));
}

void CheckRectSolidAligned(raster::kernels::RectSolidAlignedFn generic, raster::kernels::RectSolidAlignedFn variant) {
    // The buffers keep what earlier rectangles drew, and the whole of both is compared after each
    // call, so the message names the first rectangle that differs. The changing colour makes a
    // redraw over old pixels visible. The test on x1 below stops x1 - 2 from wrapping round: x1 =
    // 1 starts x2 at 0, x1 = 5 at 3, which gives ends left of the start too.
    constexpr std::uint32_t kWidth = 72, kHeight = 6;
    std::vector<std::uint8_t> want(kWidth * kHeight), got(kWidth * kHeight);
    const std::vector<std::uint8_t*> wantRows = raster::BuildRowTable(want.data(), kWidth, kHeight);
    const std::vector<std::uint8_t*> gotRows = raster::BuildRowTable(got.data(), kWidth, kHeight);
    std::uint32_t colour = 0x1234;
    // Every run in a row, with the documented out-of-contract cases too.
    for (std::uint32_t x1 = 0; x1 < kWidth; ++x1)
        for (std::uint32_t x2 = x1 > 2 ? x1 - 2 : 0; x2 < kWidth; ++x2)
            for (const auto& [y1, y2] : {std::pair<std::uint32_t, std::uint32_t>{1, 3}, {2, 2}, {4, 0}}) {
                generic(wantRows.data(), x1, y1, x2, y2, colour);
                variant(gotRows.data(), x1, y1, x2, y2, colour);
                ASSERT_TRUE(SameBits(got, want)) << "x " << x1 << " to " << x2 << ", y " << y1 << " to " << y2;
                colour = colour * 33 + 1;
            }
}

// ---- signal ----------------------------------------------------------------

void CheckTwistAndTemper(signal_model::kernels::TwistAndTemperFn generic, signal_model::kernels::TwistAndTemperFn variant) {
    // 312 words is the whole state of the 64-bit Mersenne Twister. Any words will do as a state,
    // so another generator fills it. Each refill works on the state the last one left, so state
    // and output are both compared, and three rounds in a row show an error that only a twisted
    // state brings out.
    constexpr int kWords = 312;
    for (const std::uint64_t seed : {0ull, 1ull, 5489ull, ~0ull}) {
        std::vector<std::uint64_t> want(kWords), wantOut(kWords), gotOut(kWords);
        std::mt19937_64 fill(seed);
        for (std::uint64_t& w : want) w = fill();
        std::vector<std::uint64_t> got = want;
        for (int refill = 0; refill < 3; ++refill) {
            generic(want.data(), wantOut.data());
            variant(got.data(), gotOut.data());
            ASSERT_TRUE(SameBits(got, want) && SameBits(gotOut, wantOut)) << "seed " << seed << " refill " << refill;
        }
    }
}

void CheckPortableLogs(signal_model::kernels::PortableLogsFn generic, signal_model::kernels::PortableLogsFn variant) {
    // Normal values in (0, 1): both sides of sqrt(1/2), the smallest normal
    // and the largest below 1.
    std::vector<double> x = Doubles(4099, 0.0, 1.0, 3);
    // The edge values take the first five places, so every count from 5 up covers all of them, and
    // in a vector variant they share a register with ordinary values.
    x[0] = std::numeric_limits<double>::min();
    x[1] = std::nextafter(1.0, 0.0);
    x[2] = std::nextafter(std::sqrt(0.5), 0.0);
    x[3] = std::sqrt(0.5);
    x[4] = 1e-300;
    for (const int n : Lengths()) {
        // Eight elements past the count keep -7.0, so a variant that stores a full vector over the
        // tail is caught.
        std::vector<double> want(n + 8, -7.0), got(n + 8, -7.0);
        generic(x.data(), want.data(), n);
        variant(x.data(), got.data(), n);
        ASSERT_TRUE(SameBits(got, want)) << "count " << n;
    }
    // And the generic one is PortableLog itself.
    std::vector<double> out(64);
    generic(x.data(), out.data(), 64);
    // The bits are compared because ASSERT_EQ on doubles would take 0.0 and -0.0 as equal.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(std::bit_cast<std::uint64_t>(out[i]), std::bit_cast<std::uint64_t>(signal_model::PortableLog(x[i])));
}

void CheckToSingle(signal_model::kernels::ToSingleFn generic, signal_model::kernels::ToSingleFn variant) {
    // The special values probe the conversion itself: the sign of -0.0 has to survive, 1e-40
    // becomes a subnormal float unless the variant flushes it to zero, and 1e39 goes to infinity
    // under IEEE rounding.
    std::vector<double> x = Doubles(4099, -3.0, 3.0, 5);
    x[0] = -0.0;
    x[1] = 1e-40;  // below single precision's normal range
    x[2] = 1e39;   // above its largest
    x[3] = 0.1;    // a rounding tie never lands exactly, but rounding does
    for (const int n : Lengths()) {
        std::vector<float> want(n + 8, 5.0f), got(n + 8, 5.0f);
        generic(x.data(), n, want.data());
        variant(x.data(), n, got.data());
        ASSERT_TRUE(SameBits(got, want)) << "count " << n;
    }
}

void CheckCorrelate(signal_model::kernels::CorrelateFn generic, signal_model::kernels::CorrelateFn variant) {
    const std::vector<double> kernel = Doubles(63, -1.0, 1.0, 7);
    const std::vector<double> x = Doubles(20000, -2.0, 2.0, 8);
    // Reads go both ways from here, since the stride may be negative: 63 taps at stride -10 reach
    // 62 * 10 = 620 elements away, well within the 10000 on either side.
    const double* const middle = x.data() + 10000;
    for (const int taps : {1, 3, 15, 63})
        for (const int stride : {1, -10})
            for (const int accStride : {1, 10})
                for (const int count : Lengths()) {
                    // Of the present lengths this drops only 4099.
                    if (count > 1000) continue;
                    // The buffer has accStride * count + 8 elements, 38 for a count of 3 at stride
                    // 10. All are compared, so the elements between the strided outputs must hold
                    // what the generic variant leaves there.
                    std::vector<double> want(accStride * count + 8, 9.0), got(want);
                    generic(kernel.data(), taps, stride, middle, count, want.data(), accStride);
                    variant(kernel.data(), taps, stride, middle, count, got.data(), accStride);
                    ASSERT_TRUE(SameBits(got, want))
                        << taps << " taps, stride " << stride << ", acc stride " << accStride << ", count " << count;
                }
}

// Terms sorted by start, some reaching in before output 0 and past the
// end, over rows padded with zeros as the transition sum keeps them.
void CheckSumTerms(signal_model::kernels::SumTermsFn generic, signal_model::kernels::SumTermsFn variant, bool rowsOnly) {
    using signal_model::kernels::TransitionTerm;
    // The number of zeros on each side of a row. SumRows and SumBetween are each tested with their
    // own constant, so a change to either constant reaches this test by itself.
    const int pad = rowsOnly ? signal_model::kernels::kRowPad : signal_model::kernels::kSumBlock;
    std::mt19937 random(11);
    for (const int length : {1, 37, 100, 300})
        for (const int outCount : {32, 64, 96, 256, 1024})
            for (const bool withAfter : {false, true}) {
                const int termCount = outCount / 7 + 3;
                std::vector<std::vector<double>> rows;
                rows.reserve(2 * termCount);  // the terms point into them
                std::vector<TransitionTerm> terms;
                std::vector<int> starts;
                // Starts run from 1 - length to outCount. With length 37 and 32 outputs the
                // remainder is 0 to 68 and the start -36 to 32: at -36 only the row's last value
                // falls on output 0, at 32 the row begins just past the end.
                for (int t = 0; t < termCount; ++t)
                    starts.push_back(static_cast<int>(random() % (outCount + length)) - length + 1);
                std::sort(starts.begin(), starts.end());
                for (int t = 0; t < termCount; ++t) {
                    std::vector<double>& a = rows.emplace_back(length + 2 * pad, 0.0);
                    // The reference a survives this second emplace_back only because reserve made
                    // room for all 2 * termCount rows; a reallocation would leave it dangling.
                    std::vector<double>& b = rows.emplace_back(length + 2 * pad, 0.0);
                    const std::vector<double> values = Doubles(2 * length, -1.0, 1.0, random());
                    std::copy(values.begin(), values.begin() + length, a.begin() + pad);
                    std::copy(values.begin() + length, values.end(), b.begin() + pad);
                    // The pointers skip the leading zeros, so index 0 is the row's first value and
                    // indices from -pad up to length + pad - 1 can be read. The fourth field
                    // alternates in sign from term to term, so terms given each other's factor
                    // change the sum.
                    terms.push_back({starts[t], a.data() + pad, b.data() + pad, t % 2 ? -0.75 : 1.25, 0.5});
                }
                const std::vector<double> after = Doubles(outCount, -1.0, 1.0, 13);
                // Both start from 4.0, so an output that one variant fills and the other skips
                // shows up, with a null after pointer as well as with a real one.
                std::vector<double> want(outCount, 4.0), got(outCount, 4.0);
                generic(terms.data(), termCount, length, withAfter ? after.data() : nullptr, want.data(), outCount);
                variant(terms.data(), termCount, length, withAfter ? after.data() : nullptr, got.data(), outCount);
                ASSERT_TRUE(SameBits(got, want)) << "length " << length << ", outputs " << outCount
                                                 << (withAfter ? ", after" : "");
            }
}

// ---- detect ----------------------------------------------------------------

void CheckPhiloxBatch(detect::kernels::PhiloxBatchFn generic, detect::kernels::PhiloxBatchFn variant) {
    constexpr int kWords = detect::WordStream::kBatch;
    // Among the first words below, 0x7FFFFFC0 lies 64 short of 0x80000000, where a signed reading
    // of the counter would turn negative, and 0xFFFFFFF0 returns to 0 after 16 steps.
    const std::uint32_t keys[][2] = {{0, 0}, {1, 2}, {0xFFFFFFFFu, 0x9E3779B9u}};
    // The first counter word wraps inside a batch from 0xFFFFFFF0 on.
    const std::uint32_t firsts[] = {0, 64, 0x7FFFFFC0u, 0xFFFFFFF0u};
    const std::uint32_t counters[][3] = {{0, 0, 0}, {5, 0, 1}, {0xFFFFFFFFu, 0xFFFFFFFFu, 17}};
    for (const auto& key : keys)
        for (const std::uint32_t first : firsts)
            for (const auto& c : counters) {
                std::vector<std::uint32_t> want(kWords), got(kWords);
                generic(key[0], key[1], first, c[0], c[1], c[2], want.data());
                variant(key[0], key[1], first, c[0], c[1], c[2], got.data());
                ASSERT_TRUE(SameBits(got, want)) << "key " << key[0] << "," << key[1] << " first " << first;
            }
}

void CheckRectangles(detect::kernels::RectanglesFn generic, detect::kernels::RectanglesFn variant) {
    const detect::ZigguratTables& z = detect::Ziggurat();
    // Every layer with both signs, magnitudes just inside and just outside
    // each layer's rectangle, and random words, in which about 1 in 100 falls
    // outside.
    std::vector<std::uint32_t> words;
    for (std::uint32_t low9 = 0; low9 < 512; ++low9) {
        // The low eight bits of a word pick the layer, bit 8 the sign, and the upper 23 bits hold
        // the magnitude. So low9 = 257 is layer 1 with the sign bit set.
        const std::uint32_t inside = z.inside[low9 & 255];
        // The mask applied to each magnitude keeps it within 23 bits: for a limit of 0, inside - 1
        // wraps and is cut to the largest magnitude, and a limit of 2^23 is cut to 0.
        for (const std::uint32_t magnitude : {0u, inside - 1, inside, (1u << 23) - 1})
            words.push_back((magnitude & ((1u << 23) - 1)) << 9 | low9);
    }
    std::mt19937 random(17);
    for (int i = 0; i < 3000; ++i) words.push_back(random());
    const int total = static_cast<int>(words.size());
    for (const double scale : {1.0, 0.37, -2.5})
        for (const int size : Lengths()) {
            // Windows start 3 * size + 101 words apart: size 8 starts at 0, 125, 250 and so on,
            // while size 4099 fits into the 5048 words only once, at 0.
            for (int from = 0; from + size <= total; from += std::max(size, 1) * 3 + 101) {
                std::vector<double> want(size + 4, 3.0), got(size + 4, 3.0);
                // The index buffers start at -1, which no position can be, and are compared whole,
                // not just up to the returned count. A variant that leaves other scratch indices
                // behind the count than the generic one fails.
                std::vector<int> wantOut(size + 4, -1), gotOut(size + 4, -1);
                const int wantCount = generic(words.data() + from, size, z, scale, want.data(), wantOut.data());
                const int gotCount = variant(words.data() + from, size, z, scale, got.data(), gotOut.data());
                ASSERT_EQ(gotCount, wantCount) << "size " << size << " from " << from;
                ASSERT_TRUE(SameBits(got, want) && SameBits(gotOut, wantOut)) << "size " << size << " from " << from;
            }
        }
}

// NRZ data with four values before index 0 (the oldest a read reaches).
std::vector<std::int8_t> Nrz(int count, unsigned seed) {
    std::mt19937 random(seed);
    // The eight extra values are the lead: callers that pass data() + kNrzLead have count values
    // from index 0 on and eight readable ones before it.
    std::vector<std::int8_t> a(count + 8);
    for (std::int8_t& v : a) v = random() & 1 ? 1 : -1;
    return a;
}
constexpr int kNrzLead = 8;

void CheckIdealSamples(detect::kernels::IdealSamplesFn generic, detect::kernels::IdealSamplesFn variant) {
    for (const int order : {1, 2, 3})
        for (const int count : Lengths()) {
            const std::vector<std::int8_t> a = Nrz(count, 19 + count);
            // Noise large enough that the slicer errs now and then.
            const std::vector<double> w = Doubles(count + 1, -0.7, 0.7, 23 + count);
            // Slices within [0, count]: the kernel reads nothing past count.
            const int slices[][2] = {
                {0, count}, {std::min(3, count), std::min(count, std::max(3, count - 5))}, {count, count}};
            // For a count of 10 the slices are 0 to 10, 3 to 5, and the empty one at 10. For small
            // counts the middle slice shrinks to nothing: a count of 4 gives 3 to 3, a count of 2
            // gives 2 to 2.
            for (const auto& s : slices) {
                std::vector<double> want(count + 1, 2.0), got(count + 1, 2.0);
                const std::uint64_t wantErrors =
                    generic(a.data() + kNrzLead, order, w.data(), count, s[0], s[1], want.data());
                const std::uint64_t gotErrors =
                    variant(a.data() + kNrzLead, order, w.data(), count, s[0], s[1], got.data());
                ASSERT_EQ(gotErrors, wantErrors) << "order " << order << " count " << count << " slice " << s[0];
                ASSERT_TRUE(SameBits(got, want)) << "order " << order << " count " << count << " slice " << s[0];
            }
        }
}

void CheckSliceSamples(detect::kernels::SliceSamplesFn generic, detect::kernels::SliceSamplesFn variant) {
    for (const int order : {1, 2, 3})
        for (const int count : Lengths()) {
            const std::vector<std::int8_t> a = Nrz(count, 29 + count);
            // Samples over the whole level range and past both ends, with
            // the thresholds themselves among them.
            std::vector<double> z = Doubles(count, -1.6, 1.6, 31 + count);
            // Every fifth sample takes an odd multiple of 1 / (2 * order): for order 1, index 0
            // gives -2.5, index 5 gives 2.5 and index 10 gives 0.5. On such a value the result
            // hangs on whether a comparison is strict, so variants that differ there count
            // differently.
            for (int i = 0; i < count; i += 5) z[i] = (i % 7 - 3 + 0.5) / order;
            // The starts are clamped to the count, so counts up to 9 also try an empty range: a
            // count of 5 starts at 0, 1 and 5.
            for (const int from : {0, std::min(1, count), std::min(9, count)}) {
                const std::uint64_t want = generic(order, a.data() + kNrzLead, z.data(), from, count);
                const std::uint64_t got = variant(order, a.data() + kNrzLead, z.data(), from, count);
                ASSERT_EQ(got, want) << "order " << order << " from " << from << " to " << count;
            }
        }
}

void CheckEqualise(detect::kernels::EqualiseFn generic, detect::kernels::EqualiseFn variant) {
    const std::vector<double> taps = Doubles(63, -0.5, 1.0, 37);
    // The input pointer is set 32 elements in. With half = 31 and 4099 outputs, a filter centred
    // on each output reads from index -31 to 4129, and 32 elements before and 4131 from the
    // pointer on hold that.
    const std::vector<double> w = Doubles(4099 + 64, -1.0, 1.0, 41);
    for (const int half : {0, 1, 7, 31})
        for (const int total : Lengths()) {
            std::vector<double> want(total + 4, 6.0), got(total + 4, 6.0);
            generic(taps.data(), half, w.data() + 32, total, want.data());
            variant(taps.data(), half, w.data() + 32, total, got.data());
            ASSERT_TRUE(SameBits(got, want)) << "half " << half << " total " << total;
        }
}

void CheckWindows(detect::kernels::WindowsFn generic, detect::kernels::WindowsFn variant) {
    const std::vector<std::int8_t> a = Nrz(4200, 43);
    for (const int first : {0, 1, 3, 7, 8, 20})
        for (const int length : Lengths()) {
            // The buffers are sized by the length alone, so output 0 belongs to position first,
            // not to position 0. The four spare bytes of 0xAA show a store past the end.
            std::vector<std::uint8_t> want(length + 4, 0xAA), got(length + 4, 0xAA);
            generic(a.data(), first, first + length, want.data());
            variant(a.data(), first, first + length, got.data());
            ASSERT_TRUE(SameBits(got, want)) << "first " << first << " length " << length;
        }
}

// Decisions that differ from the data now and then, over every start and
// length, and with none wrong.
void CheckNrzErrors(detect::kernels::NrzErrorsFn generic, detect::kernels::NrzErrorsFn variant) {
    const std::vector<std::int8_t> a = Nrz(4200, 61);
    std::vector<std::int8_t> decided = a;
    // Positions 5, 42, 79 and so on are flipped, sparse enough that many short ranges hold no
    // error at all.
    for (std::size_t i = 5; i < decided.size(); i += 37) decided[i] = static_cast<std::int8_t>(-decided[i]);
    // The cast gives both list entries the same pointer type; without it the braced list has no
    // single type to deduce. The second entry compares the data with itself, which makes every
    // range free of errors.
    for (const std::vector<std::int8_t>* d : {static_cast<const std::vector<std::int8_t>*>(&decided), &a})
        for (const int begin : {0, 1, 3, 8})
            for (const int length : Lengths()) {
                if (begin + length > 4200) continue;
                // Here the output is indexed by absolute position, so both buffers have full
                // length and everything outside begin to begin + length must still hold 5 if the
                // generic variant leaves it.
                std::vector<std::int8_t> want(4208, 5), got(4208, 5);
                const bool wantAny = generic(a.data(), d->data(), want.data(), begin, begin + length);
                const bool gotAny = variant(a.data(), d->data(), got.data(), begin, begin + length);
                ASSERT_EQ(gotAny, wantAny) << "begin " << begin << " length " << length;
                ASSERT_TRUE(SameBits(got, want)) << "begin " << begin << " length " << length;
            }
}

// Error runs of every target order, counted from several starts.
void CheckViterbiErrors(detect::kernels::ViterbiErrorsFn generic, detect::kernels::ViterbiErrorsFn variant) {
    std::mt19937 random(67);
    // About one place in nine holds an error of either sign, so isolated errors and close groups
    // both occur. The smallest start below is 4, which leaves four earlier values for a kernel
    // that looks back.
    std::vector<std::int8_t> e(4300, 0);
    for (std::size_t i = 0; i < e.size(); ++i)
        if (random() % 9 == 0) e[i] = random() & 1 ? 1 : -1;
    for (const int n : {1, 2, 3})
        for (const int from : {4, 5, 9})
            for (const int count : Lengths()) {
                if (from + count > 4300) continue;
                // New counts for every call, since the kernel gets them by reference and may add
                // to what is there.
                detect::DetectionCounts want, got;
                generic(n, e.data(), from, count, want);
                variant(n, e.data(), from, count, got);
                ASSERT_EQ(got.viterbiLevelErrors, want.viterbiLevelErrors) << "n " << n << " count " << count;
                ASSERT_EQ(got.bitErrors, want.bitErrors) << "n " << n << " count " << count;
            }
}

// The detector in runs of several lengths, so that the pending decisions
// are saved and taken up between them.
void CheckRunViterbi(detect::kernels::RunViterbiFn generic, detect::kernels::RunViterbiFn variant) {
    constexpr int kLanes = detect::kViterbiLanes;
    for (const int order : {1, 2, 3})
        for (const int end : {0, 1, 2, 63, 64, 65, 130, 1001, 5000}) {
            std::vector<std::vector<double>> z(kLanes);
            for (int lane = 0; lane < kLanes; ++lane) {
                // Each lane has its own data and noise seed, so a variant that mixes up lanes
                // cannot pass by chance of equal input.
                const std::vector<std::int8_t> a = Nrz(end, 47 + lane);
                // Noise reaches 0.6 while neighbouring levels lie 1 apart, so some samples fall
                // beyond the midpoint of 0.5 and the detector has real choices to make.
                z[lane] = Doubles(end, -0.6, 0.6, 53 + lane);
                // PR4's levels (a_i - a_(i-2)) / 2 under the noise: every
                // order's trellis finds its way through them, with errors.
                for (int i = 0; i < end; ++i) z[lane][i] += (a[kNrzLead + i] - a[kNrzLead + i - 2]) / 2;
            }
            auto run = [&](detect::kernels::RunViterbiFn fn) {
                std::vector<std::vector<std::int8_t>> decided(kLanes, std::vector<std::int8_t>(end, 0));
                // The state lives through the whole loop and carries the trellis from run to run.
                // Each variant gets a new one, since whatever it saves there is its own to take up
                // again.
                detect::ViterbiLanes::State state;
                state.begin = state.next = state.pendingFirst = 0;
                state.end = end;
                std::vector<std::int8_t*> out;
                for (auto& d : decided) out.push_back(d.data());
                for (int next = 0; next < end;) {
                    // The runs end at 2, 8, 26, 80, 242 and so on, at most 194 instants each. The
                    // input pointers move on with next, whereas the output pointers stay at
                    // instant 0 for the whole sequence.
                    const int to = std::min(end, next + 2 * (1 + next % 97));  // even runs, the last may be odd
                    std::vector<const double*> from;
                    for (auto& lane : z) from.push_back(lane.data() + next);
                    fn(state, order, from.data(), to, out.data());
                    next = to;
                }
                return decided;
            };
            ASSERT_EQ(run(variant), run(generic)) << "order " << order << " end " << end;
        }
}

// The detector with margins in runs of several lengths: the ring of
// differences and the margins not yet written carry over between runs. The
// margins compare bit for bit, NaN included, and so do their bins.
void CheckRunViterbiMargins(detect::kernels::RunViterbiMarginsFn generic,
                            detect::kernels::RunViterbiMarginsFn variant) {
    constexpr int kLanes = detect::kViterbiLanes;
    for (const int order : {1, 2, 3})
        for (const int end : {0, 1, 2, 63, 64, 65, 127, 128, 129, 130, 1001, 5000}) {
            std::vector<std::vector<double>> z(kLanes);
            for (int lane = 0; lane < kLanes; ++lane) {
                const std::vector<std::int8_t> a = Nrz(end, 47 + lane);
                z[lane] = Doubles(end, -0.6, 0.6, 53 + lane);
                for (int i = 0; i < end; ++i) z[lane][i] += (a[kNrzLead + i] - a[kNrzLead + i - 2]) / 2;
            }
            auto run = [&](detect::kernels::RunViterbiMarginsFn fn) {
                std::vector<std::vector<std::int8_t>> decided(kLanes, std::vector<std::int8_t>(end, 0));
                std::vector<std::vector<double>> margin(kLanes, std::vector<double>(end, -1.0));
                // Room for 16 states per lane and instant, the 2^(3 + 1) of order 3, used for the
                // lower orders too. The state keeps a raw pointer to it, so it has to outlive the
                // last run.
                std::vector<double> ring(detect::ViterbiLanes::kMarginRing * 16 * kLanes, 0.0);
                std::vector<double*> margins;
                for (auto& m : margin) margins.push_back(m.data());
                // Bins of 1/16 from -2, over the middle instants.
                std::vector<std::uint32_t> counts(kLanes * 80, 0);
                detect::ViterbiLanes::State state;
                state.begin = state.next = state.pendingFirst = state.marginNext = 0;
                state.end = end;
                state.marginRing = ring.data();
                // With scale 16 and offset 32 a margin of 0.5 falls in bin 0.5 * 16 + 32 = 40, and
                // the 80 bins end at 3. For 130 instants those from 32 up to 98 are counted. The
                // lower bound of order + 1 leaves out the first margins, which are NaN, and for
                // very short sequences the range is empty.
                state.sink = {margins.data(), counts.data(), 80, 16.0, 32.0, std::max(end / 4, order + 1), end - end / 4};
                std::vector<std::int8_t*> out;
                for (auto& d : decided) out.push_back(d.data());
                for (int next = 0; next < end;) {
                    const int to = std::min(end, next + 2 * (1 + next % 97));
                    std::vector<const double*> from;
                    for (auto& lane : z) from.push_back(lane.data() + next);
                    fn(state, order, from.data(), to, out.data());
                    next = to;
                }
                // Margins are turned into integers because a NaN is unequal to itself, so == on
                // the doubles would fail even for identical results.
                std::vector<std::uint64_t> bits;
                for (const auto& m : margin)
                    for (double v : m) bits.push_back(std::bit_cast<std::uint64_t>(v));
                return std::tuple(decided, bits, counts);
            };
            ASSERT_EQ(run(variant), run(generic)) << "order " << order << " end " << end;
        }
}

// ---- platform --------------------------------------------------------------

void CheckRowConverter(platform::RowConverter generic, platform::RowConverter variant) {
    std::vector<QRgb> colours(256);
    // The low byte is i * 7 modulo 256, different for every index, so a wrong lookup always
    // changes the pixel. The top byte varies too: index 1 gives 0xA4030507.
    for (std::uint32_t i = 0; i < 256; ++i) colours[i] = i * 0x01030507u ^ 0xA5000000u;
    const platform::PreparedPalette palette = platform::PreparePalette(colours.data());
    for (const int n : Lengths()) {
        std::vector<std::uint8_t> src(n);
        // Nine zeros in every 27 pixels, at 9 to 17, 36 to 44, 63 to 71, among varied indices.
        // Groups that are part zero and groups that are all zero, such as 64 to 71, both come up.
        for (int i = 0; i < n; ++i) src[i] = (i / 9) % 3 == 1 ? 0 : static_cast<std::uint8_t>(i * 71 + i / 256);
        std::vector<QRgb> want(n + 4, 1), got(n + 4, 1);
        generic(src.data(), want.data(), palette, n);
        variant(src.data(), got.data(), palette, n);
        ASSERT_TRUE(SameBits(got, want)) << "width " << n;
    }
}

// Lists every variant whether or not this machine can run it, so the ones left out appear as
// skipped tests. A new kernel needs its row added here, and the text given becomes part of the
// test name, hence the underscores.
std::vector<VariantCase> AllVariants() {
    std::vector<VariantCase> rows;
    AddRows(rows, "raster_Fade", raster::kernels::Fade(), CheckFade);
    AddRows(rows, "raster_SetRun", raster::kernels::SetRun(), CheckSetRun);
    AddRows(rows, "raster_RectSolidAligned", raster::kernels::RectSolidAligned(), CheckRectSolidAligned);
    AddRows(rows, "signal_TwistAndTemper", signal_model::kernels::TwistAndTemper(), CheckTwistAndTemper);
    AddRows(rows, "signal_PortableLogs", signal_model::kernels::PortableLogs(), CheckPortableLogs);
    AddRows(rows, "signal_ToSingle", signal_model::kernels::ToSingle(), CheckToSingle);
    AddRows(rows, "signal_Correlate", signal_model::kernels::Correlate(), CheckCorrelate);
    // CheckSumTerms takes a third argument that AddRows does not pass, so a lambda supplies it:
    // true for the padding of SumRows, false for that of SumBetween.
    AddRows(rows, "signal_SumRows", signal_model::kernels::SumRows(),
            [](auto generic, auto variant) { CheckSumTerms(generic, variant, true); });
    AddRows(rows, "signal_SumBetween", signal_model::kernels::SumBetween(),
            [](auto generic, auto variant) { CheckSumTerms(generic, variant, false); });
    AddRows(rows, "detect_PhiloxBatch", detect::kernels::PhiloxBatch(), CheckPhiloxBatch);
    AddRows(rows, "detect_Rectangles", detect::kernels::Rectangles(), CheckRectangles);
    AddRows(rows, "detect_IdealSamples", detect::kernels::IdealSamples(), CheckIdealSamples);
    AddRows(rows, "detect_SliceSamples", detect::kernels::SliceSamples(), CheckSliceSamples);
    AddRows(rows, "detect_Equalise", detect::kernels::Equalise(), CheckEqualise);
    AddRows(rows, "detect_Windows", detect::kernels::Windows(), CheckWindows);
    AddRows(rows, "detect_RunViterbi", detect::kernels::RunViterbi(), CheckRunViterbi);
    AddRows(rows, "detect_RunViterbiMargins", detect::kernels::RunViterbiMargins(), CheckRunViterbiMargins);
    AddRows(rows, "detect_NrzErrors", detect::kernels::NrzErrors(), CheckNrzErrors);
    AddRows(rows, "detect_ViterbiErrors", detect::kernels::ViterbiErrors(), CheckViterbiErrors);
    AddRows(rows, "platform_RowConverter", platform::RowConverters(), CheckRowConverter);
    return rows;
}

class SimdVariants : public ::testing::TestWithParam<VariantCase> {
protected:
    void SetUp() override {
        // An empty reason means the variant can run. A skip in SetUp keeps GoogleTest from
        // entering the test body, so instructions the processor lacks are never executed.
        const std::string_view reason = simd::Unavailable(GetParam().isa);
        if (!reason.empty())
            GTEST_SKIP() << GetParam().kernel << " " << GetParam().variant << " cannot run here: " << reason;
    }
};

// A failed ASSERT inside check returns from the check function only, at the first mismatch;
// nothing follows the call here, so that also ends the test.
TEST_P(SimdVariants, GivesTheGenericVariantsBits) { GetParam().check(); }

// GoogleTest needs these names to be unique and made of letters, digits and underscores, so the
// variant names in the kernel tables have to keep to that as well.
INSTANTIATE_TEST_SUITE_P(Kernels, SimdVariants, ::testing::ValuesIn(AllVariants()),
                         [](const auto& info) { return info.param.kernel + "_" + info.param.variant; });

// Every kernel's table starts with its generic variant, and the choice
// made once is the highest that runs here.
TEST(SimdLayer, ChoosesTheHighestVariantThatRuns) {
    // One table stands for all here. The loop lets each later entry that runs replace the one
    // before, so it expects tables ordered from the lowest instruction set to the highest; if
    // nothing else runs, the generic function remains.
    const auto variants = detect::kernels::PhiloxBatch();
    detect::kernels::PhiloxBatchFn want = variants.front().fn;
    for (const auto& v : variants)
        if (simd::Runs(v.isa)) want = v.fn;
    EXPECT_EQ(simd::Best(variants), want);
    EXPECT_TRUE(simd::Runs(simd::Isa::Generic));
    EXPECT_TRUE(simd::Runs(simd::Ceiling()));
}

} // namespace
