// Filters on whole images: colour filters, Gaussian blur, drop shadow and 3 x 3 convolution.
// Rows (or tiles) are split over the cores; every pixel's result depends only on the input, so a
// threaded run matches a serial one bit for bit.
#include "core/parallel.h"
#include "core/raster.h"
#include "core/raster_internal.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace pictavo {

using namespace raster;

namespace {

// Images of at least this many pixels are split over the cores.
constexpr qint64 kParallelPixels = 1 << 16;

template <class RowFn> void forEachRow(int height, qint64 pixels, RowFn&& fn) {
    if (pixels >= kParallelPixels)
        parallelFor(0, height, fn, 8);
    else
        fn(0, height);
}

u32* lineBuffer(std::size_t n) {
    thread_local std::vector<u32> buffer;
    if (buffer.size() < n) buffer.resize(n);
    return buffer.data();
}

// --- Colour matrix -------------------------------------------------------------------------------

// Straight (unpremultiplied) value of a premultiplied channel, rounded; a = 0 gives 0.
inline int unpremultiply(u32 c, u32 a, float inverseAlpha) {
    return a == 255 ? int(c) : int(float(c) * inverseAlpha + 0.5f);
}

inline int roundClamp255(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return int(v + 0.5f);
}

u32 applyMatrix(const ColorMatrix& m, u32 p) {
    const u32 a = p >> 24;
    const float inv = a ? 255.0f / float(a) : 0.0f;
    const float r = float(unpremultiply(channel(p, 16), a, inv));
    const float g = float(unpremultiply(channel(p, 8), a, inv));
    const float b = float(unpremultiply(channel(p, 0), a, inv));
    const float alpha = float(a);
    auto row = [&](int i) {
        return m[5 * i] * r + m[5 * i + 1] * g + m[5 * i + 2] * b + m[5 * i + 3] * alpha + m[5 * i + 4];
    };
    const u32 oa = u32(roundClamp255(row(3)));
    return pack(oa, div255(u32(roundClamp255(row(0))) * oa), div255(u32(roundClamp255(row(1))) * oa),
                div255(u32(roundClamp255(row(2))) * oa));
}

} // namespace

// --- ColorFilter ---------------------------------------------------------------------------------

ColorFilter ColorFilter::matrix(const ColorMatrix& m) {
    ColorFilter f;
    f.kind_ = Kind::Matrix;
    f.matrix_ = m;
    return f;
}

ColorFilter ColorFilter::blend(QColor color, BlendMode mode) {
    ColorFilter f;
    f.kind_ = Kind::Blend;
    f.color_ = premultipliedColor(color);
    f.mode_ = mode;
    return f;
}

std::uint32_t ColorFilter::apply(std::uint32_t p) const {
    switch (kind_) {
    case Kind::None:
        return p;
    case Kind::Matrix:
        return applyMatrix(matrix_, p);
    case Kind::Blend:
        return blendPixel(mode_, color_, p);
    }
    return p;
}

void ColorFilter::apply(std::uint32_t* pixels, int count) const {
    switch (kind_) {
    case Kind::None:
        return;
    case Kind::Matrix:
        for (int i = 0; i < count; ++i)
            pixels[i] = applyMatrix(matrix_, pixels[i]);
        return;
    case Kind::Blend:
        withMode(mode_, [&](auto tag) {
            constexpr BlendMode M = decltype(tag)::value;
            const u32 c = color_;
            for (int i = 0; i < count; ++i)
                pixels[i] = blendPixel<M>(c, pixels[i]);
        });
        return;
    }
}

void ColorFilter::apply(QImage& image) const {
    if (image.isNull() || isNull()) return;
    if (image.format() != kPremultiplied) image.convertTo(kPremultiplied);
    uchar* bits = image.bits();
    const qsizetype bpl = image.bytesPerLine();
    const int w = image.width();
    forEachRow(image.height(), qint64(w) * image.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            apply(reinterpret_cast<u32*>(bits + bpl * y), w);
    });
}

