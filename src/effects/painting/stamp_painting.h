// What the brush-stamp painting effects share (impasto brushstrokes, oil pastel, watercolour
// splashes): brush masks and the stamp sampler, the relief shading of a kept stamp, the gradient
// grid of a picture and the canvas a run starts from. The colour error they score with and the
// stamp-over they paint with are byte maths of core/premultiplied.h. Every function here is pure
// apart from what it is told to write, and may be called from several threads at once on
// different data.
//
// Why a stamp sampler of our own rather than the raster module's drawImage: only the alpha of a
// brush cell matters (the tint gives the colour), and a trial stamp is scored on every k-th pixel
// of its window only (k up to 5), so a trial computes those pixels and nothing else. Each stamp
// pixel is a pure function of its integer position (32.32 fixed-point cell coordinates, integer
// sampling), so the sparse scoring and the full draw of the kept stamp agree to the bit.
#pragma once

#include "core/pixel.h"
#include "core/premultiplied.h"
#include "core/raster.h"

#include <QImage>
#include <QRect>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pictavo {

class EffectContext;

// ---------------------------------------------------------------------------------------------
// Edge directions.

struct TGradientInfo {
    float Angle = 0;            // radians, atan2(gy, gx): across the edge, towards the brighter side
    std::uint8_t Magnitude = 0; // min(255, |gx| + |gy|)
};

struct GradientGrid {
    int width = 0, height = 0;
    std::vector<TGradientInfo> cells; // row-major
    const TGradientInfo& at(int x, int y) const { return cells[std::size_t(y) * width + x]; }
};

// `image` stretched onto gradW x gradH (medium sampling), then a 3 x 3 Sobel on the luminance
// (30 R + 59 G + 11 B) div 100 of the stored bytes. Border cells stay 0. Sizes below 1 give an
// empty grid.
GradientGrid buildGradientGrid(const QImage& image, int gradW, int gradH);

// ---------------------------------------------------------------------------------------------
// Brushes.

// A 256 x 256 brush cell reduced to what stamping reads: its alpha, and a pyramid of box-halved
// copies (128, 64, .. 1) for medium sampling of shrunk stamps. Each level carries a border of two
// replicated edge pixels, so samplers read clamped edges without tests.
class BrushMask {
public:
    static constexpr int kSide = 256;
    static constexpr int kLevels = 9; // 256 .. 1
    static constexpr int kPad = 2;

    BrushMask() = default;
    // A null or wrongly sized cell gives a null mask.
    explicit BrushMask(const QImage& cell);

    bool isNull() const { return data_.empty(); }
    // Level `level` (0 = the cell): side 256 >> level, rows of `stride(level)` bytes, pointer at
    // pixel (0, 0) inside the border.
    const std::uint8_t* level(int level) const { return data_.data() + offset_[level]; }
    int stride(int level) const { return (kSide >> level) + 2 * kPad; }
    // The texels of level `level` that are not 0 lie in columns x0 .. x1 and rows y0 .. y1 (x1 < x0
    // when there are none). A brush mark covers a fraction of its cell; stamps skip the rest.
    struct Ink {
        int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    };
    const Ink& ink(int level) const { return ink_[level]; }

private:
    std::vector<std::uint8_t> data_;
    std::array<std::size_t, kLevels> offset_{};
    std::array<Ink, kLevels> ink_{};
};

// The stamp colours of one tint: entry a is the pixel a brush alpha a gives, after the paint's
// opacity (0 .. 255) and the colour filter "blend `color` in source-in mode". As with the
// library's filter, the colour's bytes are taken as a straight (unpremultiplied) colour.
struct StampTint {
    StampTint(TAlphaColor color, unsigned opacity);
    std::array<TAlphaColor, 256> lut;
};

// A square scratch surface that holds one stamp at a time. Everything outside dirty() is 0.
class StampScratch {
public:
    explicit StampScratch(int side = 0);
    int side() const { return side_; }
    TAlphaColor* row(int y) { return pixels_.data() + std::size_t(y) * side_; }
    const TAlphaColor* row(int y) const { return pixels_.data() + std::size_t(y) * side_; }
    QRect dirty() const { return dirty_; }
    // Zeroes the dirty rectangle.
    void clear();
    // Declares `rect` as written (after a clear()).
    void setDirty(const QRect& rect) { dirty_ = rect & QRect(0, 0, side_, side_); }

