// The manual brush's pixel work, shared by the window's brush panel and the command line's
// "apply --mask": the soft round stamp, stamping along a stroke, the mask's bounds, the mapping of a
// mask drawn over the view onto the picture, and painting an effect in through a mask (the effect
// rendered on the mask's rectangle of the source plus a margin, then blended into the result at
// the mask's strength times the opacity). Plain functions on premultiplied BGRA images.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>

#include "engine/effect_host.h"

#include <array>

namespace pictavo {

class EffectRunner;

// The brush stamp for a brush of diameter `brushSize` (view pixels): an S x S picture,
// S = max(2, round(brushSize) + 2), holding an anti-aliased white disc of radius brushSize / 2
// centred at (S / 2, S / 2). With `softness` (0..1) above 0.01 the disc is a radial gradient from
// its centre: opaque out to (1 - softness) of the radius, then fading linearly to alpha 0 at the
// rim; otherwise it is opaque throughout. Null when the picture cannot be allocated.
QImage BuildStampImage(float brushSize, float softness);

// Draws `stamp` source-over into `canvas`, centred on (x, y) (half sizes as real numbers), with
// nearest-neighbour sampling, so the stamp lands unscaled on whole pixels.
void DrawStamp(QImage& canvas, const QImage& stamp, QPointF at);

// Stamps along a stroke: the first point is stamped; each later point at least one step (20 % of
// the brush size, at least 1 pixel) away from the last stamp lays n = trunc(distance / step) stamps
// evenly from there to it; a point closer than a step adds nothing and keeps the last stamp.
class StrokeStamper {
public:
    // Forgets the last stamp: the next point starts a stroke.
    void forget() { hasLast_ = false; }
    bool hasLastStamp() const { return hasLast_; }
    QPointF lastStamp() const { return last_; }
    // Stamps `canvas` at `at` and makes it the last stamp, whatever came before.
    void stampAt(QImage& canvas, const QImage& stamp, QPointF at);
    // StampAlongStroke: continues the stroke to `to`. Returns the number of stamps drawn.
    int stampTo(QImage& canvas, const QImage& stamp, float brushSize, QPointF to);

private:
    QPointF last_;
    bool hasLast_ = false;
};

// The smallest rectangle holding every pixel of `mask` whose alpha is not 0; an empty rectangle
// when there is none (or no mask).
QRect GetMaskBounds(const QImage& mask);

// The view's mask on the picture: a W x H (`imageSize`) mask onto which the part of `viewMask`
// covering the picture, (pan, pan + imageSize x zoom) in view pixels, is drawn stretched with
// bilinear sampling. Null when it cannot be allocated.
QImage imageSpaceMask(const QImage& viewMask, QSize imageSize, QPointF pan, float zoom);

// Mask bounds given in view pixels, on the picture: ((bounds - pan) / zoom), intersected with the
// picture. Empty when the bounds miss the picture.
QRectF imageMaskBounds(const QRect& viewBounds, QPointF pan, float zoom, QSize imageSize);

// The rectangle the effect is rendered on for mask bounds `bounds` (image pixels): the bounds
// enlarged by 1 % of the picture's width + 4 pixels left and right and 1 % of its height + 4
// pixels above and below, with outward-rounded edges, clipped to the picture. Empty when nothing
// of it lies on the picture.
QRect enlargedEffectRect(const QRectF& bounds, QSize imageSize);

// The blend of one brush stroke: `base` with `rendering` (the effect on `rect`, the rectangle's
// size) drawn at the rectangle's top-left through the `rect` part of `imageMask` (the mask's alpha
// weights the rendering, destination-in) at `opacity` (0..1), source-over. For opaque pictures each
// pixel becomes base + (effect - base) x opacity x mask. Null when a picture cannot be allocated.
QImage blendThroughMask(const QImage& base, const QImage& rendering, const QImage& imageMask,
                        const QRect& rect, float opacity);

// A greyscale picture as a mask: each pixel's grey level (over black where the picture is
// transparent) becomes the mask's alpha, so white paints the effect in fully and black not at all.
// Null when `picture` is null or the mask cannot be allocated.
QImage maskFromGreyscale(const QImage& picture);
// The mask's alpha as an opaque greyscale picture (the inverse of maskFromGreyscale).
QImage greyscaleFromMask(const QImage& mask);

// What painting an effect in through a mask needs besides the pictures.
struct MaskedEffectSettings {
    int effect = -1;
    std::array<int, 5> P{};
    float opacity = 1; // 0..1
    RunPins pins;      // seed, bands and switch of the effect (none: the runner's own)
};

enum class MaskedEffectStatus {
    Painted,     // `result` holds the new picture
    NothingToDo, // the mask covers nothing of the picture
    OutOfMemory, // a picture could not be allocated
};

struct MaskedEffectResult {
    MaskedEffectStatus status = MaskedEffectStatus::NothingToDo;
    QImage result;
    QRect rect;       // the rectangle the effect was rendered on
    FinishedRun used; // what the effect's run used (its seed and bands)
};

// Paints effect `settings.effect` into `base` through `imageMask` (the picture's size; alpha =
// strength): the effect is rendered with `runner`'s ProcessEffectOnSurface on the part of `source`
// inside enlargedEffectRect(`maskBounds`), starting from that part of the source, while the runner's
// base image is `base`'s part on the same rectangle (effects that paint over the result start from
// it); then blendThroughMask. Runs on the calling thread; the cancellation of the runner leaves it
// by SilentAbort. `source`, `base` and `imageMask` must have one size.
MaskedEffectResult paintEffectThroughMask(EffectRunner& runner, const QImage& source, const QImage& base,
                                          const QImage& imageMask, const QRectF& maskBounds,
                                          const MaskedEffectSettings& settings);

} // namespace pictavo
