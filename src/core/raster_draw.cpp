// Image drawing under an affine (or projective) transform with the three samplings, blend modes,
// colour filters, nine-patches and layers.
//
// Per destination row the covered span is solved from the inverse transform, then walked with
// 32.32 fixed-point source coordinates; sampled colours go to a row buffer that is filtered and
// blended in a second, mode-specialised loop. Rows are independent, so large draws are split over
// the cores with results identical to a serial run.
#include "core/parallel.h"
#include "core/raster.h"
#include "core/raster_internal.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace pictavo {

using namespace raster;

QPainter::CompositionMode toCompositionMode(BlendMode mode) {
    switch (mode) {
    case BlendMode::SrcOver:
        return QPainter::CompositionMode_SourceOver;
    case BlendMode::Src:
        return QPainter::CompositionMode_Source;
    case BlendMode::Clear:
        return QPainter::CompositionMode_Clear;
    case BlendMode::SrcIn:
        return QPainter::CompositionMode_SourceIn;
    case BlendMode::DstIn:
        return QPainter::CompositionMode_DestinationIn;
    case BlendMode::SrcATop:
        return QPainter::CompositionMode_SourceAtop;
    case BlendMode::Multiply:
        return QPainter::CompositionMode_Multiply;
    case BlendMode::Screen:
        return QPainter::CompositionMode_Screen;
    case BlendMode::Overlay:
        return QPainter::CompositionMode_Overlay;
    case BlendMode::Darken:
        return QPainter::CompositionMode_Darken;
    case BlendMode::Lighten:
        return QPainter::CompositionMode_Lighten;
    case BlendMode::Plus:
        return QPainter::CompositionMode_Plus;
    case BlendMode::Color:
    case BlendMode::Modulate:
        break;
    }
    return QPainter::CompositionMode_SourceOver;
}

std::uint32_t premultipliedColor(QColor color) {
    const QRgb c = color.rgba();
    const u32 a = u32(qAlpha(c));
    return pack(a, div255(u32(qRed(c)) * a), div255(u32(qGreen(c)) * a), div255(u32(qBlue(c)) * a));
}

namespace raster {

u32 blendPixel(BlendMode mode, u32 s, u32 d) {
    u32 out = 0;
    withMode(mode, [&](auto tag) { out = blendPixel<decltype(tag)::value>(s, d); });
    return out;
}

void compositeSpan(u32* d, u32* s, int n, BlendMode mode, u32 opacity) {
    if (opacity < 255)
        for (int i = 0; i < n; ++i)
            s[i] = scalePixel(s[i], opacity);
    withMode(mode, [&](auto tag) {
        constexpr BlendMode M = decltype(tag)::value;
        if constexpr (M == BlendMode::Src) {
            std::memcpy(d, s, std::size_t(n) * 4);
        } else {
            for (int i = 0; i < n; ++i)
                d[i] = blendPixel<M>(s[i], d[i]);
        }
    });
}

} // namespace raster

double mitchellKernel(double x) {
    constexpr double B = 1.0 / 3.0, C = 1.0 / 3.0;
    x = std::abs(x);
    if (x < 1) return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
    if (x < 2)
        return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x +
                (8 * B + 24 * C)) /
               6;
    return 0.0;
}

const MitchellWeightsQ14& mitchellWeightsQ14() {
    static const MitchellWeightsQ14 table = [] {
        MitchellWeightsQ14 t{};
        for (int p = 0; p < MitchellWeightsQ14::kPhases; ++p) {
            const double phase = double(p) / MitchellWeightsQ14::kPhases;
            int sum = 0, largest = 0;
            for (int i = 0; i < 4; ++i) {
                t.w[p][i] =
                    std::int32_t(std::lround(mitchellKernel(phase + 1 - i) * MitchellWeightsQ14::kOne));
                sum += t.w[p][i];
                if (t.w[p][i] > t.w[p][largest]) largest = i;
            }
            t.w[p][largest] += MitchellWeightsQ14::kOne - sum;
        }
        return t;
    }();
    return table;
}

