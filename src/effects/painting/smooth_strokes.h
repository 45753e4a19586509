// Smooth painting, strokes: one stroke per grid window from the match table, ordered from the worst
// match to the best, and stamped onto the canvas in that order.
#pragma once

#include "effects/painting/smooth_painting.h"

#include <QImage>

#include <cstdint>
#include <vector>

namespace pictavo::smooth {

// One stroke per grid window: the smallest score below kTakenScore in the window, which is then
// marked taken. Pixels without a match are skipped.
std::vector<TScoredStroke> selectStrokes(std::vector<TMatch>& table, int w, int h, int HalfSize, int cell);
// The same into `strokes` (emptied first; its capacity is kept).
void selectStrokes(std::vector<TMatch>& table, int w, int h, int HalfSize, int cell,
                   std::vector<TScoredStroke>& strokes);
// Sorts by score, highest first (ties keep their selection order), and drops the worst 5 %.
void sortAndTrimStrokes(std::vector<TScoredStroke>& strokes);
// The same with `spare` as the second buffer (the two may swap their storage).
void sortAndTrimStrokes(std::vector<TScoredStroke>& strokes, std::vector<TScoredStroke>& spare);
// The number of strokes kept of `count`: round(count x 0.95), 0.95 taken in single precision.
int keptStrokeCount(int count);

// Stamps `stamp` tinted with the opaque colour `color` (modulate) source-over at (x, y), clipped.
void drawStroke(QImage& dest, const QImage& stamp, int x, int y, std::uint32_t color);
// Stamps strokes [begin, end) of `strokes` in order, each with its orientation's image.
void drawStrokes(QImage& dest, const std::vector<TScoredStroke>& strokes, int begin, int end,
                 const TemplateSet& templates);

} // namespace pictavo::smooth
