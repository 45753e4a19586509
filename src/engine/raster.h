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

namespace pictavo {

// The three samplings used when an image is drawn.
//  Low:    nearest neighbour.
//  Medium: bilinear; when the image is shrunk by more than 2x it samples the nearest level of a
//          pyramid of box-halved copies.
//  High:   bicubic Mitchell-Netravali with B = C = 1/3, results clamped to valid premultiplied values.
enum class Sampling { Low, Medium, High };

// What a filter reads outside the image: the nearest edge pixel, or transparent black.
enum class TileMode { Clamp, Decal };

// Blend modes of our canvas. The separable ones map to QPainter's composition modes; Color is
// the non-separable mode (hue and saturation of the source, luminosity of the backdrop).
enum class BlendMode { SrcOver, Src, Clear, SrcIn, DstIn, SrcATop, Multiply, Screen, Overlay, Darken, Lighten, Plus, Color };

QPainter::CompositionMode toCompositionMode(BlendMode mode); // not defined for Color

// Draws `src` into `dst` through `srcToDst` (maps source pixel coordinates to destination
// coordinates). A destination pixel is covered when its centre maps inside the source rectangle
// (no edge anti-aliasing, as a plain image draw); its colour is sampled at the mapped point with
// clamped edges, multiplied by `opacity` and composited with `mode`.
void drawImage(QImage& dst, const QImage& src, const QTransform& srcToDst, Sampling sampling,
               float opacity = 1.0f, BlendMode mode = BlendMode::SrcOver);

// Draws the `srcRect` part of `src` stretched onto `dstRect`; sampling never reads outside srcRect
// (strict constraint).
void drawImageRect(QImage& dst, const QImage& src, const QRectF& srcRect, const QRectF& dstRect,
                   Sampling sampling, float opacity = 1.0f, BlendMode mode = BlendMode::SrcOver);

// Gaussian blur; the cost per pixel does not grow with sigma (box passes for large sigmas, an
// exact kernel for small ones). Sigma 0 on an axis leaves that axis as it is.
QImage gaussianBlur(const QImage& src, float sigmaX, float sigmaY, TileMode tile = TileMode::Decal);

// A drop shadow filter: the source's alpha, blurred, tinted with `color` and offset by (dx, dy),
// under the source (or alone when `shadowOnly`). Same size as the source.
QImage dropShadow(const QImage& src, float dx, float dy, float sigmaX, float sigmaY, QColor color,
                  bool shadowOnly = false);

// A 4 x 5 colour matrix applied to straight (unpremultiplied) RGBA in 0..255 units: row i gives
// channel i (R, G, B, A) as m[5i] R + m[5i+1] G + m[5i+2] B + m[5i+3] A + m[5i+4]. In place.
using ColorMatrix = std::array<float, 20>;
constexpr ColorMatrix kIdentityColorMatrix{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
void applyColorMatrix(QImage& image, const ColorMatrix& m);

// The colour filter "blend colour C in mode M": every pixel becomes C composited over it with
// `mode` as the source. SrcIn gives C with the pixel's alpha (a tinted stamp). In place.
void applyBlendColor(QImage& image, QColor color, BlendMode mode);

// 3 x 3 convolution: out = gain * sum(k[i] * in[x + i%3 - offset.x, y + i/3 - offset.y]) + bias * 255,
// on premultiplied values; with `convolveAlpha` false the alpha is kept and the colour is
// convolved on straight values. Results are clamped.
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
