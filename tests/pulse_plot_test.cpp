// The pulse's plot: a PNG of the size asked for with the estimate drawn in
// it. Its text comes from the machine's fonts, so its bytes are not checked.
#include "capture/PulseEstimate.h"
#include "platform/PngEncoder.h"
#include "plot/PulsePlot.h"
#include "testkit/SyntheticCapture.h"

#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

namespace {

capture::PulseEstimate Estimate(double asymmetry) {
    CaptureRecipe r;
    r.pulse = CapturePulse::Lorentzian;
    r.density = 2.5;
    r.asymmetry = asymmetry;
    r.bits = 4000;
    r.samplesPerBit = capture::kPulseStepsPerBit;
    r.phase = -0.5;
    const SyntheticCapture c = MakeCapture(r);
    std::vector<std::int8_t> nrz;
    for (std::uint8_t v : c.nrz) nrz.push_back(v ? 1 : -1);
    return capture::EstimatePulse(c.samples, nrz);
}

// Pixels of exactly this colour: the estimated pulse's curve.
int CountColour(const QImage& image, QRgb colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += image.pixel(x, y) == colour;
    return count;
}

TEST(PulsePlot, WritesAPngOfTheSizeAskedFor) {
    const capture::PulseEstimate pulse = Estimate(0.07);
    for (const QSize size : {plot::kPulsePlotSize, QSize(640, 400)}) {
        const std::string png = platform::EncodePng(plot::RenderPulse(pulse, size));
        QImage decoded;
        ASSERT_TRUE(decoded.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG"));
        EXPECT_EQ(decoded.size(), size);
        EXPECT_GT(CountColour(decoded, qRgb(31, 119, 180)), size.width() / 4) << "no estimated pulse drawn";
    }
}

} // namespace