namespace {

constexpr double kFixedOne = 4294967296.0; // 32.32 fixed point

// A row buffer per thread, grown as needed: no allocation per row or per small draw.
u32* rowBuffer(int n) {
    thread_local std::vector<u32> buffer;
    if (int(buffer.size()) < n) buffer.resize(std::size_t(n));
    return buffer.data();
}

// --- Samplers: a pixel at fixed-point source coordinates, clamped to the edges. -------------

struct SourcePixels {
    const uchar* bits;
    qsizetype bpl;
    int w, h;
    explicit SourcePixels(const QImage& image)
        : bits(image.constBits()), bpl(image.bytesPerLine()), w(image.width()), h(image.height()) {}
    const u32* row(int y) const { return reinterpret_cast<const u32*>(bits + bpl * y); }
};

// Sample position = floor of the coordinate.
struct NearestSampler {
    SourcePixels px;
    static constexpr double kOffset = 0.0;
    PICTAVO_INLINE u32 sample(std::int64_t fu, std::int64_t fv) const {
        const int x = clampInt(int(fu >> 32), 0, px.w - 1), y = clampInt(int(fv >> 32), 0, px.h - 1);
        return px.row(y)[x];
    }
};

// Coordinates are offset by half a pixel so that the integer part is the texel left of / above.
// Integer weights of 8 bits, vertical then horizontal, each rounded: weighted averages with the
// same weights for every channel keep colour <= alpha, and a zero fraction returns the texel.
struct BilinearSampler {
    SourcePixels px;
    static constexpr double kOffset = 0.5;
    PICTAVO_INLINE u32 sample(std::int64_t fu, std::int64_t fv) const {
        const int x0 = int(fu >> 32), y0 = int(fv >> 32);
        const u32 fx = u32(fu) >> 24, fy = u32(fv) >> 24;
        int xa = x0, xb = x0 + 1, ya = y0, yb = y0 + 1;
        if (x0 < 0 || xb >= px.w) {
            xa = clampInt(xa, 0, px.w - 1);
            xb = clampInt(xb, 0, px.w - 1);
        }
        if (y0 < 0 || yb >= px.h) {
            ya = clampInt(ya, 0, px.h - 1);
            yb = clampInt(yb, 0, px.h - 1);
        }
        const u32* r0 = px.row(ya);
        const u32* r1 = px.row(yb);
#if PICTAVO_SSE2
        const __m128i zero = _mm_setzero_si128();
        __m128i top, bottom; // the left and right texels, 16 bits a channel
        if (xb == xa + 1) {
            top = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + xa)), zero);
            bottom = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1 + xa)), zero);
        } else {
            top = _mm_unpacklo_epi8(
                _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(r0[xa])), _mm_cvtsi32_si128(int(r0[xb]))), zero);
            bottom = _mm_unpacklo_epi8(
                _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(r1[xa])), _mm_cvtsi32_si128(int(r1[xb]))), zero);
        }
        const __m128i half = _mm_set1_epi16(128);
        __m128i v = _mm_add_epi16(_mm_mullo_epi16(top, _mm_set1_epi16(short(256 - fy))),
                                  _mm_mullo_epi16(bottom, _mm_set1_epi16(short(fy))));
        v = _mm_srli_epi16(_mm_add_epi16(v, half), 8);
        __m128i h = _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(short(256 - fx))),
                                  _mm_mullo_epi16(_mm_srli_si128(v, 8), _mm_set1_epi16(short(fx))));
        h = _mm_srli_epi16(_mm_add_epi16(h, half), 8);
        return u32(_mm_cvtsi128_si32(_mm_packus_epi16(h, h)));
#else
        u32 out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const u32 left = (channel(r0[xa], shift) * (256 - fy) + channel(r1[xa], shift) * fy + 128) >> 8;
            const u32 right = (channel(r0[xb], shift) * (256 - fy) + channel(r1[xb], shift) * fy + 128) >> 8;
            out |= ((left * (256 - fx) + right * fx + 128) >> 8) << shift;
        }
        return out;
#endif
    }
};

