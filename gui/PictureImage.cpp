// The eye picture as a palettised image and as PNG bytes.
#include "gui/PictureImage.h"

#include "display/EyeGeometry.h"

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QSaveFile>

#include <cstring>
#include <stdexcept>

namespace {

// 100 dots per inch, in dots per metre, the PNG's pHYs. Qt would take the
// screen's resolution when a GUI application runs and 100 dpi when none
// does: fixed here, so that the window and the tool write the same bytes.
constexpr int kDotsPerMetre = 3937;

} // namespace

QImage PictureImage(const std::uint8_t* store, const PaletteBytes& paletteData) {
    QImage image(kPictureWidth, kPictureHeight, QImage::Format_Indexed8);
    image.setDotsPerMeterX(kDotsPerMetre);
    image.setDotsPerMeterY(kDotsPerMetre);
    QList<QRgb> colours(kPaletteEntries);
    for (int i = 0; i < kPaletteEntries; ++i)
        colours[i] = qRgb(paletteData[4 * i], paletteData[4 * i + 1], paletteData[4 * i + 2]);
    image.setColorTable(colours);
    // Store row 0 is the bottom of the picture; image row 0 is the top.
    for (std::uint32_t y = 0; y < kPictureHeight; ++y)
        std::memcpy(image.scanLine(static_cast<int>(y)), store + (kPictureHeight - 1 - y) * kPictureRowBytes,
                    kPictureWidth);
    return image;
}

// Encoded in memory, so that a file is written, and its errors seen, by
// whoever writes it.
std::string EncodePng(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw std::runtime_error("cannot encode the picture as PNG");
    return bytes.toStdString();
}

QString WriteWholeFile(const QString& path, const std::string& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
        return file.errorString();
    if (!file.commit()) return file.errorString();
    return {};
}
