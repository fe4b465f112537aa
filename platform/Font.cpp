// Font descriptions to Qt fonts and back.
#include "platform/Font.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Windows faces that programs ask for, mapped to faces with the same metrics
// where Debian has them; Qt falls back to the default sans-serif after these.
void InstallSubstitutions() {
    // The static's initialiser runs on the first call alone, so creating more fonts does not touch
    // Qt's substitution table again.
    static const bool installed = [] {
        QFont::insertSubstitutions("MS Sans Serif", QStringList{"Microsoft Sans Serif", "Arial", "Liberation Sans"});
        QFont::insertSubstitutions("Arial", QStringList{"Liberation Sans"});
        return true;
    }();
    (void)installed;
}

// The high four bits carry the family and the mask drops the low four: 0x22 becomes 0x20 and gives
// SansSerif, as do 0 and unlisted families.
QFont::StyleHint HintForPitchAndFamily(std::uint8_t pitchAndFamily) {
    switch (pitchAndFamily & 0xF0) {
    case 0x10: return QFont::Serif;       // roman
    case 0x20: return QFont::SansSerif;   // swiss
    case 0x30: return QFont::TypeWriter;  // modern
    case 0x40: return QFont::Cursive;     // script
    case 0x50: return QFont::Decorative;  // decorative
    default: return QFont::SansSerif;
    }
}

} // namespace

FontObject::FontObject(const LogFont& description) : description_(description) {
    InstallSubstitutions();
    // One byte longer than the field and zeroed, so a name filling all 32 bytes still ends in a
    // zero.
    char face[kFaceNameSize + 1] = {};
    std::memcpy(face, description.lfFaceName, kFaceNameSize);
    // An empty name keeps the family of Qt's default font.
    if (face[0] != '\0') font_.setFamily(QString::fromLatin1(face));
    QFont::StyleStrategy strategy = QFont::PreferDefault;
    if (description.lfOutPrecision == kOutTrueTypeOnly) strategy = QFont::PreferOutline;
    // Added to the strategy chosen above rather than replacing it, so a font can be both
    // outline-only and not antialiased.
    if (description.lfQuality == kNonAntialiasedQuality)
        strategy = static_cast<QFont::StyleStrategy>(strategy | QFont::NoAntialias);
    font_.setStyleHint(HintForPitchAndFamily(description.lfPitchAndFamily), strategy);
    // Zero keeps Qt's default size; the sign is dropped because setPixelSize needs a positive
    // number.
    if (description.lfHeight != 0) font_.setPixelSize(std::abs(description.lfHeight));
    // Zero keeps the default weight, and others are held to the 1 to 1000 that QFont accepts.
    if (description.lfWeight != 0) font_.setWeight(static_cast<QFont::Weight>(std::clamp(description.lfWeight, 1, 1000)));
    font_.setItalic(description.lfItalic != 0);
    font_.setUnderline(description.lfUnderline != 0);
    font_.setStrikeOut(description.lfStrikeOut != 0);
}

int GetFontDescription(const FontObject* font, int size, void* buffer) {
    if (!font || !buffer || size <= 0) return 0;
    // A short buffer gets the leading bytes of the record; a size above 60 still copies 60.
    const int n = std::min<int>(size, sizeof(LogFont));
    std::memcpy(buffer, &font->Description(), static_cast<std::size_t>(n));
    return n;
}

FontHandle CreateFontFromDescription(const LogFont& description) { return std::make_unique<FontObject>(description); }

LogFont DescriptionOf(const QFont& font) {
    LogFont d{};
    // pixelSize() is -1 for a font sized in points, which is then converted at 96 dpi: 9 pt gives
    // 12 pixels, stored as -12.
    d.lfHeight = font.pixelSize() > 0 ? -font.pixelSize() : -qRound(font.pointSizeF() * 96.0 / 72.0);
    d.lfWeight = font.weight();
    d.lfItalic = font.italic();
    d.lfUnderline = font.underline();
    d.lfStrikeOut = font.strikeOut();
    d.lfCharSet = kDefaultCharset;
    if (font.styleStrategy() & QFont::PreferOutline) d.lfOutPrecision = kOutTrueTypeOnly;
    if (font.styleStrategy() & QFont::NoAntialias) d.lfQuality = kNonAntialiasedQuality;
    // Cut to 31 bytes, so the last byte of the zeroed field still ends the name.
    const QByteArray face = font.family().toLatin1().left(kFaceNameSize - 1);
    std::memcpy(d.lfFaceName, face.constData(), static_cast<std::size_t>(face.size()));
    return d;
}

// Starts with a real font because QtFont() and AngleDegrees() dereference the handle unchecked.
CanvasFont::CanvasFont() { Assign(QFont()); }

void CanvasFont::Assign(const QFont& font) { SetHandle(CreateFontFromDescription(DescriptionOf(font))); }

void CanvasFont::SetHandle(FontHandle handle) {
    // A null handle is ignored and the current font stays, which keeps handle_ set.
    if (handle) handle_ = std::move(handle);
}

} // namespace platform