// The cubic sampler's tables, from the Mitchell-Netravali weights of the four taps at -1, 0, 1, 2
// around a phase t in [0, 1).
constexpr int kCubicPhases = MitchellWeightsQ14::kPhases;
constexpr int kCubicOne = MitchellWeightsQ14::kOne; // fixed-point one of the horizontal weights
struct CubicTable {
    alignas(16) float w[kCubicPhases][4];
#if PICTAVO_SSE2
    // Horizontal weights in Q14 as pairs (w0, w1) and (w2, w3) repeated over the four channels, for
    // _mm_madd_epi16; each phase sums to exactly kCubicOne, so flat areas stay flat. Vertical
    // weights in float, scaled by 1 / kCubicOne.
    alignas(16) std::int16_t h01[kCubicPhases][8];
    alignas(16) std::int16_t h23[kCubicPhases][8];
    alignas(16) float v[kCubicPhases][4];
#endif
    CubicTable() {
#if PICTAVO_SSE2
        const MitchellWeightsQ14& q14 = mitchellWeightsQ14();
#endif
        for (int p = 0; p < kCubicPhases; ++p) {
            const double t = double(p) / kCubicPhases;
            double exact[4];
            for (int i = 0; i < 4; ++i) {
                exact[i] = mitchellKernel(t + 1 - i);
                w[p][i] = float(exact[i]);
            }
#if PICTAVO_SSE2
            const std::int32_t* q = q14.w[p];
            for (int c = 0; c < 4; ++c) {
                h01[p][2 * c] = std::int16_t(q[0]);
                h01[p][2 * c + 1] = std::int16_t(q[1]);
                h23[p][2 * c] = std::int16_t(q[2]);
                h23[p][2 * c + 1] = std::int16_t(q[3]);
            }
            for (int i = 0; i < 4; ++i)
                v[p][i] = float(exact[i] / kCubicOne);
#endif
        }
    }
};
const CubicTable& cubicTable() {
    static const CubicTable table;
    return table;
}

// The coordinate carries an extra half phase so that truncating to the phase index rounds it.
struct CubicSampler {
    SourcePixels px;
    const CubicTable* table;
    static constexpr double kOffset = 0.5 - 0.5 / kCubicPhases;
    PICTAVO_INLINE u32 sample(std::int64_t fu, std::int64_t fv) const {
        const int x0 = int(fu >> 32) - 1, y0 = int(fv >> 32) - 1;
        const u32 phaseX = u32(fu) >> 24, phaseY = u32(fv) >> 24;
        const bool inside = x0 >= 0 && x0 + 3 < px.w;
        int xs[4] = {x0, x0 + 1, x0 + 2, x0 + 3};
        if (!inside)
            for (int& x : xs)
                x = clampInt(x, 0, px.w - 1);
#if PICTAVO_SSE2
        // Per row: the four texels' channels interleaved in pairs, multiplied and summed by
        // _mm_madd_epi16 into Q14 sums; then the rows weighted in float.
        const __m128i zero = _mm_setzero_si128();
        const __m128i w01 = _mm_load_si128(reinterpret_cast<const __m128i*>(table->h01[phaseX]));
        const __m128i w23 = _mm_load_si128(reinterpret_cast<const __m128i*>(table->h23[phaseX]));
        const float* wy = table->v[phaseY];
        auto row = [&](const __m128i texels, float weight) {
            const __m128i a01 = _mm_unpacklo_epi8(_mm_unpacklo_epi8(texels, _mm_srli_si128(texels, 4)), zero);
            const __m128i a23 = _mm_unpacklo_epi8(
                _mm_unpacklo_epi8(_mm_srli_si128(texels, 8), _mm_srli_si128(texels, 12)), zero);
            const __m128i h = _mm_add_epi32(_mm_madd_epi16(a01, w01), _mm_madd_epi16(a23, w23));
            return _mm_mul_ps(_mm_cvtepi32_ps(h), _mm_set1_ps(weight));
        };
        const u32* rows[4];
        if (y0 >= 0 && y0 + 3 < px.h) {
            rows[0] = px.row(y0);
            for (int j = 1; j < 4; ++j)
                rows[j] = reinterpret_cast<const u32*>(reinterpret_cast<const uchar*>(rows[j - 1]) + px.bpl);
        } else {
            for (int j = 0; j < 4; ++j)
                rows[j] = px.row(clampInt(y0 + j, 0, px.h - 1));
        }
        __m128 acc;
        if (inside) {
            auto texels = [&](int j) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + x0));
            };
            acc = _mm_add_ps(_mm_add_ps(row(texels(0), wy[0]), row(texels(1), wy[1])),
                             _mm_add_ps(row(texels(2), wy[2]), row(texels(3), wy[3])));
        } else {
            auto texels = [&](int j) {
                const u32* r = rows[j];
                return _mm_set_epi32(int(r[xs[3]]), int(r[xs[2]]), int(r[xs[1]]), int(r[xs[0]]));
            };
            acc = _mm_add_ps(_mm_add_ps(row(texels(0), wy[0]), row(texels(1), wy[1])),
                             _mm_add_ps(row(texels(2), wy[2]), row(texels(3), wy[3])));
        }
        return storeClamped(F4{acc});