void applyColorMatrix(QImage& image, const ColorMatrix& m) {
    ColorFilter::matrix(m).apply(image);
}

ColorMatrix colorMatrixFromNormalized(const ColorMatrix& normalized) {
    ColorMatrix m = normalized;
    for (int i = 0; i < 4; ++i)
        m[5 * i + 4] *= 255.0f;
    return m;
}

void applyBlendColor(QImage& image, QColor color, BlendMode mode) {
    ColorFilter::blend(color, mode).apply(image);
}

// --- Gaussian blur -------------------------------------------------------------------------------

namespace {

// How one axis is blurred: three box passes (windows [lo, hi] around each pixel) or one exact
// Gaussian kernel of `weights` centred on `radius`.
struct AxisBlur {
    bool boxes = false;
    int lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    int radius = 0;
    std::vector<float> weights;
    int reach = 0; // the farthest any window reaches, in pixels
};

AxisBlur planAxis(float sigma) {
    AxisBlur plan;
    if (sigma >= 2.0f) {
        // The usual three-box approximation: box width d from sigma; for an even d two boxes of d
        // (left- and right-biased) and one of d + 1 centred.
        const int d = int(std::floor(double(sigma) * 3.0 * std::sqrt(2.0 * std::numbers::pi) / 4.0 + 0.5));
        plan.boxes = true;
        if (d % 2 == 1) {
            for (int i = 0; i < 3; ++i) {
                plan.lo[i] = -(d / 2);
                plan.hi[i] = d / 2;
            }
        } else {
            plan.lo[0] = -(d / 2);
            plan.hi[0] = d / 2 - 1;
            plan.lo[1] = -(d / 2) + 1;
            plan.hi[1] = d / 2;
            plan.lo[2] = -(d / 2);
            plan.hi[2] = d / 2;
        }
        plan.reach = d / 2 + 1;
        return plan;
    }
    plan.radius = std::max(1, int(std::ceil(3.0f * sigma)));
    plan.weights.resize(std::size_t(2 * plan.radius + 1));
    double sum = 0;
    for (int i = -plan.radius; i <= plan.radius; ++i) {
        const double g = std::exp(-double(i) * i / (2.0 * double(sigma) * sigma));
        plan.weights[std::size_t(i + plan.radius)] = float(g);
        sum += g;
    }
    for (float& w : plan.weights)
        w = float(w / sum);
    plan.reach = plan.radius;
    return plan;
}

// Lines are stored position-major with `Lanes` pixels per position, one line per lane: an image
// row is one lane, a band of columns is kBandLanes lanes.
constexpr int kBandLanes = 16;

// out[k] = mean of in[i + lo .. i + hi] for i = first + k, k < count, in every lane; `in` must be
// readable over the windows and one position beyond.
template <int Lanes> void boxPass(const u32* in, u32* out, int first, int count, int lo, int hi) {
    const int d = hi - lo + 1;
#if PICTAVO_SSE2
    const __m128i zero = _mm_setzero_si128();
    auto widen = [&](u32 p) {
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p)), zero), zero);
    };
    const __m128 scale = _mm_set1_ps(1.0f / float(d));
    __m128i sum[Lanes];
    for (int l = 0; l < Lanes; ++l)
        sum[l] = zero;
    for (int j = first + lo; j <= first + hi; ++j)
        for (int l = 0; l < Lanes; ++l)
            sum[l] = _mm_add_epi32(sum[l], widen(in[j * Lanes + l]));
    for (int k = 0; k < count; ++k) {
        const int i = first + k;
        const u32* enter = in + (i + hi + 1) * Lanes;
        const u32* leave = in + (i + lo) * Lanes;
        u32* o = out + k * Lanes;
        for (int l = 0; l < Lanes; ++l) {
            __m128i v = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(sum[l]), scale));
            v = _mm_packs_epi32(v, v);
            o[l] = u32(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
            sum[l] = _mm_sub_epi32(_mm_add_epi32(sum[l], widen(enter[l])), widen(leave[l]));
        }
    }
