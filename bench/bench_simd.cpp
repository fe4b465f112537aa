// Every variant of every SIMD kernel side by side with its generic one, on
// the sizes the program gives it: BM_Simd/<kernel>/<variant>. A variant
// earns its place by beating the generic one here. Those that cannot run
// on this machine (or under PR4EYE_SIMD) report why instead of a time.
#include "detect/Kernels.h"
#include "platform/RowConverters.h"
#include "raster/Kernels.h"
#include "signal/Kernels.h"
#include "simd/Simd.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Fills count values drawn uniformly from low up to, but not including, high. The engine is seeded
// afresh on each call, so equal arguments give equal data and every variant of a kernel is timed
// on the same input.
std::vector<double> Doubles(std::size_t count, double low, double high, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> uniform(low, high);
    std::vector<double> v(count);
    for (double& x : v) x = uniform(random);
    return v;
}

// The lowest bit of each draw picks 1 or -1. Equal seeds give equal sequences, which the NrzErrors
// benchmark below relies on.
std::vector<std::int8_t> Nrz(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::int8_t> a(count);
    for (std::int8_t& v : a) v = random() & 1 ? 1 : -1;
    return a;
}

// Registers BM_Simd/kernel/variant for each variant: body(state, fn) runs
// the timed loop.
template <class Fn, class Body>
void Register(const char* kernel, std::span<const simd::Variant<Fn>> variants, Body body) {
    // Every variant is registered, runnable or not, so that one this machine lacks still appears
    // in the results with its reason.
    for (const simd::Variant<Fn>& v : variants) {
        const std::string name = std::string("BM_Simd/") + kernel + "/" + std::string(v.name);
        // The lambda runs long after Register has returned, so it captures its own copies of fn,
        // isa and body instead of referring to them here.
        const Fn fn = v.fn;
        const simd::Isa isa = v.isa;
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
            // The test must come before body: it keeps instructions the processor lacks from being
            // executed. The return is needed too, since SkipWithError only marks the run and does
            // not leave the function.
            if (const std::string_view reason = simd::Unavailable(isa); !reason.empty()) {
                state.SkipWithError(std::string(reason).c_str());
                return;
            }
            body(state, fn);
        });
    }
}

// One byte a pixel, so a store of this size takes 504 * 400 = 201,600 bytes.
constexpr int kWidth = 504, kHeight = 400;  // the picture's store
constexpr int kBits = 32768;                 // an error-counting block