#else
        const float* wx = table->w[phaseX];
        const float* wy = table->w[phaseY];
        F4 acc = splat(0.0f);
        for (int j = 0; j < 4; ++j) {
            const u32* r = px.row(clampInt(y0 + j, 0, px.h - 1));
            const F4 h =
                madd(madd(madd(load(r[xs[0]]) * splat(wx[0]), load(r[xs[1]]), wx[1]), load(r[xs[2]]), wx[2]),
                     load(r[xs[3]]), wx[3]);
            acc = madd(acc, h, wy[j]);
        }
        return storeClamped(acc);
#endif
    }
};

// --- Pyramid of box-halved copies, cached per thread by image identity. ----------------------

QImage halve(const QImage& src) {
    const int w = src.width(), h = src.height();
    const int w2 = std::max(1, (w + 1) / 2), h2 = std::max(1, (h + 1) / 2);
    QImage out(w2, h2, kPremultiplied);
    if (out.isNull()) return out;
    for (int y = 0; y < h2; ++y) {
        const u32* r0 = reinterpret_cast<const u32*>(src.constScanLine(std::min(2 * y, h - 1)));
        const u32* r1 = reinterpret_cast<const u32*>(src.constScanLine(std::min(2 * y + 1, h - 1)));
        u32* o = reinterpret_cast<u32*>(out.scanLine(y));
        for (int x = 0; x < w2; ++x) {
            const int xa = std::min(2 * x, w - 1), xb = std::min(2 * x + 1, w - 1);
            const u32 p[4] = {r0[xa], r0[xb], r1[xa], r1[xb]};
            u32 rb = 0x00020002u, ag = 0x00020002u;
            for (u32 q : p) {
                rb += q & 0x00ff00ffu;
                ag += (q >> 8) & 0x00ff00ffu;
            }
            o[x] = ((rb >> 2) & 0x00ff00ffu) | ((ag << 6) & 0xff00ff00u);
        }
    }
    return out;
}

struct PyramidEntry {
    qint64 key = 0;
    QRect box;
    std::vector<QImage> levels; // levels[i] is level i + 1
};

// Level `level` (>= 1) of the pyramid of `view`, which is the `box` part of the image `key`.
QImage pyramidLevel(const QImage& view, qint64 key, QRect box, int level) {
    // Stamps and brush cells are what is drawn shrunk again and again; big pictures are not, and
    // their pyramids would only hold memory in every worker thread.
    constexpr std::size_t kEntries = 8;
    constexpr qint64 kMaxCachedPixels = 1024 * 1024;
    thread_local std::vector<PyramidEntry> cache;
    PyramidEntry* entry = nullptr;
    for (std::size_t i = 0; i < cache.size(); ++i) {
        if (cache[i].key == key && cache[i].box == box) {
            std::rotate(cache.begin(), cache.begin() + i, cache.begin() + i + 1); // most recent first
            entry = &cache.front();
            break;
        }
    }
    PyramidEntry local;
    if (!entry) {
        if (qint64(view.width()) * view.height() <= kMaxCachedPixels) {
            if (cache.size() == kEntries) cache.pop_back();
            cache.insert(cache.begin(), PyramidEntry{key, box, {}});
            entry = &cache.front();
        } else {
            entry = &local;
        }
    }
    while (int(entry->levels.size()) < level) {
        const QImage& from = entry->levels.empty() ? view : entry->levels.back();
        QImage next = halve(from);
        if (next.isNull()) break;
        entry->levels.push_back(std::move(next));
    }
    return entry->levels.empty() ? view
                                 : entry->levels[std::min<std::size_t>(level, entry->levels.size()) - 1];
}

int pyramidLevelCount(int w, int h) {
    int levels = 0;
    while (w > 1 || h > 1) {
        w = std::max(1, (w + 1) / 2);
        h = std::max(1, (h + 1) / 2);
        ++levels;
    }
    return levels;
}

// --- The draw. --------------------------------------------------------------------------------