#else
    const float scale = 1.0f / float(d);
    int sum[Lanes][4] = {};
    for (int j = first + lo; j <= first + hi; ++j)
        for (int l = 0; l < Lanes; ++l)
            for (int c = 0; c < 4; ++c)
                sum[l][c] += int(channel(in[j * Lanes + l], 8 * c));
    for (int k = 0; k < count; ++k) {
        const int i = first + k;
        for (int l = 0; l < Lanes; ++l) {
            u32 p = 0;
            for (int c = 0; c < 4; ++c)
                p |= u32(std::nearbyint(float(sum[l][c]) * scale)) << (8 * c);
            out[k * Lanes + l] = p;
            for (int c = 0; c < 4; ++c)
                sum[l][c] += int(channel(in[(i + hi + 1) * Lanes + l], 8 * c)) -
                             int(channel(in[(i + lo) * Lanes + l], 8 * c));
        }
    }
#endif
}

// out[k] = sum of weights[j] in[first + k + j - radius] in every lane.
template <int Lanes>
void kernelPass(const u32* in, u32* out, int first, int count, const std::vector<float>& weights,
                int radius) {
    const int taps = int(weights.size());
    for (int k = 0; k < count; ++k) {
        const u32* p = in + (first + k - radius) * Lanes;
        for (int l = 0; l < Lanes; ++l) {
            F4 acc = splat(0.0f);
            for (int j = 0; j < taps; ++j)
                acc = madd(acc, load(p[j * Lanes + l]), weights[std::size_t(j)]);
            out[k * Lanes + l] = storeClamped(acc);
        }
    }
}

// Each pass reads `reach` beyond what it writes, so lines padded by `passes` x reach + 1 on each
// side keep every window inside the buffer, and the pad stays exact (0, or the constant edge).
int lineExtension(const AxisBlur& plan) {
    return (plan.boxes ? 3 : 1) * plan.reach + 1;
}

// Blurs the padded line in `a` (len positions, the line itself at [ext, ext + n)) into out
// (n positions); `b` is scratch of the same size as `a`, and `a` is overwritten.
template <int Lanes> void blurLine(u32* a, u32* b, int len, int ext, int n, const AxisBlur& plan, u32* out) {
    if (!plan.boxes) {
        kernelPass<Lanes>(a, out, ext, n, plan.weights, plan.radius);
        return;
    }
    // Pass k writes positions [k reach, len - k reach); the last one only the line.
    const int r = plan.reach;
    boxPass<Lanes>(a, b + r * Lanes, r, len - 2 * r, plan.lo[0], plan.hi[0]);
    boxPass<Lanes>(b, a + 2 * r * Lanes, 2 * r, len - 4 * r, plan.lo[1], plan.hi[1]);
    boxPass<Lanes>(a, out, ext, n, plan.lo[2], plan.hi[2]);
}

// Blurs every row of `in` along the row into `out` (may be the same image). Outside the row:
// transparent (Decal) or the end pixels (Clamp).
void blurRows(const QImage& in, QImage& out, const AxisBlur& plan, TileMode tile) {
    const int w = in.width(), h = in.height();
    const int ext = lineExtension(plan), len = w + 2 * ext;
    const uchar* src = in.constBits();
    const qsizetype sbpl = in.bytesPerLine();
    uchar* dst = out.bits();
    const qsizetype dbpl = out.bytesPerLine();
    forEachRow(h, qint64(w) * h, [&](int y0, int y1) {
        u32* a = lineBuffer(std::size_t(2 * len));
        u32* b = a + len;
        for (int y = y0; y < y1; ++y) {
            const u32* s = reinterpret_cast<const u32*>(src + sbpl * y);
            std::fill(a, a + ext, tile == TileMode::Clamp ? s[0] : 0u);
            std::memcpy(a + ext, s, std::size_t(w) * 4);
            std::fill(a + ext + w, a + len, tile == TileMode::Clamp ? s[w - 1] : 0u);
            blurLine<1>(a, b, len, ext, w, plan, reinterpret_cast<u32*>(dst + dbpl * y));
        }
    });
}