    // Stamp-over of the pixels of `window` (scratch coordinates) whose alpha is not 0 onto
    // `canvasRows`: scratch pixel (c, r) lands on canvas pixel (c + dx, r + dy). The caller cuts
    // `window` to the canvas.
    void compositeOnto(TAlphaColor* const* canvasRows, int dx, int dy, const QRect& window) const;

private:
    int side_ = 0;
    std::vector<TAlphaColor> pixels_;
    QRect dirty_;
};

// Colour-error sums of a trial stamp over the pixels it scores (those of stamp alpha above 0).
struct TrialSums {
    std::int64_t before = 0; // sum of colorError(source, canvas)
    std::int64_t after = 0;  // sum of colorError(source, stampOver(stamp, canvas))
    std::int64_t count = 0;  // pixels summed
    // Only when asked for: the pixels whose canvas equals the source (before = 0), their number and
    // their share of `after`.
    std::int64_t sameCount = 0, sameAfter = 0;
};

// One brush stamp placed in a scratch: the 256 x 256 cell of `mask` drawn onto the square
// (-size / 2, -size / 2, size / 2, size / 2) turned by `angle` radians (from +x towards +y, y
// down) and moved to the point (centre, centre). A scratch pixel is covered when its centre maps
// inside the cell. Medium samples bilinearly from the pyramid level round(log2(256 / size)) once
// the stamp is shrunk more than twice; High samples the cell with Mitchell's cubic (B = C = 1/3).
class Stamp {
public:
    Stamp(const BrushMask& mask, int centre, double size, double angle, Sampling sampling,
          const StampTint& tint);

    // Scratch pixels that can be covered (empty for an empty stamp): the turned square, cut to the
    // turned inked part of the cell; not cut to any scratch.
    QRect bounds() const { return bounds_; }

    // fn(X, pixel) for X = first, first + step, .. up to last on scratch row Y, for every covered
    // pixel whose stamp alpha is not 0. Exactly the pixels drawInto() writes there.
    template <class Fn> [[gnu::flatten]] void visitRow(int Y, int first, int last, int step, Fn&& fn) const;

    // The sums of visitRow's pixels X of row Y with the source pixel src[X] and the canvas pixel
    // canvas[X] (the same integers as adding up colorError per pixel); `same` asks for the
    // sameCount and sameAfter parts too.
    void scoreRow(int Y, int first, int last, int step, const TAlphaColor* src, const TAlphaColor* canvas,
                  bool same, TrialSums& sums) const;

    // Clears `scratch` and draws the stamp into it (cut to the scratch).
    void drawInto(StampScratch& scratch) const;

    // Stamp-over of the stamp's pixels in `window` (stamp coordinates) straight onto `canvasRows`:
    // stamp pixel (X, Y) lands on canvas pixel (X + dx, Y + dy). The same bytes as drawInto() and
    // StampScratch::compositeOnto() give, without the scratch. The caller cuts `window` to the canvas.
    void drawOver(TAlphaColor* const* canvasRows, int dx, int dy, const QRect& window) const;

private:
    std::uint32_t sampleBilinear(std::int64_t fu, std::int64_t fv) const;
    std::uint32_t sampleCubic(std::int64_t fu, std::int64_t fv) const;
    // The covered columns first, first + step, .. of row Y, at most up to last: on return they are
    // first .. last (count of them in `count`), and (fu, fv) are the cell coordinates of the first.
    // Exact, so the loops over them test nothing.
    bool rowSpan(int Y, int& first, int last, int step, int& count, std::int64_t& fu, std::int64_t& fv) const;
    // out[i] = the stamp pixel at (fu + i dudx, fv + i dvdx) for i < count, all inside the cell.
    void renderSpan(std::int64_t fu, std::int64_t fv, int count, TAlphaColor* out) const;
    // The same with steps (su, sv) between the pixels.
    void renderSteps(std::int64_t fu, std::int64_t fv, std::int64_t su, std::int64_t sv, int count,
                     TAlphaColor* out) const;

    const std::uint8_t* plane_ = nullptr;
    const MitchellWeightsQ14* weights_ = nullptr;
    int stride_ = 0;
    int level_ = 0;
    bool cubic_ = false;
    const StampTint* tint_ = nullptr;
    // Cell coordinates of the centre of scratch pixel (X, Y), in 32.32 fixed point:
    // u = u00 + X dudx + Y dudy, v likewise.
    std::int64_t u00_ = 0, v00_ = 0, dudx_ = 0, dudy_ = 0, dvdx_ = 0, dvdy_ = 0;
    double colsPerU_ = 0, colsPerV_ = 0; // columns per unit (1 << 32) of u and v along a row (0: none)
    // Cell coordinates whose samples can be other than 0: uLo_ <= u < uHi_, vLo_ <= v < vHi_ (the
    // mask's ink with a margin beyond the sampler's reach, cut to the cell). Pixels outside are
    // treated as not covered, which changes nothing: they would be 0 in every channel.
    std::int64_t uLo_ = 0, uHi_ = 0, vLo_ = 0, vHi_ = 0;
    QRect bounds_;
};