// What one draw needs. `view` is premultiplied; `cover` is the part of it that is drawn (in its
// pixel coordinates); `key`/`box` identify it for the pyramid cache.
struct Draw {
    QImage view;
    QRectF cover;
    qint64 key;
    QRect box;
    QTransform toDst;
    Sampling sampling;
    const ColorFilter* filter;
    u32 opacity;
    BlendMode mode;
};

// Opacity, colour filter and blend of one sampled span (the buffer is modified).
inline void finishSpan(u32* d, u32* s, int n, const Draw& draw) {
    if (draw.mode == BlendMode::SrcOver && (draw.filter->isNull() || draw.filter->isSrcInTint())) {
        // The stamp path in one loop: a tint keeps only the alpha, scaled by the opacity.
        const u32 tint = draw.filter->tintColor();
        srcOverSpan(d, s, n, draw.opacity, draw.filter->isNull() ? nullptr : &tint);
        return;
    }
    if (draw.filter->isNull()) {
        compositeSpan(d, s, n, draw.mode, draw.opacity);
        return;
    }
    if (draw.opacity < 255)
        for (int i = 0; i < n; ++i)
            s[i] = scalePixel(s[i], draw.opacity);
    draw.filter->apply(s, n);
    compositeSpan(d, s, n, draw.mode, 255);
}

// Transparent source pixels leave the destination as it is in these modes.
bool transparentIsNoOp(BlendMode mode) {
    switch (mode) {
    case BlendMode::Src:
    case BlendMode::Clear:
    case BlendMode::SrcIn:
    case BlendMode::DstIn:
    case BlendMode::Modulate:
        return false;
    default:
        return true;
    }
}

// Integer translation of the whole image: rows copied or blended as they are.
void drawTranslated(QImage& dst, const Draw& draw, int dx, int dy) {
    const int w = draw.view.width(), h = draw.view.height();
    const int x0 = std::max(0, dx), x1 = std::min(dst.width(), dx + w);
    const int y0 = std::max(0, dy), y1 = std::min(dst.height(), dy + h);
    if (x0 >= x1 || y0 >= y1) return;
    uchar* dbits = dst.bits();
    const qsizetype dbpl = dst.bytesPerLine();
    const SourcePixels px(draw.view);
    const int n = x1 - x0;
    auto rows = [&](int ya, int yb) {
        u32* buf = rowBuffer(n);
        for (int y = ya; y < yb; ++y) {
            const u32* s = px.row(y - dy) + (x0 - dx);
            u32* d = reinterpret_cast<u32*>(dbits + dbpl * y) + x0;
            if (draw.filter->isNull() && draw.mode == BlendMode::SrcOver) {
                srcOverSpan(d, s, n, draw.opacity, nullptr);
            } else {
                std::memcpy(buf, s, std::size_t(n) * 4);
                finishSpan(d, buf, n, draw);
            }
        }
    };
    if (qint64(n) * (y1 - y0) >= (1 << 18))
        parallelFor(y0, y1, rows, 16);
    else
        rows(y0, y1);
}

// A double cut to the int range first (giant or infinite values stay well defined).
int toInt(double v) {
    return int(std::clamp(v, -1e9, 1e9));
}

