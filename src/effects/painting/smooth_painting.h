// Smooth painting (effect 304): what its stages share, and the steps of a cycle that come between
// the passes. The effect itself is TemplateMatching in effects.h; the stages are in
// smooth_matching.h (templates, contrast, the best match of every pixel) and smooth_strokes.h
// (stroke selection, order and stamping), exposed for tests.
#pragma once

#include "core/large_buffer.h"
#include "core/pixel.h"

#include <QImage>

#include <array>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace pictavo::smooth {

constexpr int kNumOrientations = 7;
// Score of a pixel already taken as a stroke, or of a pixel no orientation could be matched at.
constexpr int kTakenScore = 999999999;
// Side of a cell of the brush atlas, in pixels; the two marks lie at (250, 5 x 250) and (250, 7 x 250).
constexpr int kAtlasCell = 250;

struct Plan {
    int S;        // template size in pixels, 8 .. 50
    int HalfSize; // S div 2
    int cycles;   // 1 .. 5
    int cell;     // stroke selection grid step, max(1, S div 10)
};
Plan planFor(int P1, int P2);

// Best match of one pixel. Scores never exceed 999999999, so 32 bits hold them.
struct TMatch {
    int BrushAngle; // orientation index; -1 when the pixel has no match (alpha 9 or less)
    int Score;      // lower is better; -1 unmatched, kTakenScore taken or no candidate
    std::uint8_t R, G, B, A;
};
// The table as it is before matching: every byte 255 (BrushAngle and Score -1).
constexpr TMatch kUnmatched{-1, -1, 255, 255, 255, 255};

struct TScoredStroke {
    int X, Y;     // top-left of the stamp
    int brushIdx; // orientation index
    std::uint32_t Color;
    int Score;
};

// One orientation of the brush template: the S x S stamp (white with the mark's alpha) and its
// pixels of alpha above 9, row by row, as offsets from the centre.
struct Template {
    QImage image;
    std::vector<std::int16_t> dX, dY;
    std::vector<std::uint8_t> Alpha;
    std::vector<std::int32_t> offset; // dY * stride + dX, in pixels of the matched image
    // The same pixels as horizontal runs [x0, x1] of row dY, in the same order: the means come from
    // row prefix sums, the error from contiguous pixels.
    struct Run {
        int dY, x0, x1;
    };
    std::vector<Run> runs;
    // The error sum's layout: each template row from its first to its last pixel, padded to whole
    // groups of kErrorGroup pixels. `weights` holds Alpha in both 16-bit halves of a word, 0 for the
    // pixels between runs and for the padding, which so add nothing.
    struct Span {
        int offset, weight, groups; // first pixel (from the centre), first weight, groups of pixels
    };
    std::vector<Span> spans;
    std::vector<std::int32_t> weights;
    int lastRead = 0; // the largest pixel offset from the centre the error sum reads
    // ceil(2^40 / n) for the pixel count n: a channel sum s below 2^21 divided by n is
    // (s x reciprocal) shr 40 exactly, as the rounding up adds s x e / (n x 2^40) with e < n <= 2500,
    // less than 1 / n.
    std::uint64_t reciprocal = 0;
};
constexpr int kErrorGroup = 8;
using TemplateSet = std::array<Template, kNumOrientations>;

// Storage for the matching's per-pixel buffers: large ones may take 2 MiB pages, and growing a
// buffer leaves the new entries unset (every entry read is written first), so the hundreds of
// megabytes of a large picture are not cleared on one thread before the rows fill them in parallel.
template <class T> struct UnsetLargeBufferAllocator : LargeBufferAllocator<T> {
    template <class U> struct rebind { using other = UnsetLargeBufferAllocator<U>; };
    UnsetLargeBufferAllocator() = default;
    template <class U> UnsetLargeBufferAllocator(const UnsetLargeBufferAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <class T> using UnsetVector = std::vector<T, UnsetLargeBufferAllocator<T>>;

// Buffers of a run that the stages reuse from pass to pass and cycle to cycle, instead of
// allocating (and faulting in) some hundred megabytes anew each pass on large pictures.
struct Workspace {
    UnsetVector<std::uint64_t> prefix;         // matching: packed row prefix sums
    std::vector<TScoredStroke> strokes, spare; // selection's output, the sort's second buffer
    // Matching: per pixel and orientation, the footprint error of a recorded pass (see MatchReuse).
    UnsetVector<std::uint32_t> errors;
    UnsetVector<std::int8_t> bins; // and the gradient bin of every pixel
};

// Passes of a cycle match the same picture, and the last three with the same templates: only the
// jitter differs. A recording pass keeps every footprint error it works out (per pixel and
// orientation); a replaying pass over the same picture and templates reads them back instead of
// summing the footprint again. The table is the one a fresh pass with the same seed gives.
enum class MatchReuse { None, Record, Replay };

// R + G + B of the stored bytes, 0 .. 765.
inline int channelSum(TAlphaColor p) {
    return int(redOf(p)) + int(greenOf(p)) + int(blueOf(p));
}

// Gap filling: pixels of `dest` more than 15 grey levels lighter than `reference` (where the
// reference's alpha is above 9) are grouped into patches (4-connected, within 25 pixels of the
// patch's seed) and each patch is filled with the mean reference colour of its pixels of alpha
// 11 or more.
void fillWhitePixels(QImage& dest, const QImage& reference);

// Replaces, in raster order and in place, every inner pixel that has more than 5 neighbours over
// 30 grey levels darker than itself by the opaque mean of its visible neighbours.
void despeckle(QImage& dest);

} // namespace pictavo::smooth
