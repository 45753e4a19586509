// The frame tool's pixel work: a decorative frame picture with a transparent hole is stretched as a
// nine-patch (corners kept, edges stretched along one axis) so that its hole holds the photo plus a
// plain margin of a chosen colour. The window frames both pictures of the document with one
// geometry; the command line frames its input the same way.
#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QString>

namespace pictavo {

constexpr int kMinFrameMargin = 0, kMaxFrameMargin = 2500;

// The hole of a frame picture as the result finds it, in frame pixels (right and bottom
// exclusive): from the centre (width div 2, height div 2) along the middle row and column, the
// first pixel with alpha 251 or more on each side is frame; the hole stops just inside it. A side
// on which no frame pixel is found keeps the picture's edge. A null frame gives an empty rectangle.
QRect findFrameHole(const QImage& frame);

// DetectFrameAperture: the hole as the panel's preview finds it, as fractions of the frame's width
// and height: the first pixel with alpha above 200 from the centre is taken as the edge itself.
// (0, 0, 1, 1) for a null frame.
QRectF DetectFrameAperture(const QImage& frame);

// Where everything goes in a framed picture of a photo of `photo` size with margin M.
struct FrameGeometry {
    QRect hole; // HoleRect in frame pixels
    int borderL = 0, borderT = 0, borderR = 0, borderB = 0;
    QSize finalSize;  // 2M + photo + borders
    QRect marginRect; // WhiteBorderRect: the margin colour, one pixel under the frame on each side
    QPoint photoAt;   // the photo's top-left
};
FrameGeometry frameGeometry(const QImage& frame, QSize photo, int margin);

// Why a picture cannot be framed with `frame` and `margin`, empty when it can: a frame whose hole
// scan finds no room in the middle (an opaque picture), a margin outside 0..2500, or a framed
// picture too large to allocate.
QString frameRefusal(const QImage& frame, QSize photo, int margin);

// ComposeFramedImage: a transparent picture of the framed size, the margin rectangle filled with
// `marginColor`, the photo drawn unscaled at its place, then the frame as a nine-patch over the
// whole picture with bilinear filtering. Null when frameRefusal() is not empty or the picture
// cannot be allocated; `error` then says why.
QImage ComposeFramedImage(const QImage& photo, const QImage& frame, int margin, QRgb marginColor,
                          QString* error = nullptr);

} // namespace pictavo