// Blurs every column of `image` in place, in bands of kBandLanes columns so that each row of a
// band is one contiguous read and write.
void blurColumns(QImage& image, const AxisBlur& plan, TileMode tile) {
    const int w = image.width(), h = image.height();
    const int ext = lineExtension(plan), len = h + 2 * ext;
    uchar* bits = image.bits();
    const qsizetype bpl = image.bytesPerLine();
    auto row = [&](int y) { return reinterpret_cast<u32*>(bits + bpl * y); };
    const int bands = (w + kBandLanes - 1) / kBandLanes;
    auto work = [&](int band0, int band1) {
        u32* a = lineBuffer(std::size_t(2 * len) * kBandLanes);
        u32* b = a + std::size_t(len) * kBandLanes;
        for (int band = band0; band < band1; ++band) {
            const int x0 = band * kBandLanes, lanes = std::min(kBandLanes, w - x0);
            for (int p = 0; p < len; ++p) {
                u32* line = a + std::size_t(p) * kBandLanes;
                const int y = p - ext;
                if ((y < 0 || y >= h) && tile == TileMode::Decal) {
                    std::fill(line, line + kBandLanes, 0u);
                    continue;
                }
                std::memcpy(line, row(clampInt(y, 0, h - 1)) + x0, std::size_t(lanes) * 4);
                std::fill(line + lanes, line + kBandLanes, 0u);
            }
            blurLine<kBandLanes>(a, b, len, ext, h, plan, b);
            for (int y = 0; y < h; ++y)
                std::memcpy(row(y) + x0, b + std::size_t(y) * kBandLanes, std::size_t(lanes) * 4);
        }
    };
    if (qint64(w) * h >= kParallelPixels)
        parallelFor(0, bands, work, 1);
    else
        work(0, bands);
}

// Sigmas beyond this are treated as this (the blur is then flat over any real picture anyway).
constexpr float kMaxSigma = 10000.0f;

float usableSigma(float sigma) {
    return sigma > 0.0f ? std::min(sigma, kMaxSigma) : 0.0f;
}

} // namespace

bool gaussianBlurInto(const QImage& src, QImage& dst, float sigmaX, float sigmaY, TileMode tile) {
    if (src.isNull() || dst.size() != src.size() || dst.format() != kPremultiplied) return false;
    const QImage image = toPremultiplied(src); // holds the pixels: a `dst` sharing them detaches first
    sigmaX = usableSigma(sigmaX);
    sigmaY = usableSigma(sigmaY);
    if (sigmaX > 0.0f) {
        blurRows(image, dst, planAxis(sigmaX), tile);
    } else {
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(dst.scanLine(y), image.constScanLine(y), std::size_t(image.width()) * 4);
    }
    if (sigmaY > 0.0f) blurColumns(dst, planAxis(sigmaY), tile);
    return true;
}

QImage gaussianBlur(const QImage& src, float sigmaX, float sigmaY, TileMode tile) {
    if (src.isNull()) return QImage();
    QImage out(src.width(), src.height(), kPremultiplied);
    if (out.isNull() || !gaussianBlurInto(src, out, sigmaX, sigmaY, tile)) return QImage();
    return out;
}

// --- Drop shadow ---------------------------------------------------------------------------------