// Relief shading of the stamp in `scratch` around (centre, centre): rows and columns first .. last
// (cut to 1 .. side - 2). Pixels of alpha above 5 within the diamond distance d = max(1, size div 2
// + size div 4) are lightened towards their alpha on the flank where the alpha rises to the right
// or falls downwards and darkened on the opposite flank, most at the centre; alpha never changes.
void ImpastoRelief(StampScratch& scratch, int centre, int size, int strength, int first, int last);

// ---------------------------------------------------------------------------------------------
// The start of a run.

// Prepares `Dest` and tells whether the run starts from a cleared canvas (DoClear). A preview
// starts transparent (cleared). A full run with erase background on starts on opaque white, or
// transparent when the document's source has any pixel that is not opaque (cleared); with it off,
// on the base image drawn over transparent, or on `Dest` as it is when there is no base image.
bool startPaintingCanvas(QImage& Dest, bool Preview, EffectContext& ctx);

// The current brush sheet and GlobalBrushCount, read on the UI thread (null and 0 without a
// repository).
void readBrushSheet(EffectContext& ctx, QImage& sheet, int& count);

// Snapshots of a canvas for the UI thread. A snapshot image that nobody else holds any more (the
// UI has moved on to a newer one) is refilled for a later snapshot instead of allocating and
// faulting in a fresh picture: a 12-megapixel run shows a dozen or more intermediate pictures.
class SnapshotPool {
public:
    QImage take(const QImage& canvas);
    // A picture of the canvas's size and format, its pixels not yet written, for a snapshot that
    // is copied later (on another thread, say: through constBits(), since a write access would
    // detach it from the pool). The pool hands it out again only once every copy of it is gone.
    QImage reserve(const QImage& canvas);
    // Writes a reserved `snapshot`'s pixels from the canvas rows `rows` (as many rows and pixels as
    // the snapshot has), through constBits().
    static void fill(const QImage& snapshot, const TAlphaColor* const* rows);

private:
    std::array<QImage, 2> images_;
    std::size_t next_ = 0;
};

// A copy of the premultiplied picture `image` on 2 MiB pages (see allocateLargeBuffer); null when
// they cannot be had or the picture is of another format. A large picture read at random spots (a
// stamp's spot, a pick) costs a walk of the page tables per read on ordinary 4 KiB pages.
QImage copyToLargePages(const QImage& image);

// The canvas a run paints on. The stamps of a large picture land all over it, a few rows of a
// picture apart each, and on ordinary 4 KiB pages nearly every row of a stamp costs a walk of
// the page tables: such a run paints on a copy of the start canvas on 2 MiB pages instead, copied
// back into the destination at the end (also when the run ends early, so that the destination
// holds what was painted).
class CanvasCopy {
public:
    CanvasCopy(QImage& dest, bool wanted) : dest_(dest) {
        if (wanted) copy_ = copyToLargePages(dest);
    }
    ~CanvasCopy() { copyBack(); }
    CanvasCopy(const CanvasCopy&) = delete;
    CanvasCopy& operator=(const CanvasCopy&) = delete;

    QImage& canvas() { return copy_.isNull() ? dest_ : copy_; }
    // The painted canvas into the destination (once).
    void copyBack() {
        if (copy_.isNull()) return;
        copyRows(copy_, dest_);
        copy_ = QImage();
    }

private:
    static void copyRows(const QImage& from, QImage& to);

    QImage& dest_;
    QImage copy_;
};

// Asks for the cache lines of pixels x0 .. x1 of `row` ahead of a pass over them: the rows a stamp
// scores lie a whole picture row apart, each a fresh stream for the processor.
inline void prefetchPixels(const TAlphaColor* row, int x0, int x1) {
    if (x1 < x0) return;
    for (const TAlphaColor* p = row + x0; p < row + x1; p += 16)
        __builtin_prefetch(p);
    __builtin_prefetch(row + x1);
}

// ---------------------------------------------------------------------------------------------
// Stamp::visitRow, inline for the scoring loops.

