// Pixel conventions shared by every effect.
//
// A pixel is a 32-bit TAlphaColor (A in the high byte, then R, G, B), stored little-endian, so in
// memory it reads B, G, R, A. QImage::Format_ARGB32_Premultiplied is exactly that layout with
// premultiplied alpha, Format_ARGB32 the straight-alpha one. A QImage of either format is our pixel
// array: 32-bit rows have no padding, so pixel (x, y) is element y * width + x of bits().
#pragma once

#include <QImage>

#include <cmath>
#include <cstdint>
#include <vector>

namespace pictavo {

using TAlphaColor = std::uint32_t;

struct TAlphaColorRec {
    std::uint8_t B, G, R, A;
};
static_assert(sizeof(TAlphaColorRec) == 4);

constexpr QImage::Format kPremultiplied = QImage::Format_ARGB32_Premultiplied;
constexpr QImage::Format kStraight = QImage::Format_ARGB32;

inline std::uint8_t alphaOf(TAlphaColor c) {
    return std::uint8_t(c >> 24);
}
inline std::uint8_t redOf(TAlphaColor c) {
    return std::uint8_t(c >> 16);
}
inline std::uint8_t greenOf(TAlphaColor c) {
    return std::uint8_t(c >> 8);
}
inline std::uint8_t blueOf(TAlphaColor c) {
    return std::uint8_t(c);
}
inline TAlphaColor makeColor(unsigned a, unsigned r, unsigned g, unsigned b) {
    return (TAlphaColor(a) << 24) | (TAlphaColor(r) << 16) | (TAlphaColor(g) << 8) | TAlphaColor(b);
}

// Lo wins when Lo > Hi: the low bound is tested first.
inline float ClampSingle(float value, float lo, float hi) {
    if (lo > value) return lo;
    if (value > hi) return hi;
    return value;
}

inline std::uint8_t ClampByte(int value) {
    if (value < 0) return 0;
    if (value > 255) return 255;
    return std::uint8_t(value);
}

inline int clampInt(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// round(): nearest integer, halves to the even neighbour, for every x whose result fits an int.
// Adding and removing 1.5 x 2^52 leaves no fraction bits, so the default rounding mode (to
// nearest, ties to even) does the rounding, without the library call std::nearbyint is on
// baseline x86-64. Exact for |x| < 2^51, which covers every int; outside the int range (and for
// NaN) the result is as undefined as any double-to-int conversion there.
inline int roundHalfEven(double x) {
    constexpr double kShift = 6755399441055744.0;
    return int((x + kShift) - kShift);
}

// A blank working surface: premultiplied BGRA, every pixel 0. Null only when allocation fails.
QImage makeSurface(int width, int height);

// The image in the requested layout (a shallow copy when it already has it).
QImage toPremultiplied(const QImage& image);
QImage toStraight(const QImage& image);

// Converts a premultiplied image to straight alpha in place (and back), over the cores. Opaque
// and fully transparent pixels stay as they are; the format tag changes with the bytes.
void unpremultiplyInPlace(QImage& image);
void premultiplyInPlace(QImage& image);

// One pointer per row of a 32-bit image, for the neighbour reads of the effects.
// The image must stay alive and must not detach while the table is used.
std::vector<TAlphaColor*> rowTable(QImage& image);
std::vector<const TAlphaColor*> rowTable(const QImage& image);

// Principal-axis angle of the alpha mass in radians (-pi/2 .. pi/2), measured from +x towards +y
// with y pointing down; 0 for a null or fully transparent image.
float BrushOrientation(const QImage& image);

// The same over the pixels whose alpha is at least `minAlpha` only, and 0 unless their alpha adds
// up to `minMass` or more (BrushOrientation is brushAxisAngle(image, 1, 0)).
float brushAxisAngle(const QImage& image, int minAlpha, double minMass);

} // namespace pictavo
