// The eye picture as an image, and the window's saves: one picture for the
// window's Save picture and Copy picture and for pr4eye-snapshot, encoded by
// platform::EncodePng, so that the same picture gives the same bytes
// wherever it is written.
#pragma once

#include "display/DisplayPalette.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <string>

namespace gui {

// A picture store (kPictureHeight rows of kPictureRowBytes, bottom row first)
// as a palettised image, top row first, through a PaletteData image.
QImage PictureImage(const std::uint8_t* store, const display::PaletteBytes& palette);

// Writes bytes to path through the programs' output writer: the file is
// replaced whole or not at all, a device is written in place, and every
// write is checked. Returns an empty string, or why it failed.
QString WriteWholeFile(const QString& path, const std::string& bytes);

} // namespace gui
