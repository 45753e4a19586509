// The raster module: the drawing operations QPainter does not give us, on premultiplied
// BGRA images (QImage::Format_ARGB32_Premultiplied). Every function here is pure apart from the
// image it is told to write, and may be called from several threads at once.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QTransform>

#include <array>
#include <cstdint>

namespace pictavo {

// The three samplings used when an image is drawn.
//  Low:    nearest neighbour (of the nearest pyramid level when shrunk by more than 2x).
//  Medium: bilinear; when the image is shrunk by more than 2x it samples the nearest level of a
//          pyramid of box-halved copies.
//  High:   bicubic Mitchell-Netravali with B = C = 1/3, results clamped to valid premultiplied values.
enum class Sampling { Low, Medium, High };

// Mitchell-Netravali's cubic with B = C = 1/3 (the kernel of High) at distance x, in pixels:
// 8/9 at 0, 1/18 at 1, 0 from 2 on.
double mitchellKernel(double x);

// The kernel's four taps for the 256 phases t = p / 256 of a sample point between two pixels:
// w[p][i] is mitchellKernel(t + 1 - i) (pixels at -1, 0, 1, 2 around it) in Q14, rounded, with
// the largest tap taking the rounding remainder so that each phase sums to exactly 1 << 14 and
// flat areas stay flat.
struct MitchellWeightsQ14 {
    static constexpr int kPhases = 256;
    static constexpr int kOne = 1 << 14;
    std::int32_t w[kPhases][4];
};
const MitchellWeightsQ14& mitchellWeightsQ14();

// What a filter reads outside the image: the nearest edge pixel, or transparent black.
enum class TileMode { Clamp, Decal };

// Blend modes of our canvas. The separable ones map to QPainter's composition modes; Color is
// the non-separable mode (hue and saturation of the source, luminosity of the backdrop).
// Modulate (source x destination in every channel, alpha included) has no QPainter mode either; it
// is used by colour filters ("blend colour C in modulate mode").
enum class BlendMode {
    SrcOver,
    Src,
    Clear,
    SrcIn,
    DstIn,
    SrcATop,
    Multiply,
    Screen,
    Overlay,
    Darken,
    Lighten,
    Plus,
    Color,
    Modulate
};

// QPainter's mode for a separable blend mode. Color and Modulate have none and give SourceOver:
// draw those through the functions below.
QPainter::CompositionMode toCompositionMode(BlendMode mode);

// A premultiplied pixel value of a QColor (channels rounded to 8 bits).
std::uint32_t premultipliedColor(QColor color);

// Draws `src` into `dst` through `srcToDst` (maps source pixel coordinates to destination
// coordinates). A destination pixel is covered when its centre maps inside the source rectangle
// (no edge anti-aliasing, as a plain image draw); its colour is sampled at the mapped point with
// clamped edges, multiplied by `opacity` and composited with `mode`.
//
// Integer translations draw as plain row copies or blends with every sampling, so drawing an image at
// (0, 0) reproduces it exactly even with High (Mitchell's cubic would otherwise soften it slightly).
// Medium (and Low, whose nearest sampling also reads the nearest pyramid level) picks the level
// k = round(log2(s)) when the shrink s (the longer of the inverse transform's two axis steps, in
// source pixels per destination pixel) exceeds 2; the pyramid of an
// image is cached per thread while the image is unchanged, so thousands of shrunk stamps cost one.
// "Unchanged" means an unchanged QImage::cacheKey(): writing through bits(), scanLine(), fill() or a
// newly begun QPainter changes it, but pixels written through a pointer kept from before, or by a
// QPainter left open across draws, are not noticed: draw a copy of such an image.
void drawImage(QImage& dst, const QImage& src, const QTransform& srcToDst, Sampling sampling,
               float opacity = 1.0f, BlendMode mode = BlendMode::SrcOver);

// Draws the `srcRect` part of `src` stretched onto `dstRect`; sampling never reads outside srcRect
// (strict constraint).
void drawImageRect(QImage& dst, const QImage& src, const QRectF& srcRect, const QRectF& dstRect,
                   Sampling sampling, float opacity = 1.0f, BlendMode mode = BlendMode::SrcOver);

class ColorFilter;

// The same draws with a colour filter applied to every sampled colour after the opacity has scaled
// it and before blending (in the order of a paint's alpha and colour filter).
void drawImage(QImage& dst, const QImage& src, const QTransform& srcToDst, Sampling sampling,
               const ColorFilter& filter, float opacity = 1.0f, BlendMode mode = BlendMode::SrcOver);
void drawImageRect(QImage& dst, const QImage& src, const QRectF& srcRect, const QRectF& dstRect,
                   Sampling sampling, const ColorFilter& filter, float opacity = 1.0f,
                   BlendMode mode = BlendMode::SrcOver);

// The `srcRect` part of `src` drawn through `srcToDst` (source pixel coordinates to destination
// ones): coverage and sampling as drawImage, reading only inside srcRect. drawImageRect is this
// with the transform that maps srcRect onto dstRect.
void drawImagePart(QImage& dst, const QImage& src, const QRectF& srcRect, const QTransform& srcToDst,
                   Sampling sampling, const ColorFilter& filter, float opacity = 1.0f,
                   BlendMode mode = BlendMode::SrcOver);

// Gaussian blur; the cost per pixel does not grow with sigma (box passes for large sigmas, an
// exact kernel for small ones). Sigma 0 on an axis leaves that axis as it is.
QImage gaussianBlur(const QImage& src, float sigmaX, float sigmaY, TileMode tile = TileMode::Decal);
// The same blur written into `dst`, which must have `src`'s size and be premultiplied; no picture
// is allocated (unless `dst` shares `src`'s pixels, when it detaches first), so a caller that owns
// a full-size picture already saves one. Returns false, leaving `dst` as it was, when `src` is null
// or `dst` does not fit.
bool gaussianBlurInto(const QImage& src, QImage& dst, float sigmaX, float sigmaY,
                      TileMode tile = TileMode::Decal);

// A drop shadow filter: the source's alpha, blurred, tinted with `color` and offset by (dx, dy),
// under the source (or alone when `shadowOnly`). Same size as the source.
QImage dropShadow(const QImage& src, float dx, float dy, float sigmaX, float sigmaY, QColor color,
                  bool shadowOnly = false);

// A 4 x 5 colour matrix applied to straight (unpremultiplied) RGBA in 0..255 units: row i gives
// channel i (R, G, B, A) as m[5i] R + m[5i+1] G + m[5i+2] B + m[5i+3] A + m[5i+4]. In place.
using ColorMatrix = std::array<float, 20>;
constexpr ColorMatrix kIdentityColorMatrix{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
void applyColorMatrix(QImage& image, const ColorMatrix& m);

// A matrix whose offsets (the fifth column) are in the normalised 0 .. 1 colour range, as colour
// matrices are usually written, converted to the 0 .. 255 units above.
ColorMatrix colorMatrixFromNormalized(const ColorMatrix& normalized);

// The colour filter "blend colour C in mode M": every pixel becomes C composited over it with
// `mode` as the source. SrcIn gives C with the pixel's alpha (a tinted stamp). In place.
void applyBlendColor(QImage& image, QColor color, BlendMode mode);

// A colour filter as a value: none, a colour matrix (units as in applyColorMatrix) or a blend
// colour (as in applyBlendColor). Works on premultiplied pixels.
class ColorFilter {
public:
    ColorFilter() = default; // no filter
    static ColorFilter matrix(const ColorMatrix& m);
    static ColorFilter blend(QColor color, BlendMode mode);

    bool isNull() const { return kind_ == Kind::None; }
    // The tint of a "blend colour C in source-in mode" filter (premultiplied C), for fast paths.
    bool isSrcInTint() const { return kind_ == Kind::Blend && mode_ == BlendMode::SrcIn; }
    std::uint32_t tintColor() const { return color_; }
    std::uint32_t apply(std::uint32_t premultiplied) const;
    void apply(std::uint32_t* pixels, int count) const; // in place
    void apply(QImage& image) const;                    // in place, converted to premultiplied first

private:
    enum class Kind { None, Matrix, Blend };
    Kind kind_ = Kind::None;
    ColorMatrix matrix_{};
    std::uint32_t color_ = 0; // premultiplied
    BlendMode mode_ = BlendMode::SrcOver;
};

// 3 x 3 convolution: out = gain * sum(k[i] * in[x + i%3 - offset.x, y + i/3 - offset.y]) + bias * 255,
// on premultiplied values; with `convolveAlpha` false the alpha is kept and the colour is
// convolved on straight values. Results are clamped. An offset outside the kernel (0 .. 2) is
// brought back to its nearest edge.
QImage convolve3x3(const QImage& src, const std::array<float, 9>& kernel, float gain, float bias,
                   QPoint kernelOffset = QPoint(1, 1), TileMode tile = TileMode::Clamp,
                   bool convolveAlpha = true);

// Non-separable "color" blend of `src` onto `dst` at `topLeft`: hue and saturation of the source,
// luminosity of the backdrop, composited source-over with `opacity`.
void blendColorMode(QImage& dst, const QImage& src, QPoint topLeft = QPoint(0, 0), float opacity = 1.0f);

// Nine-patch: corners unscaled, edges stretched along one axis, `center` stretched both ways.
void drawNinePatch(QImage& dst, const QImage& src, const QRect& center, const QRectF& dstRect,
                   Sampling sampling = Sampling::Medium);

// A layer: draw into a transparent scratch image of the destination's bounds, then composite it
// back with a blend mode and opacity when `restore` is called (or on destruction).
class Layer {
public:
    Layer(QImage& dst, BlendMode mode = BlendMode::SrcOver, float opacity = 1.0f);
    ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    QImage& image() { return layer_; }
    void restore();

private:
    QImage& dst_;
    QImage layer_;
    BlendMode mode_;
    float opacity_;
    bool restored_ = false;
};

} // namespace pictavo
