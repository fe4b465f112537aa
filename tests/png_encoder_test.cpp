// The one PNG encoder: each kind of image the programs write (the palettised
// eye picture, the 16-bit counts with their text, the plot in RGB) reads back
// as the same image, and one it cannot encode is an error, never empty bytes.
#include "platform/Exception.h"
#include "platform/PngEncoder.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QList>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace {

struct ImageCase {
    const char* name;
    std::function<QImage()> make;
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

QImage Palettised() {
    QImage image(37, 11, QImage::Format_Indexed8);
    QList<QRgb> colours(256);
    for (int i = 0; i < 256; ++i) colours[i] = qRgb(i, 255 - i, (7 * i) & 255);
    image.setColorTable(colours);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.scanLine(y)[x] = static_cast<uchar>(x * 7 + y * 13);
    image.setDotsPerMeterX(3937);
    image.setDotsPerMeterY(3937);
    return image;
}

QImage Counts() {
    QImage image(19, 7, QImage::Format_Grayscale16);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<std::uint16_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) line[x] = static_cast<std::uint16_t>(x * 3449 + y * 257);
    }
    image.setText("LargestCount", "123456789");
    return image;
}

QImage Rgb() {
    QImage image(23, 9, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 11, y * 29, (x ^ y) * 5));
    return image;
}

class PngEncoder : public ::testing::TestWithParam<ImageCase> {};

TEST_P(PngEncoder, ReadsBackAsTheSameImage) {
    const QImage image = GetParam().make();
    const std::string png = platform::EncodePng(image);
    ASSERT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"));
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(QByteArray(png.data(), static_cast<qsizetype>(png.size())), "PNG"));
    EXPECT_EQ(decoded.convertToFormat(image.format(), image.colorTable()), image);
    EXPECT_EQ(decoded.dotsPerMeterX(), image.dotsPerMeterX());
    for (const QString& key : image.textKeys()) EXPECT_EQ(decoded.text(key), image.text(key)) << key.toStdString();
    // The same image gives the same bytes, as the window and the tools rely on.
    EXPECT_EQ(platform::EncodePng(image), png);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PngEncoder,
                         ::testing::Values(ImageCase{"Palettised", Palettised}, ImageCase{"Counts", Counts},
                                           ImageCase{"Rgb", Rgb}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngEncoderFailure, AnImageItCannotEncodeIsAnError) {
    EXPECT_THROW(platform::EncodePng(QImage()), platform::Exception);
}

} // namespace