QImage dropShadow(const QImage& src, float dx, float dy, float sigmaX, float sigmaY, QColor color,
                  bool shadowOnly) {
    if (src.isNull()) return QImage();
    const QImage image = toPremultiplied(src);
    const int w = image.width(), h = image.height();
    // The silhouette: the shadow colour at every pixel's alpha.
    QImage silhouette(w, h, kPremultiplied);
    if (silhouette.isNull()) return QImage();
    const u32 c = premultipliedColor(color);
    forEachRow(h, qint64(w) * h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const u32* s = reinterpret_cast<const u32*>(image.constScanLine(y));
            u32* d = reinterpret_cast<u32*>(silhouette.scanLine(y));
            for (int x = 0; x < w; ++x)
                d[x] = scalePixel(c, s[x] >> 24);
        }
    });
    const QImage shadow = gaussianBlur(silhouette, sigmaX, sigmaY, TileMode::Decal);
    QImage out = makeSurface(w, h);
    if (out.isNull()) return out;
    drawImage(out, shadow, QTransform::fromTranslate(dx, dy), Sampling::Medium);
    if (!shadowOnly) drawImage(out, image, QTransform(), Sampling::Low);
    return out;
}

// --- 3 x 3 convolution ---------------------------------------------------------------------------

QImage convolve3x3(const QImage& src, const std::array<float, 9>& kernel, float gain, float bias,
                   QPoint kernelOffset, TileMode tile, bool convolveAlpha) {
    if (src.isNull()) return QImage();
    const QImage image = toPremultiplied(src);
    const int w = image.width(), h = image.height();
    QImage out(w, h, kPremultiplied);
    if (out.isNull()) return out;
    // An offset outside the kernel would read beyond it: keep it within 0 .. 2.
    const int ox = std::clamp(kernelOffset.x(), 0, 2), oy = std::clamp(kernelOffset.y(), 0, 2);
    const float b = bias * 255.0f;

    // A copy with a border of 2 pixels (pad per tile mode), straight when the alpha is kept.
    const int pw = w + 4, ph = h + 4;
    std::vector<u32> padded(std::size_t(pw) * std::size_t(ph));
    auto sourceAt = [&](int x, int y) -> u32 {
        if (tile == TileMode::Decal && (x < 0 || y < 0 || x >= w || y >= h)) return 0;
        const u32 p =
            reinterpret_cast<const u32*>(image.constScanLine(clampInt(y, 0, h - 1)))[clampInt(x, 0, w - 1)];
        if (convolveAlpha) return p;
        const u32 a = p >> 24;
        const float inv = a ? 255.0f / float(a) : 0.0f;
        return pack(a, u32(unpremultiply(channel(p, 16), a, inv)), u32(unpremultiply(channel(p, 8), a, inv)),
                    u32(unpremultiply(channel(p, 0), a, inv)));
    };
    forEachRow(ph, qint64(pw) * ph, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < pw; ++x)
                padded[std::size_t(y) * pw + x] = sourceAt(x - 2, y - 2);
    });

    forEachRow(h, qint64(w) * h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const u32* srcRow = reinterpret_cast<const u32*>(image.constScanLine(y));
            u32* d = reinterpret_cast<u32*>(out.scanLine(y));
            for (int x = 0; x < w; ++x) {
                float sum[4] = {0, 0, 0, 0};
                for (int i = 0; i < 9; ++i) {
                    const u32 p =
                        padded[std::size_t(y + 2 + i / 3 - oy) * pw + std::size_t(x + 2 + i % 3 - ox)];
                    for (int c = 0; c < 4; ++c)
                        sum[c] += kernel[std::size_t(i)] * float(channel(p, 8 * c));
                }
                if (convolveAlpha) {
                    const int a = roundClamp255(sum[3] * gain + b);
                    u32 px = u32(a) << 24;
                    for (int c = 0; c < 3; ++c)
                        px |= u32(std::min(roundClamp255(sum[c] * gain + b), a)) << (8 * c);
                    d[x] = px;
                } else {
                    const u32 a = srcRow[x] >> 24;
                    u32 px = a << 24;
                    for (int c = 0; c < 3; ++c)
                        px |= div255(u32(roundClamp255(sum[c] * gain + b)) * a) << (8 * c);
                    d[x] = px;
                }
            }
        }
    });
    return out;
}

} // namespace pictavo