template <class Sampler>
void drawSampled(QImage& dst, const Draw& draw, const Sampler& sampler, double levelScaleX,
                 double levelScaleY) {
    // Destination rows and columns that can be covered, with a pixel of slack for rounding.
    int bx0 = 0, bx1 = dst.width(), by0 = 0, by1 = dst.height();
    const QRectF bounds = draw.toDst.mapRect(draw.cover);
    if (std::isfinite(bounds.left()) && std::isfinite(bounds.right()) && std::isfinite(bounds.top()) &&
        std::isfinite(bounds.bottom())) {
        bx0 = std::max(bx0, toInt(std::floor(bounds.left())) - 1);
        bx1 = std::min(bx1, toInt(std::ceil(bounds.right())) + 1);
        by0 = std::max(by0, toInt(std::floor(bounds.top())) - 1);
        by1 = std::min(by1, toInt(std::ceil(bounds.bottom())) + 1);
    }
    if (bx0 >= bx1 || by0 >= by1) return;

    const QTransform inv = draw.toDst.inverted();
    const double a11 = inv.m11(), a12 = inv.m12(), a21 = inv.m21(), a22 = inv.m22(), adx = inv.dx(),
                 ady = inv.dy();
    const double a13 = inv.m13(), a23 = inv.m23(), a33 = inv.m33();
    const bool projective = !inv.isAffine();
    const double L = draw.cover.left(), R = draw.cover.right(), T = draw.cover.top(), B = draw.cover.bottom();
    const double off = Sampler::kOffset;
    // Steps beyond 2^30 source pixels per destination pixel only occur on one-pixel spans.
    const double stepU = std::clamp(a11 * levelScaleX * kFixedOne, -0x1p62, 0x1p62);
    const double stepV = std::clamp(a12 * levelScaleY * kFixedOne, -0x1p62, 0x1p62);
    const std::int64_t dfu = std::llround(stepU), dfv = std::llround(stepV);

    uchar* dbits = dst.bits();
    const qsizetype dbpl = dst.bytesPerLine();

    auto rows = [&](int ya, int yb) {
        u32* buf = rowBuffer(bx1 - bx0);
        for (int y = ya; y < yb; ++y) {
            const double Y = y + 0.5;
            u32* drow = reinterpret_cast<u32*>(dbits + dbpl * y);
            if (projective) {
                // Per pixel: runs of covered pixels are sampled and blended together.
                auto map = [&](int x, double& u, double& v) {
                    const double X = x + 0.5;
                    const double wq = a13 * X + a23 * Y + a33;
                    if (!(wq > 0)) return false;
                    u = (a11 * X + a21 * Y + adx) / wq;
                    v = (a12 * X + a22 * Y + ady) / wq;
                    return u >= L && u < R && v >= T && v < B;
                };
                int x = bx0;
                while (x < bx1) {
                    double u, v;
                    if (!map(x, u, v)) {
                        ++x;
                        continue;
                    }
                    const int start = x;
                    int n = 0;
                    do {
                        buf[n++] = sampler.sample(std::llround((u * levelScaleX - off) * kFixedOne),
                                                  std::llround((v * levelScaleY - off) * kFixedOne));
                        ++x;
                    } while (x < bx1 && map(x, u, v));
                    finishSpan(drow + start, buf, n, draw);
                }
                continue;
            }
            const double ub = a21 * Y + adx, vb = a22 * Y + ady;
            auto covered = [&](int x) {
                const double X = x + 0.5;
                const double u = a11 * X + ub, v = a12 * X + vb;
                return u >= L && u < R && v >= T && v < B;
            };
            // Centres X with lo <= X <= hi satisfy both bands (up to rounding, fixed below).
            double lo = bx0 + 0.5, hi = bx1 - 0.5;
            auto band = [&](double k, double c, double low, double high) {
                if (k > 0) {
                    lo = std::max(lo, (low - c) / k);
                    hi = std::min(hi, (high - c) / k);
                } else if (k < 0) {
                    lo = std::max(lo, (high - c) / k);
                    hi = std::min(hi, (low - c) / k);
                } else if (!(c >= low && c < high)) {
                    hi = lo - 1;
                }
            };
            band(a11, ub, L, R);
            band(a12, vb, T, B);
            if (!(hi >= lo - 1)) continue;
            int xs = toInt(std::clamp(std::ceil(lo - 0.5), double(bx0), double(bx1)));
            int xe = toInt(std::clamp(std::floor(hi - 0.5) + 1, double(xs), double(bx1)));
            while (xs < xe && !covered(xs))
                ++xs;
            while (xe > xs && !covered(xe - 1))
                --xe;
            if (xs == xe) {
                if (xs < bx1 && covered(xs))
                    ++xe;
                else
                    continue;
            }
            while (xs > bx0 && covered(xs - 1))
                --xs;
            while (xe < bx1 && covered(xe))
                ++xe;

            const double X = xs + 0.5;
            std::int64_t fu = std::llround(((a11 * X + ub) * levelScaleX - off) * kFixedOne);
            std::int64_t fv = std::llround(((a12 * X + vb) * levelScaleY - off) * kFixedOne);
            const int n = xe - xs;
            for (int i = 0; i < n; ++i) {
                buf[i] = sampler.sample(fu, fv);
                fu += dfu;
                fv += dfv;
            }
            finishSpan(drow + xs, buf, n, draw);
        }
    };
    if (qint64(bx1 - bx0) * (by1 - by0) >= (1 << 18))
        parallelFor(by0, by1, rows, 8);
    else
        rows(by0, by1);
}

