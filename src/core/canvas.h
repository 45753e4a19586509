// A small drawing canvas over a QImage, with a Paint that carries what a draw call needs.
//
// Shapes (paths, lines, circles, rectangles) go through QPainter: anti-aliasing as the paint says,
// separable blend modes as QPainter composition modes. Images go through the raster module under
// the current transform, so the three samplings are the real ones (Mitchell cubic for High), and the
// Color and Modulate modes, colour filters and image filters are ours too. One Canvas belongs to one
// thread; any number of canvases may work on different images at once.
#pragma once

#include "core/raster.h"

#include <QBrush>
#include <QImage>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace pictavo {

// An image filter: the rendered pixels of one draw (or of a layer), device-sized and premultiplied,
// in; the filtered pixels, same size, out. Parameters are in device pixels.
using ImageFilter = std::function<QImage(const QImage&)>;

ImageFilter blurImageFilter(float sigmaX, float sigmaY, TileMode tile = TileMode::Decal);
ImageFilter dropShadowImageFilter(float dx, float dy, float sigmaX, float sigmaY, QColor color,
                                  bool shadowOnly = false);
ImageFilter colorFilterImageFilter(const ColorFilter& filter);
ImageFilter convolutionImageFilter(const std::array<float, 9>& kernel, float gain, float bias,
                                   QPoint kernelOffset = QPoint(1, 1), TileMode tile = TileMode::Clamp,
                                   bool convolveAlpha = true);
// outer(inner(pixels)); either may be empty.
ImageFilter composeImageFilters(ImageFilter outer, ImageFilter inner);

struct Paint {
    enum class Style { Fill, Stroke };

    QColor color = QColor(0, 0, 0); // the alpha is the paint's alpha, also the opacity of image draws
    Style style = Style::Fill;
    qreal strokeWidth = 0; // device-independent width; 0 is a one-pixel hairline
    Qt::PenCapStyle cap = Qt::FlatCap;
    Qt::PenJoinStyle join = Qt::MiterJoin;
    bool antiAlias = false;
    BlendMode blendMode = BlendMode::SrcOver;
    ColorFilter colorFilter; // image draws: every sampled colour; shapes: the colour (not a shader)
    ImageFilter imageFilter;
    std::vector<qreal> dash; // on, off, on, off ... lengths in the same units as the stroke width
    qreal dashPhase = 0;
    std::optional<QBrush> shader; // a gradient or pattern in place of the colour (the alpha still applies)

    int alpha() const { return color.alpha(); }
    void setAlpha(int alpha) { color.setAlpha(std::clamp(alpha, 0, 255)); }
    void setAlphaF(float alpha) { setAlpha(int(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255.0f))); }
};

class Canvas {
public:
    // Draws into `target`, which must outlive the canvas; it is converted to premultiplied ARGB.
    explicit Canvas(QImage& target);
    // Layers still open are composited.
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    QImage& target() { return target_; }
    int width() const { return target_.width(); }
    int height() const { return target_.height(); }

    // Every pixel of the current layer (or of the target) becomes `color`, transform ignored.
    void clear(QColor color);

    // The transform stack. save/saveLayer push, restore pops (an unmatched restore does nothing).
    void save();
    // A transparent layer that restore() composites with the paint's alpha, blend mode, colour
    // filter and image filter; only its part inside `bounds` (local coordinates, mapped to the
    // device and rounded out) survives. Null bounds: the whole device.
    void saveLayer(const QRectF* bounds = nullptr, const Paint* paint = nullptr);
    void restore();
    int saveCount() const { return int(stack_.size()) + 1; }

    void translate(qreal dx, qreal dy) { matrix_.translate(dx, dy); }
    void rotate(qreal degrees) { matrix_.rotate(degrees); }
    void scale(qreal sx, qreal sy) { matrix_.scale(sx, sy); }
    void concat(const QTransform& m) { matrix_ = m * matrix_; } // m applies first
    void setMatrix(const QTransform& m) { matrix_ = m; }
    void resetMatrix() { matrix_.reset(); }
    const QTransform& matrix() const { return matrix_; }

    // Images: the paint may be null (a plain source-over copy at full opacity). The paint's colour
    // is not used, its alpha is.
    void drawImage(const QImage& image, qreal x, qreal y, Sampling sampling = Sampling::Low,
                   const Paint* paint = nullptr);
    // The `src` rectangle of the image onto `dst` (local coordinates), never reading outside `src`.
    void drawImageRect(const QImage& image, const QRectF& src, const QRectF& dst, Sampling sampling,
                       const Paint* paint = nullptr);
    void drawImageRect(const QImage& image, const QRectF& dst, Sampling sampling,
                       const Paint* paint = nullptr);

    // Shapes, filled or stroked as the paint says (a line is always stroked).
    void drawPath(const QPainterPath& path, const Paint& paint);
    void drawLine(QPointF from, QPointF to, const Paint& paint);
    void drawCircle(QPointF center, qreal radius, const Paint& paint);
    void drawRect(const QRectF& rect, const Paint& paint);

private:
    struct Saved {
        QTransform matrix;
        bool isLayer = false;
        QImage layer;
        QRect bounds;
        std::optional<Paint> paint;
    };

    QImage& device() { return layerDepth_ ? layerOf() : target_; }
    QImage& layerOf();
    void drawShape(const QPainterPath& path, const Paint& paint, bool forceStroke);
    void drawImageWith(const QImage& image, const QRectF& src, const QTransform& toDevice, Sampling sampling,
                       const Paint* paint);

    QImage& target_;
    QTransform matrix_;
    std::vector<Saved> stack_;
    int layerDepth_ = 0;
};

} // namespace pictavo