// The registrations run while this constant is initialised, before main, so the benchmarks are in
// the library's list by the time it is asked to run them.
const bool kRegistered = [] {
    Register("Fade", raster::kernels::Fade(), [](benchmark::State& state, raster::kernels::FadeFn fade) {
        std::vector<std::uint8_t> store(kWidth * kHeight);
        // The cast keeps the product modulo 256: i = 7 gives 259, stored as 3. As 37 is odd, any
        // 256 neighbouring bytes hold each value once. The store is filled only here, so later
        // passes work on what earlier ones left.
        for (std::size_t i = 0; i < store.size(); ++i) store[i] = static_cast<std::uint8_t>(i * 37);
        for (auto _ : state) {
            fade(store.data(), kWidth * kHeight);
            benchmark::ClobberMemory();
        }
    });
    // A frame's worth of trace segments: 15 windows of 20, about 10 pixels
    // along x, each as steep as the eye's.
    Register("SetRun", raster::kernels::SetRun(), [](benchmark::State& state, raster::kernels::SetRunFn run) {
        std::vector<std::uint8_t> store(kWidth * kHeight);
        // Row 200, column 252, which is offset 101,052. Starting in the middle leaves room for
        // runs towards either end of the store.
        std::uint8_t* const middle = store.data() + kWidth * (kHeight / 2) + kWidth / 2;
        for (auto _ : state) {
            for (int i = 0; i < 300; ++i) {
                // Seven slopes in turn, from 3,000 at i % 7 = 0 to 123,000 at i % 7 = 6.
                const std::uint32_t step = 3000u + 20000u * (i % 7);
                // Lengths cycle from 10 to 39. Odd i passes 504, one row forward; even i passes
                // -504 as an unsigned number, 4,294,966,792, which is one row back in arithmetic
                // modulo 2^32.
                run(middle, 10 + i % 30, step, 1, i % 2 ? kWidth : static_cast<std::uint32_t>(-kWidth), 127);
            }
            benchmark::ClobberMemory();
        }
    });
    Register("RectSolidAligned", raster::kernels::RectSolidAligned(),
             [](benchmark::State& state, raster::kernels::RectSolidAlignedFn fill) {
                 std::vector<std::uint8_t> store(kWidth * kHeight);
                 // The table holds pointers into store, so store must stay alive and keep its size
                 // while rows is used. Building it here keeps its cost out of the timing.
                 const std::vector<std::uint8_t*> rows = raster::BuildRowTable(store.data(), kWidth, kHeight);
                 for (auto _ : state) {
                     // The corners lie inside the 504 by 400 store, and neither 2 nor 501 is a
                     // multiple of four.
                     fill(rows.data(), 2, 1, 501, 398, 10);
                     benchmark::ClobberMemory();
                 }
             });
    Register("TwistAndTemper", signal_model::kernels::TwistAndTemper(),
             [](benchmark::State& state, signal_model::kernels::TwistAndTemperFn twist) {
                 // 312 words of 64 bits are the state of the 64-bit Mersenne Twister. The fill is
                 // not zero because an all-zero state would only ever produce zeros.
                 std::vector<std::uint64_t> x(312, 0x9E3779B97F4A7C15ull), out(312);
                 for (auto _ : state) {
                     twist(x.data(), out.data());
                     benchmark::DoNotOptimize(out.data());
                 }
             });
    Register("PortableLogs", signal_model::kernels::PortableLogs(),
             [](benchmark::State& state, signal_model::kernels::PortableLogsFn logs) {
                 // The range starts at 0.01 to stay clear of zero, where the logarithm is not
                 // finite.
                 const std::vector<double> x = Doubles(64, 0.01, 1.0, 1);
                 std::vector<double> out(64);
                 for (auto _ : state) {
                     logs(x.data(), out.data(), 64);
                     benchmark::DoNotOptimize(out.data());
                 }
             });
    Register("ToSingle", signal_model::kernels::ToSingle(), [](benchmark::State& state, signal_model::kernels::ToSingleFn single) {
        const std::vector<double> x = Doubles(8000, -2.0, 2.0, 2);
        std::vector<float> out(8000);
        for (auto _ : state) {
            single(x.data(), 8000, out.data());
            benchmark::DoNotOptimize(out.data());
        }
    });
    // The equaliser of 15 taps over a waveform of 8,000 samples.
    Register("Correlate", signal_model::kernels::Correlate(),
             [](benchmark::State& state, signal_model::kernels::CorrelateFn correlate) {
                 const std::vector<double> taps = Doubles(15, -0.5, 1.0, 3);
                 // The 200 extra samples are margin: with the origin at 140, there are 140 before
                 // the first sample and 60 after the last of the 8,000, so taps reaching to either
                 // side of an output still read inside x.
                 const std::vector<double> x = Doubles(8000 + 200, -1.0, 1.0, 4);
                 std::vector<double> y(8000);
                 for (auto _ : state) {
                     correlate(taps.data(), 15, -10, x.data() + 140, 8000, y.data(), 1);
                     benchmark::DoNotOptimize(y.data());
                 }
             });
    // About 400 transitions of 800-sample responses over 8,192 outputs.
    auto sumTerms = [](benchmark::State& state, signal_model::kernels::SumTermsFn sum) {
        using signal_model::kernels::TransitionTerm;
        constexpr int kLength = 800, kOut = 8192, kTerms = 400, kPad = signal_model::kernels::kRowPad;
        const std::vector<double> row = [] {
            // The response sits between two runs of kRowPad zeros. The terms point past the first
            // run, at the first real sample, so a kernel may read up to kRowPad values beyond
            // either end and find zeros.
            std::vector<double> r(kLength + 2 * kPad, 0.0);
            const std::vector<double> v = Doubles(kLength, -1.0, 1.0, 5);
            std::copy(v.begin(), v.end(), r.begin() + kPad);
            return r;
        }();
        std::vector<TransitionTerm> terms;
        // The starts are spread evenly from -800 (t = 0) through -778 (t = 1) to 8,169 (t = 399),
        // about 22.5 outputs apart. Terms therefore overhang both ends of the 8,192 outputs, so
        // clipping is part of the work, and about 36 responses overlap at an output in between.
        for (int t = 0; t < kTerms; ++t)
            terms.push_back({t * (kOut + kLength) / kTerms - kLength, row.data() + kPad, row.data() + kPad, 0.75, -0.25});
        std::vector<double> out(kOut);
        for (auto _ : state) {
            sum(terms.data(), kTerms, kLength, nullptr, out.data(), kOut);
            benchmark::DoNotOptimize(out.data());
        }
    };
    Register("SumRows", signal_model::kernels::SumRows(), sumTerms);
    Register("SumBetween", signal_model::kernels::SumBetween(), sumTerms);
    Register("PhiloxBatch", detect::kernels::PhiloxBatch(),
             [](benchmark::State& state, detect::kernels::PhiloxBatchFn philox) {
                 std::vector<std::uint32_t> words(detect::WordStream::kBatch);
                 std::uint32_t first = 0;
                 for (auto _ : state) {
                     philox(1, 2, first, 3, 0, 1, words.data());
                     // Successive calls thus get different arguments. Being unsigned, first wraps
                     // round to 0 after 2^26 passes, which is well defined.
                     first += 64;
                     benchmark::DoNotOptimize(words.data());
                 }
             });
    Register("Rectangles", detect::kernels::Rectangles(),
             [](benchmark::State& state, detect::kernels::RectanglesFn rectangles) {
                 std::vector<std::uint32_t> words(detect::WordStream::kBatch);
                 std::mt19937 random(6);
                 for (std::uint32_t& w : words) w = random();
                 std::vector<double> out(words.size());
                 // As long as words, so there is room even if every word were to be listed.
                 std::vector<int> outside(words.size());
                 // Fetched before the loop, so that getting the tables is not part of the time.
                 const detect::ZigguratTables& z = detect::Ziggurat();
                 for (auto _ : state) {
                     benchmark::DoNotOptimize(rectangles(words.data(), static_cast<int>(words.size()), z, 0.3,
                                                         out.data(), outside.data()));
                 }
             });
    Register("IdealSamples", detect::kernels::IdealSamples(),
             [](benchmark::State& state, detect::kernels::IdealSamplesFn ideal) {
                 // The 8 extra symbols go in front: the kernel gets a.data() + 8 as instant 0 and
                 // can look back at earlier symbols without leaving the array.
                 const std::vector<std::int8_t> a = Nrz(kBits + 8, 7);
                 const std::vector<double> w = Doubles(kBits, -0.3, 0.3, 8);
                 std::vector<double> z(kBits);
                 for (auto _ : state)
                     benchmark::DoNotOptimize(ideal(a.data() + 8, 2, w.data(), kBits, 0, kBits, z.data()));
             });
    Register("SliceSamples", detect::kernels::SliceSamples(),
             [](benchmark::State& state, detect::kernels::SliceSamplesFn slice) {
                 const std::vector<std::int8_t> a = Nrz(kBits + 8, 9);
                 // These samples are drawn without regard to a, so the decisions made from them do
                 // not follow the data.
                 const std::vector<double> z = Doubles(kBits, -1.2, 1.2, 10);
                 for (auto _ : state) benchmark::DoNotOptimize(slice(2, a.data() + 8, z.data(), 0, kBits));
             });
    Register("Equalise", detect::kernels::Equalise(), [](benchmark::State& state, detect::kernels::EqualiseFn equalise) {
        const std::vector<double> taps = Doubles(15, -0.5, 1.0, 11);
        // 15 taps reach 7 samples to each side, hence 14 more inputs than outputs and the origin
        // at w.data() + 7. Output 0 needs w[0] to w[14], and output 32,767 needs w[32767] to
        // w[32781], the last element.
        const std::vector<double> w = Doubles(kBits + 14, -1.0, 1.0, 12);
        std::vector<double> out(kBits);
        for (auto _ : state) {
            equalise(taps.data(), 7, w.data() + 7, kBits, out.data());
            benchmark::DoNotOptimize(out.data());
        }
    });
    Register("Windows", detect::kernels::Windows(), [](benchmark::State& state, detect::kernels::WindowsFn windows) {
        const std::vector<std::int8_t> a = Nrz(kBits, 13);
        std::vector<std::uint8_t> window(kBits);
        for (auto _ : state) {
            windows(a.data(), 0, kBits, window.data());
            benchmark::DoNotOptimize(window.data());
        }
    });
    Register("NrzErrors", detect::kernels::NrzErrors(), [](benchmark::State& state, detect::kernels::NrzErrorsFn errors) {
        // Both calls use seed 17, so decided equals a throughout and the block timed is one
        // without errors.
        const std::vector<std::int8_t> a = Nrz(kBits, 17), decided = Nrz(kBits, 17);
        std::vector<std::int8_t> e(a.size());
        for (auto _ : state) benchmark::DoNotOptimize(errors(a.data(), decided.data(), e.data(), 0, kBits));
    });
    Register("ViterbiErrors", detect::kernels::ViterbiErrors(),
             [](benchmark::State& state, detect::kernels::ViterbiErrorsFn errors) {
                 std::vector<std::int8_t> e = Nrz(kBits + 8, 19);
                 // Only every seventh entry keeps its 1 or -1: entry 14 stays, entry 15 becomes 0.
                 // Errors are thus sparse but regular, about 4,700 in the array.
                 for (std::size_t i = 0; i < e.size(); ++i) e[i] = i % 7 == 0 ? e[i] : 0;
                 // Declared outside the loop and not reset between passes.
                 detect::DetectionCounts counts;
                 for (auto _ : state) {
                     errors(3, e.data(), 8, kBits, counts);
                     benchmark::DoNotOptimize(counts.bitErrors);
                 }
             });
    Register("RunViterbi", detect::kernels::RunViterbi(),
             [](benchmark::State& state, detect::kernels::RunViterbiFn run) {
                 constexpr int kLanes = detect::kViterbiLanes, kInstants = 4096;
                 std::vector<std::vector<double>> z;
                 std::vector<std::vector<std::int8_t>> decided(kLanes, std::vector<std::int8_t>(kInstants));
                 std::vector<const double*> from;
                 std::vector<std::int8_t*> out;
                 for (int lane = 0; lane < kLanes; ++lane) {
                     // Each lane has its own seed and so its own samples.
                     z.push_back(Doubles(kInstants, -1.2, 1.2, 14 + lane));
                     // This pointer stays valid when z grows later: reallocation moves the inner
                     // vectors, and a moved vector keeps its buffer. Copying them instead would
                     // leave from dangling.
                     from.push_back(z.back().data());
                     out.push_back(decided[lane].data());
                 }
                 for (auto _ : state) {
                     // A fresh state for each pass, so that every run starts at the beginning and
                     // covers all 4,096 instants instead of continuing from the one before.
                     detect::ViterbiLanes::State s;
                     s.end = kInstants;
                     run(s, 2, from.data(), kInstants, out.data());
                     benchmark::DoNotOptimize(out.data());
                 }
             });
    // A picture's row: mostly background, a trace here and there.
    Register("RowConverter", platform::RowConverters(),
             [](benchmark::State& state, platform::RowConverter convert) {
                 std::vector<QRgb> colours(256);
                 // Opaque colours: entry 1 is 0xFF010203. Only at i = 255 does the product pass 24
                 // bits (0x010100FD), and the OR then leaves the top byte at 0xFF.
                 for (std::uint32_t i = 0; i < 256; ++i) colours[i] = 0xFF000000u | i * 0x010203u;
                 const platform::PreparedPalette palette = platform::PreparePalette(colours.data());
                 std::vector<std::uint8_t> src(500 * kHeight, 0);
                 // Every 23rd pixel gets a value from 96 to 127: pixel 23 gets 119, pixel 46 gets
                 // 110. As 23 does not divide 500, the columns shift from row to row; row 1 has
                 // its first at column 6.
                 for (std::size_t i = 0; i < src.size(); i += 23) src[i] = static_cast<std::uint8_t>(96 + i % 32);
                 std::vector<QRgb> dst(500);
                 for (auto _ : state) {
                     // Rows here are 500 bytes apart, not kWidth. All 400 are written to the same
                     // dst, so only the source moves through memory.
                     for (int row = 0; row < kHeight; ++row) convert(src.data() + 500 * row, dst.data(), palette, 500);
                     benchmark::DoNotOptimize(dst.data());
                 }
             });
    return true;
}();

} // namespace
