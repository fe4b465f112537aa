// The eye picture as an image file: one encoder for the window's Save
// picture and Copy picture and for pr4eye-snapshot, so that the same picture
// gives the same bytes wherever it is written.
#pragma once

#include "display/DisplayPalette.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <string>

// A picture store (kPictureHeight rows of kPictureRowBytes, bottom row first)
// as a palettised image, top row first, through a PaletteData image.
QImage PictureImage(const std::uint8_t* store, const PaletteBytes& palette);

// The image as PNG. Throws std::runtime_error when Qt cannot encode it.
std::string EncodePng(const QImage& image);

// Writes bytes to path whole or not at all: the file is replaced only once
// every byte is written. Returns an empty string, or what went wrong.
QString WriteWholeFile(const QString& path, const std::string& bytes);
