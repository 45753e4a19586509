// The derived values and the edge grid of the stochastic painting (effect 305), for its tests.
#pragma once

#include "effects/painting/stamp_painting.h"

#include <QImage>

#include <cstdint>

namespace pictavo {

struct StochasticPlan {
    int minR = 0, maxR = 0; // stroke sizes in pixels, minR <= maxR
    std::int64_t N = 0;     // stroke total
    int p = 1;              // precision 1 .. 100
    int t = 1;              // scoring step (pixels) for strokes larger than 20
    int R = 1;              // scoring attempts per stroke
    int a = 20;             // stroke alpha 0 .. 255
};

// Values of a W x H picture for the parameters P1 .. P5.
StochasticPlan stochasticPlan(int W, int H, int P1, int P2, int P3, int P4, int P5);

// The size of stroke s of N: maxR at s = 0, falling cubically to minR at s = N.
float stochasticStrokeSize(std::int64_t s, std::int64_t N, int minR, int maxR);

// The source stretched onto min(W, 256) columns (medium sampling) and a Sobel of its red channel:
// Magnitude = min(255, |gx| + |gy|), Angle = atan2(gy, gx) + pi / 2 (along the edge). Border cells
// stay 0. Never empty for a non-empty source: at least one row.
GradientGrid stochasticEdgeGrid(const QImage& source);

class EffectContext;

// The painting with each template's scoring cut to the box of its texels that count (alpha above
// 10), as StochasticPainting does, or scored over the whole template; both give the same picture.
void StochasticPaintingWithTemplateBoxes(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4,
                                         int P5, bool Preview, EffectContext& ctx, bool UseBoxes);

} // namespace pictavo
