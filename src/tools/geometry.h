// The geometric tools' pixel work: turning by 90 degrees, cutting to a rectangle and resampling to
// a new size. Plain functions on premultiplied BGRA images (QImage::Format_ARGB32_Premultiplied),
// shared by the window's tools and the command line so both give the same pixels.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

namespace pictavo {

enum class RotateDirection { CounterClockwise = 0, Clockwise = 1 };

// An exact quarter turn: a W x H image becomes H x W, every output pixel one input pixel.
// Clockwise: source (x, y) goes to row x, column H - 1 - y; counter-clockwise to row W - 1 - x,
// column y. Returns a null image when `image` is null or the new image cannot be allocated.
QImage RotateImage90(const QImage& image, RotateDirection direction);

// The crop rectangle in image pixels of a selection given in paint-box pixels (the view shows the
// image's top-left at `pan`, `zoom` screen pixels per image pixel). Each edge is truncated toward
// zero, the size comes from the selection's size alone, and the result is clipped to `imageSize`
// (empty when the selection lies wholly off the image).
QRect cropRectFromSelection(const QRectF& selection, const QPointF& pan, float zoom, const QSize& imageSize);

// A deep copy of the `rect` part of `image`; null when the rectangle is empty after clipping.
QImage CropImage(const QImage& image, const QRect& rect);

// Largest picture the resize accepts, in bytes per image (the document holds two of them and the
// history keeps compressed copies): 1 GiB, about 268 megapixels.
constexpr qint64 kMaxResizeBytes = qint64(1) << 30;

// Why a resize to `size` cannot be done, empty when it can: a side below 1 or above 20000 pixels,
// or a picture beyond kMaxResizeBytes.
QString resizeRefusal(const QSize& size);

// `image` resampled to `size` with Mitchell's cubic (B = C = 1/3), stretched without keeping the
// aspect. Null when resizeRefusal(size) is not empty or the picture cannot be allocated; `error`
// then says why.
QImage ResizeImage(const QImage& image, const QSize& size, QString* error = nullptr);

// The figures of the resize panel's aspect lock, so that the command line computes the sizes as the
// panel does. Pixel boxes hold whole numbers (a written value is rounded, then clamped to
// 0..20000); the aspect is width / height of the original, or 1 when the height is below 1.
struct ResizeFigures {
    int width = 0, height = 0;
};
float resizeAspect(int originalWidth, int originalHeight);
// The height the lock gives for a typed width, and the width for a typed height.
int lockedHeightForWidth(int originalWidth, int originalHeight, int width);
int lockedWidthForHeight(int originalWidth, int originalHeight, int height);
// A percentage typed in the width-percent box with the lock ticked.
ResizeFigures lockedSizeForPercent(int originalWidth, int originalHeight, double percent);
// The largest size of the original's aspect inside `box` (both sides from the lock's formulas).
ResizeFigures fitSizeInBox(int originalWidth, int originalHeight, const QSize& box);
int clampPixelBox(double value); // rounds, then clamps to 0..20000

} // namespace pictavo
