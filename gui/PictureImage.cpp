// The eye picture as a palettised image, and the window's whole-file saves.
#include "gui/PictureImage.h"

#include "display/EyeGeometry.h"
#include "output/OutputFile.h"

#include <QFile>
#include <QList>

#include <cstring>
#include <exception>

namespace gui {

namespace {

// 100 dots per inch, in dots per metre, the PNG's pHYs. Qt would take the
// screen's resolution when a GUI application runs and 100 dpi when none
// does: fixed here, so that the window and the tool write the same bytes.
constexpr int kDotsPerMetre = 3937;

} // namespace

QImage PictureImage(const std::uint8_t* store, const display::PaletteBytes& paletteData) {
    QImage image(display::kPictureWidth, display::kPictureHeight, QImage::Format_Indexed8);
    image.setDotsPerMeterX(kDotsPerMetre);
    image.setDotsPerMeterY(kDotsPerMetre);
    QList<QRgb> colours(display::kPaletteEntries);
    for (int i = 0; i < display::kPaletteEntries; ++i)
        colours[i] = qRgb(paletteData[4 * i], paletteData[4 * i + 1], paletteData[4 * i + 2]);
    image.setColorTable(colours);
    // Store row 0 is the bottom of the picture; image row 0 is the top.
    for (std::uint32_t y = 0; y < display::kPictureHeight; ++y)
        std::memcpy(image.scanLine(static_cast<int>(y)), store + (display::kPictureHeight - 1 - y) * display::kPictureRowBytes,
                    display::kPictureWidth);
    return image;
}

QString WriteWholeFile(const QString& path, const std::string& bytes) {
    try {
        // The file dialog's name as the file system's bytes, as QFile would open it.
        output::WriteOutputFile(QFile::encodeName(path).toStdString(), bytes);
    } catch (const output::OutputError& e) {
        // The caller's message names the file already.
        return QString::fromLocal8Bit(e.Reason());
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    }
    return {};
}

} // namespace gui
