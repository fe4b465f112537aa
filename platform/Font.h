// Fonts as the program's canvases see them: a 60-byte font description, the
// fonts created from it, and a canvas font that owns the font handed to it.
#pragma once

#include <QFont>

#include <cstdint>
#include <memory>

namespace platform {

inline constexpr int kFaceNameSize = 32;
// lfOutPrecision value asking for outline (TrueType) fonts only.
inline constexpr std::uint8_t kOutTrueTypeOnly = 7;
inline constexpr std::int32_t kWeightNormal = 400;
inline constexpr std::uint8_t kDefaultCharset = 1;
inline constexpr std::uint8_t kNonAntialiasedQuality = 3;

// A font description. Heights are in pixels: negative for the character
// height, positive for the cell height. Escapement and orientation are in
// tenths of a degree, counter-clockwise. The layout is fixed: 60 bytes.
struct LogFont {
    std::int32_t lfHeight;
    std::int32_t lfWidth;
    std::int32_t lfEscapement;
    std::int32_t lfOrientation;
    std::int32_t lfWeight;
    std::uint8_t lfItalic;
    std::uint8_t lfUnderline;
    std::uint8_t lfStrikeOut;
    std::uint8_t lfCharSet;
    std::uint8_t lfOutPrecision;
    std::uint8_t lfClipPrecision;
    std::uint8_t lfQuality;
    std::uint8_t lfPitchAndFamily;
    char lfFaceName[kFaceNameSize];
};
static_assert(sizeof(LogFont) == 60, "the record layout is fixed");

// A created font: its description as given, and the Qt font realising it.
class FontObject {
public:
    explicit FontObject(const LogFont& description);
    const LogFont& Description() const { return description_; }
    const QFont& QtFont() const { return font_; }
    // Text direction in degrees, counter-clockwise, from lfEscapement.
    double AngleDegrees() const { return description_.lfEscapement / 10.0; }

private:
    LogFont description_;
    QFont font_;
};

using FontHandle = std::unique_ptr<FontObject>;

// Copies up to size bytes of the font's description into buffer; returns the
// bytes copied, 0 when there is no font.
int GetFontDescription(const FontObject* font, int size, void* buffer);
// Creates a font from a description.
FontHandle CreateFontFromDescription(const LogFont& description);
// The description of a Qt font, upright, at its pixel size.
LogFont DescriptionOf(const QFont& font);

// A canvas's font. It owns its current font and releases it when it takes
// another or is destroyed.
class CanvasFont {
public:
    CanvasFont();
    // Replaces the font with one made from a Qt font's description.
    void Assign(const QFont& font);
    const FontObject* Handle() const { return handle_.get(); }
    // Takes over handle and releases the font held before.
    void SetHandle(FontHandle handle);
    const QFont& QtFont() const { return handle_->QtFont(); }
    double AngleDegrees() const { return handle_->AngleDegrees(); }

private:
    FontHandle handle_;
};

} // namespace platform
