// The workspace's picture: the document drawn through the view transform into a buffer of the
// paint box's size. Normal frames use the cubic sampling, frames taken while zooming the nearest
// pixel. A frame that differs from the previous one only by a whole-pixel pan (the divider moving
// with the picture) reuses the previous buffer: it is shifted and only the uncovered strips are
// drawn, so dragging the picture stays smooth on large windows.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QSize>

namespace pictavo {

enum class ViewMode {
    Result, // the displayed result
    Source, // the source (right button held)
    Split,  // source left of the divider, result right of it
};

struct ViewFrame {
    QSize size;     // paint box size in logical pixels
    qreal dpr = 1;  // device pixels per logical pixel
    QImage result;  // FSkImage
    QImage source;  // FSkSourceImage
    float zoom = 1; // device pixels per picture pixel (1: each picture pixel on one device pixel)
    QPointF pan;    // paint-box position of the picture's top-left corner, in logical pixels
    ViewMode mode = ViewMode::Result;
    double dividerX = 0; // paint-box X of the split divider
    bool fast = false;   // nearest-neighbour sampling (while zooming)
};

class ViewRenderer {
public:
    // The frame's picture in device pixels (device pixel ratio set), transparent where no picture
    // lies. Both pictures are drawn into the same rectangle (the result's size times the zoom), so
    // a source of another size shows stretched. Null when the frame has no result or no size.
    const QImage& render(const ViewFrame& frame);
    // Forgets the previous frame, so that the next one is drawn whole.
    void invalidate() { valid_ = false; }
    // Number of frames drawn whole (the rest were shifted), for tests.
    int fullRenders() const { return fullRenders_; }

private:
    void drawRegion(const ViewFrame& frame, const QRect& region);
    static int dividerColumn(const ViewFrame& frame, int width);

    QImage buffer_;
    ViewFrame last_;
    bool valid_ = false;
    int fullRenders_ = 0;
};

} // namespace pictavo
