// PNG through Qt's image writer into a buffer.
#include "platform/PngEncoder.h"

#include "platform/Exception.h"

#include <QBuffer>
#include <QByteArray>

namespace platform {

std::string EncodePng(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw Exception("cannot encode the picture as PNG");
    return bytes.toStdString();
}

} // namespace platform