void drawPrepared(QImage& dst, Draw& draw) {
    if (dst.isNull() || draw.view.isNull() || draw.cover.isEmpty()) return;
    if (draw.opacity == 0 && draw.filter->isNull() && transparentIsNoOp(draw.mode)) return;
    const QTransform& m = draw.toDst;
    for (double v : {m.m11(), m.m12(), m.m13(), m.m21(), m.m22(), m.m23(), m.m31(), m.m32(), m.m33()})
        if (!std::isfinite(v)) return;
    if (!draw.toDst.isInvertible()) return;
    if (dst.format() != kPremultiplied) dst.convertTo(kPremultiplied);
    if (dst.isNull()) return;

    const QTransform& t = draw.toDst;
    const bool wholeImage = draw.cover == QRectF(0, 0, draw.view.width(), draw.view.height());
    if (wholeImage && t.type() <= QTransform::TxTranslate && t.dx() == std::floor(t.dx()) &&
        t.dy() == std::floor(t.dy()) && std::abs(t.dx()) < 1e9 && std::abs(t.dy()) < 1e9) {
        drawTranslated(dst, draw, int(t.dx()), int(t.dy()));
        return;
    }

    if (draw.sampling == Sampling::High) {
        drawSampled(dst, draw, CubicSampler{SourcePixels(draw.view), &cubicTable()}, 1.0, 1.0);
        return;
    }

    // Low and Medium read the nearest pyramid level once the shrink (source pixels per destination
    // pixel along the longer inverse axis step, at the centre for projective transforms) passes 2.
    const QTransform inv = t.inverted();
    double shrink;
    if (inv.isAffine()) {
        shrink = std::max(std::hypot(inv.m11(), inv.m12()), std::hypot(inv.m21(), inv.m22()));
    } else {
        const QPointF c = t.map(draw.cover.center());
        const QPointF p = inv.map(c), px = inv.map(c + QPointF(1, 0)), py = inv.map(c + QPointF(0, 1));
        shrink =
            std::max(std::hypot(px.x() - p.x(), px.y() - p.y()), std::hypot(py.x() - p.x(), py.y() - p.y()));
    }
    int level = 0;
    if (shrink > 2.0)
        level = std::min(int(std::lround(std::log2(shrink))),
                         pyramidLevelCount(draw.view.width(), draw.view.height()));
    const QImage source = level ? pyramidLevel(draw.view, draw.key, draw.box, level) : draw.view;
    const double scaleX = double(source.width()) / draw.view.width();
    const double scaleY = double(source.height()) / draw.view.height();
    if (draw.sampling == Sampling::Low)
        drawSampled(dst, draw, NearestSampler{SourcePixels(source)}, scaleX, scaleY);
    else
        drawSampled(dst, draw, BilinearSampler{SourcePixels(source)}, scaleX, scaleY);
}

u32 opacityByte(float opacity) {
    if (!(opacity > 0.0f)) return 0;
    if (opacity >= 1.0f) return 255;
    return u32(std::lround(opacity * 255.0f));
}

const ColorFilter& noFilter() {
    static const ColorFilter none;
    return none;
}

} // namespace

void drawImage(QImage& dst, const QImage& src, const QTransform& srcToDst, Sampling sampling,
               const ColorFilter& filter, float opacity, BlendMode mode) {
    if (src.isNull()) return;
    // A shallow copy taken before dst is written: drawing an image onto itself then reads the
    // pixels as they were (dst detaches).
    Draw draw{toPremultiplied(src),
              QRectF(0, 0, src.width(), src.height()),
              src.cacheKey(),
              QRect(0, 0, src.width(), src.height()),
              srcToDst,
              sampling,
              &filter,
              opacityByte(opacity),
              mode};
    drawPrepared(dst, draw);
}

void drawImage(QImage& dst, const QImage& src, const QTransform& srcToDst, Sampling sampling, float opacity,
               BlendMode mode) {
    drawImage(dst, src, srcToDst, sampling, noFilter(), opacity, mode);
}

