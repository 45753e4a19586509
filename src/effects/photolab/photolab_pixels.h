// Small pieces shared by the photo-lab effects: the row split over the cores, the copy into the
// destination and a cross-kernel sharpening.
#pragma once

#include "core/parallel.h"

#include <QImage>

#include <cstdint>

namespace pictavo::photolab {

// Pictures of at least this many pixels are split over the cores; smaller ones (previews of tiny
// crops) run on the calling thread, where the hand-off would cost more than it saves.
constexpr std::int64_t kParallelPixels = 1 << 16;

// fn(y0, y1) over the rows [0, height) of a picture `width` pixels wide. Every photo-lab pass
// computes each pixel from its inputs alone, so the split never changes a result.
template <class Fn> void forEachRowBand(int width, int height, Fn&& fn) {
    if (std::int64_t(width) * height >= kParallelPixels)
        parallelFor(0, height, fn, 8);
    else if (height > 0)
        fn(0, height);
}

// Copies the pixels of `from` into `to` (same size, both 32-bit), rows split over the cores.
void copyPixels(const QImage& from, QImage& to);

// Sharpens premultiplied `src` into `dst` (same size) with the 3 x 3 cross kernel (0, -a, 0),
// (-a, 1 + 4a, -a), (0, -a, 0): edges clamped, alpha convolved too, colours held at the alpha.
// The same pixels as convolve3x3 with that kernel, gain 1, bias 0 and offset (1, 1), without its
// padded copy and temporary result, and with the four zero taps skipped.
void sharpenCross(const QImage& src, QImage& dst, float a);

} // namespace pictavo::photolab
