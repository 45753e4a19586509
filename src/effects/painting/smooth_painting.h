// The stages of the smooth painting (effect 304), exposed for tests. The effect itself is
// TemplateMatching in effects.h.
#pragma once

#include <QImage>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace pictavo::smooth {

constexpr int kNumOrientations = 7;
// Score of a pixel already taken as a stroke, or of a pixel no orientation could be matched at.
constexpr int kTakenScore = 999999999;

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

// The seven rotated stamps from atlas cell (250, r x 250) of size 250, r = 5 in pass 1 and 7 in
// pass 2. `stride` is the matched image's row length in pixels.
TemplateSet prepareTemplates(const QImage& atlas, int pass, int S, int HalfSize, int stride);

// The weighted error of template `t` centred on `centre` (its whole footprint inside the picture,
// and pixel offset t.lastRead still inside the pixel buffer) against the means: the sum over the
// template pixels of ((|R - mR| + |G - mG| + |B - mB|) x Alpha) shr 5. It stops at the end of a
// template row once it exceeds `best` (the result is then only known to exceed `best`). `wide`
// chooses the 8-pixel kernel when the processor has it, else the 4-pixel one.
int footprintError(const std::uint32_t* centre, const Template& t, int mR, int mG, int mB, int best,
                   bool wide);

// Orientation bin 0 .. 6 of the gradient (g, v) (right minus left, lower minus upper sums of
// R + G + B); -1 when neither exceeds 5 in magnitude.
int gradientBin(int g, int v);
// The orientations tried at a pixel of contrast `c` and gradient bin `bin`, in order; returns their
// count (5 around the bin at strong edges, all 7 in flat areas, else 0, 2, 4, 6).
int candidateOrientations(int c, int bin, std::array<int, kNumOrientations>& out);

// (|dR| + |dG| + |dB|) div 3 of each pixel against the mean of its 8 neighbours; 0 at the border
// and where alpha is 9 or less.
void buildContrastMap(const QImage& image, std::vector<std::uint8_t>& contrast);

// Buffers of a run that the stages reuse from pass to pass and cycle to cycle, instead of
// allocating (and faulting in) some hundred megabytes anew each pass on large pictures.
struct Workspace {
    std::vector<std::uint64_t> prefix;         // matching: packed row prefix sums
    std::vector<TScoredStroke> strokes, spare; // selection's output, the sort's second buffer
};

// Fills `table` (w x h, all kUnmatched) with the best match of every pixel of `image`. Rows run in
// parallel; row y draws its jitter from a generator derived from `seed` and y, so the table does not
// depend on the number of threads. Rows not started once `cancelled` returns true stay unmatched.
void matchPixels(const QImage& image, const std::vector<std::uint8_t>& contrast, const TemplateSet& templates,
                 int HalfSize, std::uint32_t seed, std::vector<TMatch>& table,
                 const std::function<bool()>& cancelled = {}, Workspace* workspace = nullptr);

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

// Gap filling: pixels of `dest` more than 15 grey levels lighter than `reference` (where the
// reference's alpha is above 9) are grouped into patches (4-connected, within 25 pixels of the
// patch's seed) and each patch is filled with the mean reference colour of its pixels of alpha
// 11 or more.
void fillWhitePixels(QImage& dest, const QImage& reference);

// Replaces, in raster order and in place, every inner pixel that has more than 5 neighbours over
// 30 grey levels darker than itself by the opaque mean of its visible neighbours.
void despeckle(QImage& dest);

} // namespace pictavo::smooth