template <class Fn>
[[gnu::flatten]] void Stamp::visitRow(int Y, int first, int last, int step, Fn&& fn) const {
    int count;
    std::int64_t fu, fv;
    if (!rowSpan(Y, first, last, step, count, fu, fv)) return;
    const std::int64_t su = dudx_ * step, sv = dvdx_ * step;
    const TAlphaColor* lut = tint_->lut.data();
    int X = first;
    if (cubic_) {
        for (int i = 0; i < count; ++i, X += step, fu += su, fv += sv) {
            const TAlphaColor p = lut[sampleCubic(fu, fv)];
            if (p >> 24) fn(X, p);
        }
    } else {
        for (int i = 0; i < count; ++i, X += step, fu += su, fv += sv) {
            const TAlphaColor p = lut[sampleBilinear(fu, fv)];
            if (p >> 24) fn(X, p);
        }
    }
}

inline std::uint32_t Stamp::sampleBilinear(std::int64_t fu, std::int64_t fv) const {
    // Texel centres at half coordinates of the level: the integer part is the texel left of / above.
    const std::int64_t lu = (fu >> level_) - (std::int64_t(1) << 31);
    const std::int64_t lv = (fv >> level_) - (std::int64_t(1) << 31);
    const int x0 = int(lu >> 32), y0 = int(lv >> 32);
    const std::uint32_t fx = std::uint32_t(lu) >> 24, fy = std::uint32_t(lv) >> 24;
    const std::uint8_t* p = plane_ + std::ptrdiff_t(y0) * stride_ + x0;
    const std::uint32_t left = (p[0] * (256 - fy) + p[stride_] * fy + 128) >> 8;
    const std::uint32_t right = (p[1] * (256 - fy) + p[stride_ + 1] * fy + 128) >> 8;
    return (left * (256 - fx) + right * fx + 128) >> 8;
}

inline std::uint32_t Stamp::sampleCubic(std::int64_t fu, std::int64_t fv) const {
    // Sample point half a texel back, plus half a phase so that truncating the fraction to 8 bits
    // rounds it: the integer part is the second of the four taps.
    constexpr std::int64_t kShift = (std::int64_t(1) << 31) - (std::int64_t(1) << 23);
    const std::int64_t lu = fu - kShift, lv = fv - kShift;
    const int x0 = int(lu >> 32) - 1, y0 = int(lv >> 32) - 1;
    const std::int32_t* wx = weights_->w[std::uint32_t(lu) >> 24];
    const std::int32_t* wy = weights_->w[std::uint32_t(lv) >> 24];
    const std::uint8_t* p = plane_ + std::ptrdiff_t(y0) * stride_ + x0;
    std::int64_t acc = 0;
#if PICTAVO_SSE2
    // The four row sums wx . texels in 32-bit lanes (a Q14 weight is at most 16384 in size, so
    // it fits a 16-bit lane, and a row sum stays far below 2^31); the same integers as below.
    const __m128i w = _mm_setr_epi16(short(wx[0]), short(wx[1]), short(wx[2]), short(wx[3]), short(wx[0]),
                                     short(wx[1]), short(wx[2]), short(wx[3]));
    auto four = [](const std::uint8_t* q) {
        std::uint32_t v;
        std::memcpy(&v, q, 4);
        return _mm_cvtsi32_si128(int(v));
    };
    const __m128i zero = _mm_setzero_si128();
    __m128i r01 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(four(p), four(p + stride_)), zero);
    __m128i r23 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(four(p + 2 * stride_), four(p + 3 * stride_)), zero);
    r01 = _mm_madd_epi16(r01, w); // row 0 in lanes 0 and 1, row 1 in lanes 2 and 3
    r23 = _mm_madd_epi16(r23, w);
    r01 = _mm_add_epi32(r01, _mm_srli_epi64(r01, 32));
    r23 = _mm_add_epi32(r23, _mm_srli_epi64(r23, 32));
    acc = std::int64_t(wy[0]) * _mm_cvtsi128_si32(r01) +
          std::int64_t(wy[1]) * _mm_cvtsi128_si32(_mm_srli_si128(r01, 8)) +
          std::int64_t(wy[2]) * _mm_cvtsi128_si32(r23) +
          std::int64_t(wy[3]) * _mm_cvtsi128_si32(_mm_srli_si128(r23, 8));
#else
    for (int j = 0; j < 4; ++j, p += stride_)
        acc += std::int64_t(wy[j]) * (wx[0] * p[0] + wx[1] * p[1] + wx[2] * p[2] + wx[3] * p[3]);
#endif
    const std::int64_t v = (acc + (std::int64_t(1) << 27)) >> 28;
    return std::uint32_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

} // namespace pictavo
