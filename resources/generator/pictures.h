// The built-in pictures, one function each. Every function is deterministic (fixed seeds) and
// safe to call from any thread: it touches nothing but its own QImage.
#pragma once

#include <QImage>
#include <QString>

namespace gen {

// 512 x 166 graphite hatching. The x axis is a tone ramp: column x has a mean grey of about x / 2,
// from dense dark hatching at the left to paper white at the right.
QImage pencilTexture();

// 1024 x 1024 cold-pressed watercolour paper, tileable, mean near mid-grey.
QImage watercolorTexture();

// Brush sheets: 256 x 256 cells, 8 per row, stamps in black with alpha on transparency.
QImage defaultBrushes();    // 2048 x 1536, 40 bristle brushes in cells 0 .. 39
QImage pastelBrushes();     // 2048 x 512, 16 chalk strokes
QImage watercolorBrushes(); // 2048 x 768, 24 splashes

// 1250 x 2000, 5 x 8 cells of 250: dark marks on opaque white.
QImage templateMatchingBrushes();

// Decorative frames: opaque border, fully transparent rectangular hole.
QImage frame(int index); // 1 .. 6

// 1024 x 1024 tileable material textures.
QImage materialTexture(const QString& name); // Canvas, Paper, Impasto, watercolor, cardboard, fabric

} // namespace gen
