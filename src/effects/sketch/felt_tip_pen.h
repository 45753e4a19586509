// The felt-tip pen's parts, shared by the effect and its tests: the values derived from the five
// parameters, the saturation boost of the marker colours, and the ink that draws the strokes.
//
// The ink: anti-aliased shapes multiplied straight onto a premultiplied picture. A 12-megapixel
// picture takes hundreds of thousands of small strokes. Drawn one by one through QPainter each
// costs a painter set-up, and QPainter hands every fill of more than about a hundred spans to its
// thread pool and waits for it, which made the effect take many seconds. This rasterizer keeps its
// buffers between shapes and does only the work a small shape needs. Coverage is the exact area
// of each pixel inside the shape (a signed-area accumulation along each row), so edges are as
// smooth as an area-sampling painter draws them. Shapes must be simple polygons (no self-overlap),
// which every shape here is.
#pragma once

#include "core/pixel.h"

#include <QImage>
#include <QPointF>

#include <vector>

namespace pictavo {

// The quantities derived from P1 .. P5.
struct MarkerSettings {
    int Spacing;     // pixels between sample points
    int strokeAlpha; // alpha of the marker strokes, 0 .. 255
    int Len;         // nominal stroke length, pixels
    float Width;     // nominal stroke width, pixels
    int Edge;        // edge intensity, 0 .. 100; the edge pass runs above 2
    int EdgeMag;     // gradient magnitude above which a point is an edge
    int EdgeRep;     // curves per edge point at full strength, less one
};
MarkerSettings markerSettings(int P1, int P2, int P3, int P4, int P5);

// Pushes the strongest channels of a colour up and the weakest down, once it has some
// saturation (max - min above 34); alpha unchanged.
TAlphaColor boostSaturation(TAlphaColor c);

class MarkerInk {
public:
    // Draws into `target`, a premultiplied image that must outlive this object.
    explicit MarkerInk(QImage& target);

    // Fills a simple polygon with `color` (straight ARGB), blended in multiply mode: the ink
    // darkens what is below by its own colour and adds its alpha source-over.
    void fillPolygon(const QPointF* points, int count, TAlphaColor color);

    // The marker stroke: the rectangle from `back` behind to `forward` ahead of `centre` along the
    // direction (cosA, sinA), `width` across it.
    void fillBar(QPointF centre, double cosA, double sinA, double back, double forward, double width,
                 TAlphaColor color);

    // A quadratic curve from p1 through the control point c to p2, stroked `width` wide with round
    // caps.
    void strokeQuad(QPointF p1, QPointF c, QPointF p2, double width, TAlphaColor color);

private:
    void addLine(QPointF p0, QPointF p1);

    QImage& target_;
    std::vector<QPointF> outline_; // scratch for stroke outlines
    // Accumulation cells of the current shape's box (box-local coordinates), and per row the
    // first and last cell any edge touched; cells outside that range hold no area.
    std::vector<float> cells_;
    std::vector<int> rowFirst_, rowLast_;
    int boxX_ = 0, boxY_ = 0, boxW_ = 0, boxH_ = 0;
};

} // namespace pictavo