void drawImagePart(QImage& dst, const QImage& src, const QRectF& srcRect, const QTransform& srcToDst,
                   Sampling sampling, const ColorFilter& filter, float opacity, BlendMode mode) {
    if (src.isNull()) return;
    const QImage image = toPremultiplied(src);
    const QRectF part = srcRect.intersected(QRectF(0, 0, image.width(), image.height()));
    if (part.isEmpty()) return;
    // Sampling reads only the texels the part touches: a view of them, clamped at its edges.
    const int ix0 = int(std::floor(part.left())), iy0 = int(std::floor(part.top()));
    const int ix1 = std::min(image.width(), int(std::ceil(part.right())));
    const int iy1 = std::min(image.height(), int(std::ceil(part.bottom())));
    if (ix0 >= ix1 || iy0 >= iy1) return;
    const QImage view(image.constBits() + image.bytesPerLine() * iy0 + qsizetype(ix0) * 4, ix1 - ix0,
                      iy1 - iy0, image.bytesPerLine(), kPremultiplied);
    Draw draw{view,
              part.translated(-ix0, -iy0),
              image.cacheKey(),
              QRect(ix0, iy0, ix1 - ix0, iy1 - iy0),
              QTransform::fromTranslate(ix0, iy0) * srcToDst,
              sampling,
              &filter,
              opacityByte(opacity),
              mode};
    drawPrepared(dst, draw);
}

void drawImageRect(QImage& dst, const QImage& src, const QRectF& srcRect, const QRectF& dstRect,
                   Sampling sampling, const ColorFilter& filter, float opacity, BlendMode mode) {
    if (srcRect.isEmpty() || dstRect.isEmpty()) return;
    // srcRect onto dstRect; a part of srcRect outside the image is simply not drawn.
    const double sx = dstRect.width() / srcRect.width(), sy = dstRect.height() / srcRect.height();
    const QTransform toDst(sx, 0, 0, sy, dstRect.left() - srcRect.left() * sx,
                           dstRect.top() - srcRect.top() * sy);
    drawImagePart(dst, src, srcRect, toDst, sampling, filter, opacity, mode);
}

void drawImageRect(QImage& dst, const QImage& src, const QRectF& srcRect, const QRectF& dstRect,
                   Sampling sampling, float opacity, BlendMode mode) {
    drawImageRect(dst, src, srcRect, dstRect, sampling, noFilter(), opacity, mode);
}

void blendColorMode(QImage& dst, const QImage& src, QPoint topLeft, float opacity) {
    drawImage(dst, src, QTransform::fromTranslate(topLeft.x(), topLeft.y()), Sampling::Low, opacity,
              BlendMode::Color);
}

void drawNinePatch(QImage& dst, const QImage& src, const QRect& center, const QRectF& dstRect,
                   Sampling sampling) {
    if (src.isNull() || dstRect.isEmpty()) return;
    const QRect c = center.intersected(src.rect());
    if (c.isEmpty()) {
        drawImageRect(dst, src, QRectF(src.rect()), dstRect, sampling);
        return;
    }
    // Source cuts and destination cuts along one axis. When the destination is narrower than the
    // two corners together, the corners shrink in proportion and the middle vanishes.
    auto cuts = [](int size, int lo, int hi, double d0, double d1, std::array<double, 4>& s,
                   std::array<double, 4>& d) {
        const double left = lo, right = size - hi, room = d1 - d0;
        s = {0.0, double(lo), double(hi), double(size)};
        double k = 1.0;
        if (left + right > room) k = room / (left + right);
        d = {d0, d0 + left * k, d1 - right * k, d1};
    };
    std::array<double, 4> sx, dx, sy, dy;
    cuts(src.width(), c.left(), c.right() + 1, dstRect.left(), dstRect.right(), sx, dx);
    cuts(src.height(), c.top(), c.bottom() + 1, dstRect.top(), dstRect.bottom(), sy, dy);
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            const QRectF s(QPointF(sx[i], sy[j]), QPointF(sx[i + 1], sy[j + 1]));
            const QRectF d(QPointF(dx[i], dy[j]), QPointF(dx[i + 1], dy[j + 1]));
            if (s.isEmpty() || d.isEmpty()) continue;
            drawImageRect(dst, src, s, d, sampling);
        }
    }
}

Layer::Layer(QImage& dst, BlendMode mode, float opacity)
    : dst_(dst), layer_(makeSurface(dst.width(), dst.height())), mode_(mode), opacity_(opacity) {}

Layer::~Layer() {
    restore();
}

void Layer::restore() {
    if (restored_) return;
    restored_ = true;
    drawImage(dst_, layer_, QTransform(), Sampling::Low, opacity_, mode_);
    layer_ = QImage();
}

} // namespace pictavo
