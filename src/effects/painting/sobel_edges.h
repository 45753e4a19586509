// Sobel edge strokes: pen-like accents along the edges of a picture. At every inner pixel whose
// luminance gradient is strong enough and clearly oriented (not exactly diagonal), a short
// darkening stroke is drawn along the edge on a white sheet (transparent when the picture has any
// transparency); the sheet can then be laid over a painting with a blend mode.
#pragma once

#include <QImage>

namespace pictavo {

// Clears `Surface` to transparent and draws the edge sheet of `Image` onto it at (0, 0).
//  - Threshold: smallest gradient magnitude (0 .. 255) that makes a stroke; below 1 it is 24.
//  - Darkness: 0 .. 255 (clamped); higher values darken more.
//  - LengthFactor: stroke length and darkness scale, in fiftieths; below 1 it is 60.
// The three last arguments are not used. Pictures of 1 or 2 pixels in width or height give an
// empty sheet (the surface only cleared).
void SobelEffectSource(const QImage& Image, QImage& Surface, int Threshold, int Darkness, int LengthFactor,
                       int, int, int);

// Renders the edge sheet of `Image` and draws it onto `Surface` at (0, 0) with Mode 1 = darken,
// 2 = overlay, anything else = multiply, at Opacity per cent (clamped to 0 .. 100). Multiply
// leaves the picture unchanged where the sheet is white or transparent.
void BlendSobelEdges(const QImage& Image, QImage& Surface, int Threshold, int Darkness, int LengthFactor,
                     int Mode, int Opacity);

// The two halves of BlendSobelEdges, for callers that make the sheet ahead of time (it depends on
// the picture alone): the sheet of `Image` (null for an empty picture or when memory runs out),
// and a sheet drawn onto `Surface` as BlendSobelEdges draws it.
QImage SobelEdgeSheet(const QImage& Image, int Threshold, int Darkness, int LengthFactor);
void BlendSobelSheet(const QImage& Sheet, QImage& Surface, int Mode, int Opacity);

} // namespace pictavo
