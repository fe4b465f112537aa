// The one PNG encoder: every picture the programs write or copy (the eye
// picture, the counts, the error-rate plot) goes through it, so that the same
// image gives the same bytes wherever it is written.
#pragma once

#include <QImage>

#include <string>

namespace platform {

// The image as PNG bytes, in memory, so that a file is written, and its
// errors seen, by the output writer alone. Qt's default compression; the
// image's own resolution and texts go in as they are. Throws
// platform::Exception when Qt cannot encode it (a null image, say).
std::string EncodePng(const QImage& image);

} // namespace platform
