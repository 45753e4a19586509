#include "effects/painting/stamp_painting.h"

#include "core/large_buffer.h"
#include "engine/effect_context.h"
#include "engine/repository.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pictavo {

// ---------------------------------------------------------------------------------------------

GradientGrid buildGradientGrid(const QImage& image, int gradW, int gradH) {
    GradientGrid grid;
    if (image.isNull() || gradW < 1 || gradH < 1) return grid;
    QImage small = makeSurface(gradW, gradH);
    if (small.isNull()) return grid;
    drawImageRect(small, image, QRectF(image.rect()), QRectF(0, 0, gradW, gradH), Sampling::Medium);

    std::vector<int> lum(std::size_t(gradW) * gradH);
    for (int y = 0; y < gradH; ++y) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(small.constScanLine(y));
        int* out = lum.data() + std::size_t(y) * gradW;
        for (int x = 0; x < gradW; ++x)
            out[x] = (redOf(row[x]) * 30 + greenOf(row[x]) * 59 + blueOf(row[x]) * 11) / 100;
    }
    grid.width = gradW;
    grid.height = gradH;
    grid.cells.assign(std::size_t(gradW) * gradH, TGradientInfo{});
    for (int y = 1; y < gradH - 1; ++y) {
        const int* up = lum.data() + std::size_t(y - 1) * gradW;
        const int* mid = up + gradW;
        const int* down = mid + gradW;
        for (int x = 1; x < gradW - 1; ++x) {
            const int gx =
                2 * mid[x + 1] + up[x + 1] + down[x + 1] - 2 * mid[x - 1] - up[x - 1] - down[x - 1];
            const int gy = 2 * down[x] + down[x - 1] + down[x + 1] - 2 * up[x] - up[x - 1] - up[x + 1];
            TGradientInfo& cell = grid.cells[std::size_t(y) * gradW + x];
            cell.Magnitude = std::uint8_t(std::min(255, std::abs(gx) + std::abs(gy)));
            cell.Angle = float(std::atan2(double(gy), double(gx)));
        }
    }
    return grid;
}

// ---------------------------------------------------------------------------------------------

BrushMask::BrushMask(const QImage& cell) {
    if (cell.isNull() || cell.width() != kSide || cell.height() != kSide) return;
    const QImage image = toPremultiplied(cell);
    std::size_t total = 0;
    for (int l = 0; l < kLevels; ++l) {
        offset_[l] = total + std::size_t(kPad) * stride(l) + kPad;
        total += std::size_t(stride(l)) * stride(l);
    }
    data_.assign(total, 0);

    auto at = [&](int l, int x, int y) -> std::uint8_t& {
        return data_[offset_[l] + std::ptrdiff_t(y) * stride(l) + x];
    };
    for (int y = 0; y < kSide; ++y) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(image.constScanLine(y));
        for (int x = 0; x < kSide; ++x)
            at(0, x, y) = alphaOf(row[x]);
    }
    for (int l = 1; l < kLevels; ++l) {
        const int n = kSide >> l;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                at(l, x, y) =
                    std::uint8_t((at(l - 1, 2 * x, 2 * y) + at(l - 1, 2 * x + 1, 2 * y) +
                                  at(l - 1, 2 * x, 2 * y + 1) + at(l - 1, 2 * x + 1, 2 * y + 1) + 2) >>
                                 2);
    }
    for (int l = 0; l < kLevels; ++l) {
        const int n = kSide >> l;
        Ink box{n, n, -1, -1};
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                if (at(l, x, y) != 0) {
                    box.x0 = std::min(box.x0, x);
                    box.x1 = std::max(box.x1, x);
                    box.y0 = std::min(box.y0, y);
                    box.y1 = std::max(box.y1, y);
                }
        if (box.x1 < 0) box = Ink{};
        ink_[l] = box;
    }
    // Replicated edges: columns first inside the level's rows, then whole rows.
    for (int l = 0; l < kLevels; ++l) {
        const int n = kSide >> l;
        for (int y = 0; y < n; ++y)
            for (int p = 1; p <= kPad; ++p) {
                at(l, -p, y) = at(l, 0, y);
                at(l, n - 1 + p, y) = at(l, n - 1, y);
            }
        for (int p = 1; p <= kPad; ++p) {
            std::memcpy(&at(l, -kPad, -p), &at(l, -kPad, 0), std::size_t(stride(l)));
            std::memcpy(&at(l, -kPad, n - 1 + p), &at(l, -kPad, n - 1), std::size_t(stride(l)));
        }
    }
}

StampTint::StampTint(TAlphaColor color, unsigned opacity) {
    const unsigned a = alphaOf(color);
    const unsigned r = div255(redOf(color) * a), g = div255(greenOf(color) * a),
                   b = div255(blueOf(color) * a);
#if PICTAVO_SSE2
    // Every product here is at most 255 x 255 and div255 stays below 65536: the whole table in
    // 16-bit lanes, two entries (b, g, r, a each) per register. Built for every kept stroke.
    const __m128i channels =
        _mm_setr_epi16(short(b), short(g), short(r), short(a), short(b), short(g), short(r), short(a));
    // Factors f of entries i, i + 1 (each repeated in four lanes), stepping by 4 per pair of registers.
    __m128i i01 = _mm_setr_epi16(0, 0, 0, 0, 1, 1, 1, 1), i23 = _mm_setr_epi16(2, 2, 2, 2, 3, 3, 3, 3);
    const __m128i four = _mm_set1_epi16(4);
    const __m128i op = _mm_set1_epi16(short(std::min(opacity, 255u)));
    for (unsigned i = 0; i < 256; i += 4) {
        __m128i f01 = i01, f23 = i23;
        if (opacity < 255) {
            f01 = div255x8(_mm_mullo_epi16(f01, op));
            f23 = div255x8(_mm_mullo_epi16(f23, op));
        }
        const __m128i lo = div255x8(_mm_mullo_epi16(channels, f01));
        const __m128i hi = div255x8(_mm_mullo_epi16(channels, f23));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lut.data() + i), _mm_packus_epi16(lo, hi));
        i01 = _mm_add_epi16(i01, four);
        i23 = _mm_add_epi16(i23, four);
    }
#else
    for (unsigned i = 0; i < 256; ++i) {
        const unsigned f = opacity >= 255 ? i : div255(i * opacity);
        lut[i] = makeColor(div255(a * f), div255(r * f), div255(g * f), div255(b * f));
    }
#endif
}

// ---------------------------------------------------------------------------------------------

StampScratch::StampScratch(int side) : side_(std::max(0, side)), pixels_(std::size_t(side_) * side_, 0) {}

void StampScratch::clear() {
    for (int y = dirty_.top(); y <= dirty_.bottom(); ++y)
        std::fill_n(row(y) + dirty_.left(), dirty_.width(), TAlphaColor(0));
    dirty_ = QRect();
}

namespace {

// d[i] = stampOver(s[i], d[i]) where s[i]'s alpha is not 0, for i < n.
void stampOverRow(const TAlphaColor* s, TAlphaColor* d, int n) {
    int i = 0;
#if PICTAVO_SSE2
    // stampOver four pixels at a time: k = d x (255 - s.A) fits a 16-bit lane, so does k + (k >> 7),
    // and the cap at 255 is a saturating byte add.
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi32(255);
    for (; i + 4 <= n; i += 4) {
        const __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i sa = _mm_srli_epi32(sp, 24);
        const __m128i skip = _mm_cmpeq_epi32(sa, zero);
        if (_mm_movemask_epi8(skip) == 0xFFFF) continue;
        const __m128i dp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        __m128i inv = _mm_sub_epi32(full, sa);
        inv = _mm_or_si128(inv, _mm_slli_epi32(inv, 16)); // (inv, inv) per pixel
        const __m128i invLo = _mm_unpacklo_epi32(inv, inv), invHi = _mm_unpackhi_epi32(inv, inv);
        __m128i kLo = _mm_mullo_epi16(_mm_unpacklo_epi8(dp, zero), invLo);
        __m128i kHi = _mm_mullo_epi16(_mm_unpackhi_epi8(dp, zero), invHi);
        kLo = _mm_srli_epi16(_mm_add_epi16(kLo, _mm_srli_epi16(kLo, 7)), 8);
        kHi = _mm_srli_epi16(_mm_add_epi16(kHi, _mm_srli_epi16(kHi, 7)), 8);
        const __m128i over = _mm_adds_epu8(_mm_packus_epi16(kLo, kHi), sp);
        const __m128i out = _mm_or_si128(_mm_and_si128(skip, dp), _mm_andnot_si128(skip, over));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), out);
    }
#endif
    for (; i < n; ++i)
        if (s[i] >> 24) d[i] = stampOver(s[i], d[i]);
}

} // namespace

void StampScratch::compositeOnto(TAlphaColor* const* canvasRows, int dx, int dy, const QRect& window) const {
    const QRect w = window & dirty_;
    // The canvas rows lie a whole picture row apart, each a fresh stream for the processor (and in
    // a large picture mostly outside the cache): the rows a few ahead are asked for early.
    constexpr int kAhead = 3;
    for (int r = w.top(); r <= std::min(w.bottom(), w.top() + kAhead - 1); ++r)
        prefetchPixels(canvasRows[r + dy], dx + w.left(), dx + w.right());
    for (int r = w.top(); r <= w.bottom(); ++r) {
        if (r + kAhead <= w.bottom())
            prefetchPixels(canvasRows[r + kAhead + dy], dx + w.left(), dx + w.right());
        stampOverRow(row(r) + w.left(), canvasRows[r + dy] + dx + w.left(), w.width());
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

// The pyramid level round(log2(s)) for a stamp shrunk s times. A run tries dozens of stamps of one
// size in a row, so the last answer is kept (per thread).
int pyramidLevel(double s) {
    thread_local double lastS = 0;
    thread_local int lastLevel = 0;
    if (s != lastS) {
        lastLevel = std::min(int(std::lround(std::log2(s))), BrushMask::kLevels - 1);
        lastS = s;
    }
    return lastLevel;
}

} // namespace

Stamp::Stamp(const BrushMask& mask, int centre, double size, double angle, Sampling sampling,
             const StampTint& tint)
    : tint_(&tint) {
    // Below one pixel a stamp covers nothing worth drawing (and its fixed-point steps would grow
    // without bound).
    if (mask.isNull() || !(size >= 1.0) || !std::isfinite(size) || !std::isfinite(angle)) return;
    cubic_ = sampling == Sampling::High;
    const double s = BrushMask::kSide / size; // cell pixels per scratch pixel
    if (cubic_)
        weights_ = &mitchellWeightsQ14();
    else if (s > 2.0)
        level_ = pyramidLevel(s);
    plane_ = mask.level(level_);
    stride_ = mask.stride(level_);
    {
        // A bilinear sample reads the texel of its position and the next one, so texel t can
        // reach positions t - 1 .. t + 2 of the level; the cubic's four taps reach t - 2 .. t + 3.
        // One more texel either way keeps the cut clear of any rounding.
        const BrushMask::Ink& ink = mask.ink(level_);
        const int margin = cubic_ ? 3 : 2;
        auto cellBound = [&](int texel) {
            const std::int64_t t = std::clamp<std::int64_t>(texel, 0, BrushMask::kSide >> level_);
            return (t << level_) << 32;
        };
        if (ink.x1 >= ink.x0) {
            uLo_ = cellBound(ink.x0 - margin);
            uHi_ = cellBound(ink.x1 + 1 + margin);
            vLo_ = cellBound(ink.y0 - margin);
            vHi_ = cellBound(ink.y1 + 1 + margin);
        }
    }

    // Inverse of: cell -> square of side `size` around 0 -> turn by `angle` -> move to the centre.
    // u = s (cos (X + 0.5 - C) + sin (Y + 0.5 - C)) + 128, v = s (-sin (X + 0.5 - C) + cos (Y + 0.5 - C)) +
    // 128.
    const double c = std::cos(angle), sn = std::sin(angle);
    const double o = 0.5 - centre;
    constexpr double kOne = 4294967296.0;
    dudx_ = std::llround(s * c * kOne);
    dudy_ = std::llround(s * sn * kOne);
    dvdx_ = std::llround(-s * sn * kOne);
    dvdy_ = std::llround(s * c * kOne);
    u00_ = std::llround((s * (c * o + sn * o) + 128) * kOne);
    v00_ = std::llround((s * (-sn * o + c * o) + 128) * kOne);
    if (dudx_ != 0) colsPerU_ = 1.0 / double(dudx_);
    if (dvdx_ != 0) colsPerV_ = 1.0 / double(dvdx_);

    const double extent = size / 2 * (std::abs(c) + std::abs(sn));
    const int lo = int(std::floor(centre - extent)) - 1, hi = int(std::ceil(centre + extent)) + 1;
    bounds_ = QRect(QPoint(lo, lo), QPoint(hi, hi));
    if (uHi_ > uLo_) {
        // Only pixels whose centre maps into the inked part can be covered: the bounding box of
        // that turned rectangle, two pixels generous for the fixed-point rounding.
        constexpr double kUnit = 1.0 / kOne;
        const double us[2] = {(double(uLo_) * kUnit - 128) / s, (double(uHi_) * kUnit - 128) / s};
        const double vs[2] = {(double(vLo_) * kUnit - 128) / s, (double(vHi_) * kUnit - 128) / s};
        double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
        for (double U : us)
            for (double V : vs) {
                const double X = c * U - sn * V - o, Y = sn * U + c * V - o;
                x0 = std::min(x0, X);
                x1 = std::max(x1, X);
                y0 = std::min(y0, Y);
                y1 = std::max(y1, Y);
            }
        bounds_ &= QRect(QPoint(int(std::floor(x0)) - 2, int(std::floor(y0)) - 2),
                         QPoint(int(std::ceil(x1)) + 2, int(std::ceil(y1)) + 2));
    }
}

namespace {

// x / step for x >= 0: the steps the effects use are divided by constants (a multiplication).
inline int divideByStep(int x, int step) {
    switch (step) {
    case 1:
        return x;
    case 2:
        return x / 2;
    case 3:
        return x / 3;
    case 4:
        return x / 4;
    case 5:
        return x / 5;
    default:
        return x / step;
    }
}

// 1 / step for the small steps; rowSpan's estimates only need to be close (they are checked).
constexpr int kInverseSteps = 8;
constexpr std::array<double, kInverseSteps + 1> kInverse = {0,       1.0,     1.0 / 2, 1.0 / 3, 1.0 / 4,
                                                            1.0 / 5, 1.0 / 6, 1.0 / 7, 1.0 / 8};

} // namespace

bool Stamp::rowSpan(int Y, int& first, int last, int step, int& count, std::int64_t& fu,
                    std::int64_t& fv) const {
    if (bounds_.isEmpty() || Y < bounds_.top() || Y > bounds_.bottom()) return false;
    if (first < bounds_.left()) first += divideByStep(bounds_.left() - first + step - 1, step) * step;
    last = std::min(last, bounds_.right());
    if (first > last) return false;
    const int n = divideByStep(last - first, step); // lattice indices 0 .. n
    const std::int64_t u0 = u00_ + std::int64_t(first) * dudx_ + std::int64_t(Y) * dudy_;
    const std::int64_t v0 = v00_ + std::int64_t(first) * dvdx_ + std::int64_t(Y) * dvdy_;
    const std::int64_t su = dudx_ * step, sv = dvdx_ * step;

    // Indices where the cell coordinates start + i step lie in the inked part of the cell (fixed
    // point), estimated with doubles and two indices generous on each side; the exact test then
    // settles both ends.
    if (uHi_ <= uLo_) return false; // a blank mask
    double lo = -1, hi = n + 1;
    const double invStep = step >= 1 && step <= kInverseSteps ? kInverse[std::size_t(step)] : 1.0 / step;
    auto estimate = [&](std::int64_t start, std::int64_t stepOf, double colsPerUnit, std::int64_t from,
                        std::int64_t to) {
        if (stepOf == 0) {
            if (start < from || start >= to) hi = -2;
            return;
        }
        const double perUnit = colsPerUnit * invStep;
        double e0 = double(from - start) * perUnit, e1 = double(to - start) * perUnit;
        if (stepOf < 0) std::swap(e0, e1);
        lo = std::max(lo, e0 - 2);
        hi = std::min(hi, e1 + 2);
    };
    estimate(u0, su, colsPerU_, uLo_, uHi_);
    estimate(v0, sv, colsPerV_, vLo_, vHi_);
    if (hi < lo) return false;
    // Both within -1 .. n + 1 now, so truncation is a floor apart from the clamp at 0.
    int i0 = lo <= 0 ? 0 : int(lo), i1 = hi >= n ? n : int(hi);
    auto inside = [&](int i) {
        return std::uint64_t(u0 + i * su - uLo_) < std::uint64_t(uHi_ - uLo_) &&
               std::uint64_t(v0 + i * sv - vLo_) < std::uint64_t(vHi_ - vLo_);
    };
    while (i0 <= i1 && !inside(i0))
        ++i0;
    while (i1 >= i0 && !inside(i1))
        --i1;
    if (i0 > i1) return false;
    first += i0 * step;
    count = i1 - i0 + 1;
    fu = u0 + i0 * su;
    fv = v0 + i0 * sv;
    return true;
}

void Stamp::renderSpan(std::int64_t fu, std::int64_t fv, int count, TAlphaColor* out) const {
    renderSteps(fu, fv, dudx_, dvdx_, count, out);
}

namespace {

// TrialSums of the pixels p[i] (i < n) whose alpha is not 0 against source s[i step] and canvas
// c[i step].
void scorePixels(const TAlphaColor* p, const TAlphaColor* s, const TAlphaColor* c, int step, int n, bool same,
                 TrialSums& sums) {
    int i = 0;
#if PICTAVO_SSE2
    // Four pixels at a time. Each sum is one of byte differences, so psadbw adds them up whole:
    // |dA| + |dR| + |dG| + |dB| over all bytes plus |dA| once more over the alpha bytes. Pixels of
    // stamp alpha 0 are zeroed in all three operands and add nothing. The stamp-over is the one of
    // stampOverRow, the same bytes as stampOver.
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi32(255);
    const __m128i alphaMask = _mm_set1_epi32(int(0xFF000000u));
    __m128i before = zero, after = zero, kept = zero, sameN = zero, sameA = zero;
    for (; i + 4 <= n; i += 4) {
        const __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i sa = _mm_srli_epi32(sp, 24);
        const __m128i keep = _mm_xor_si128(_mm_cmpeq_epi32(sa, zero), _mm_set1_epi32(-1));
        if (_mm_movemask_epi8(keep) == 0) continue;
        __m128i sv, cv;
        if (step == 1) {
            sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
        } else {
            const std::ptrdiff_t j = std::ptrdiff_t(i) * step;
            sv = _mm_setr_epi32(int(s[j]), int(s[j + step]), int(s[j + 2 * step]), int(s[j + 3 * step]));
            cv = _mm_setr_epi32(int(c[j]), int(c[j + step]), int(c[j + 2 * step]), int(c[j + 3 * step]));
        }
        __m128i inv = _mm_sub_epi32(full, sa);
        inv = _mm_or_si128(inv, _mm_slli_epi32(inv, 16));
        const __m128i invLo = _mm_unpacklo_epi32(inv, inv), invHi = _mm_unpackhi_epi32(inv, inv);
        __m128i kLo = _mm_mullo_epi16(_mm_unpacklo_epi8(cv, zero), invLo);
        __m128i kHi = _mm_mullo_epi16(_mm_unpackhi_epi8(cv, zero), invHi);
        kLo = _mm_srli_epi16(_mm_add_epi16(kLo, _mm_srli_epi16(kLo, 7)), 8);
        kHi = _mm_srli_epi16(_mm_add_epi16(kHi, _mm_srli_epi16(kHi, 7)), 8);
        const __m128i over = _mm_and_si128(_mm_adds_epu8(_mm_packus_epi16(kLo, kHi), sp), keep);
        sv = _mm_and_si128(sv, keep);
        cv = _mm_and_si128(cv, keep);
        const __m128i svA = _mm_and_si128(sv, alphaMask);
        before = _mm_add_epi64(
            before, _mm_add_epi64(_mm_sad_epu8(sv, cv), _mm_sad_epu8(svA, _mm_and_si128(cv, alphaMask))));
        const __m128i a =
            _mm_add_epi64(_mm_sad_epu8(sv, over), _mm_sad_epu8(svA, _mm_and_si128(over, alphaMask)));
        after = _mm_add_epi64(after, a);
        kept = _mm_sub_epi32(kept, keep);
        if (same) {
            const __m128i eq = _mm_and_si128(_mm_cmpeq_epi32(sv, cv), keep);
            if (_mm_movemask_epi8(eq) != 0) {
                const __m128i se = _mm_and_si128(sv, eq), oe = _mm_and_si128(over, eq);
                sameA = _mm_add_epi64(
                    sameA, _mm_add_epi64(_mm_sad_epu8(se, oe), _mm_sad_epu8(_mm_and_si128(se, alphaMask),
                                                                            _mm_and_si128(oe, alphaMask))));
                sameN = _mm_sub_epi32(sameN, eq);
            }
        }
    }
    auto sum64 = [](__m128i v) {
        return std::int64_t(_mm_cvtsi128_si64(v)) + std::int64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
    };
    auto sum32 = [](__m128i v) {
        alignas(16) std::int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
        return std::int64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
    };
    sums.before += sum64(before);
    sums.after += sum64(after);
    sums.count += sum32(kept);
    if (same) {
        sums.sameAfter += sum64(sameA);
        sums.sameCount += sum32(sameN);
    }
#endif
    for (; i < n; ++i) {
        if (!(p[i] >> 24)) continue;
        const TAlphaColor sp = s[std::ptrdiff_t(i) * step], cv = c[std::ptrdiff_t(i) * step];
        const int b = colorError(sp, cv);
        const int a = colorError(sp, stampOver(p[i], cv));
        sums.before += b;
        sums.after += a;
        ++sums.count;
        if (same && b == 0) {
            ++sums.sameCount;
            sums.sameAfter += a;
        }
    }
}

} // namespace

void Stamp::scoreRow(int Y, int first, int last, int step, const TAlphaColor* src, const TAlphaColor* canvas,
                     bool same, TrialSums& sums) const {
    int count;
    std::int64_t fu, fv;
    if (!rowSpan(Y, first, last, step, count, fu, fv)) return;
    const std::int64_t su = dudx_ * step, sv = dvdx_ * step;
    constexpr int kChunk = 128;
    alignas(16) TAlphaColor buffer[kChunk];
    for (int done = 0; done < count; done += kChunk) {
        const int n = std::min(kChunk, count - done);
        renderSteps(fu + done * su, fv + done * sv, su, sv, n, buffer);
        const std::ptrdiff_t X = first + std::ptrdiff_t(done) * step;
        scorePixels(buffer, src + X, canvas + X, step, n, same, sums);
    }
}

namespace {

#if PICTAVO_AVX2
// Integer part - 1 and fraction (8 bits) of the sampler positions (u >> level) - 2^31 of eight
// cell coordinates u (even pixels in `even`, odd ones in `odd`), in pixel order. Adding 2^32 to a
// position keeps it positive, so logical shifts give its integer part plus one and the same low 32
// bits (the fraction).
PICTAVO_TARGET_AVX2 inline void splitPositions(__m256i even, __m256i odd, __m128i shift, __m256i one,
                                               __m256i& whole, __m256i& fraction) {
    const __m256i half = _mm256_set1_epi64x(std::int64_t(1) << 31);
    const __m256i e = _mm256_add_epi64(_mm256_srl_epi64(even, shift), half);
    const __m256i o = _mm256_add_epi64(_mm256_srl_epi64(odd, shift), half);
    whole = _mm256_sub_epi32(_mm256_blend_epi32(_mm256_srli_epi64(e, 32), o, 0xAA), one);
    fraction = _mm256_srli_epi32(_mm256_blend_epi32(e, _mm256_slli_epi64(o, 32), 0xAA), 24);
}

// Stamp::sampleBilinear and the tint of eight pixels at a time: out[i] = lut[sample at (fu + i su,
// fv + i sv)] for i < count, every such position inside the cell (u and v in 0 .. 256 << 32). The same
// integers as the scalar sampler: the texel pairs come from two gathers and each blend is one
// multiply-add of 16-bit pairs ((256 - f) and f against two texels) in a 32-bit lane. A gather reads
// four bytes from the texel on: at most two columns into the next padded row of the level, never
// past it (the last texel read is in the border row below the level's last row).
PICTAVO_TARGET_AVX2 void renderBilinearAvx2(const std::uint8_t* plane, int stride, int level,
                                            const TAlphaColor* lut, std::int64_t fu, std::int64_t fv,
                                            std::int64_t su, std::int64_t sv, int count, TAlphaColor* out) {
    // Even pixels in one register, odd ones in the other, so that their 32-bit halves interleave
    // back into pixel order with one blend.
    __m256i uEven = _mm256_setr_epi64x(fu, fu + 2 * su, fu + 4 * su, fu + 6 * su);
    __m256i uOdd = _mm256_setr_epi64x(fu + su, fu + 3 * su, fu + 5 * su, fu + 7 * su);
    __m256i vEven = _mm256_setr_epi64x(fv, fv + 2 * sv, fv + 4 * sv, fv + 6 * sv);
    __m256i vOdd = _mm256_setr_epi64x(fv + sv, fv + 3 * sv, fv + 5 * sv, fv + 7 * sv);
    const __m256i uStep = _mm256_set1_epi64x(8 * su), vStep = _mm256_set1_epi64x(8 * sv);
    const __m128i shift = _mm_cvtsi32_si128(level);
    const __m256i one = _mm256_set1_epi32(1), bytes = _mm256_set1_epi32(0x00FF00FF);
    const __m256i full = _mm256_set1_epi32(256), round = _mm256_set1_epi32(128);
    const __m256i rowStride = _mm256_set1_epi32(stride);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const auto* base = reinterpret_cast<const int*>(plane);
    const auto* tints = reinterpret_cast<const int*>(lut);
    for (int i = 0; i < count; i += 8) {
        // The last group may be short: its lanes past the end read and write nothing (their
        // positions may lie outside the cell).
        const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(count - i), lane);
        __m256i x0, fx, y0, fy;
        splitPositions(uEven, uOdd, shift, one, x0, fx);
        splitPositions(vEven, vOdd, shift, one, y0, fy);
        uEven = _mm256_add_epi64(uEven, uStep);
        uOdd = _mm256_add_epi64(uOdd, uStep);
        vEven = _mm256_add_epi64(vEven, vStep);
        vOdd = _mm256_add_epi64(vOdd, vStep);
        const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(y0, rowStride), x0);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i top = _mm256_mask_i32gather_epi32(zero, base, at, live, 1);
        const __m256i bottom =
            _mm256_mask_i32gather_epi32(zero, base, _mm256_add_epi32(at, rowStride), live, 1);
        // (texel above, texel below) of the left and of the right column, as 16-bit pairs.
        const __m256i left =
            _mm256_and_si256(_mm256_blend_epi16(top, _mm256_slli_epi32(bottom, 16), 0xAA), bytes);
        const __m256i right = _mm256_and_si256(
            _mm256_blend_epi16(_mm256_srli_epi32(top, 8), _mm256_slli_epi32(bottom, 8), 0xAA), bytes);
        const __m256i wy = _mm256_or_si256(_mm256_sub_epi32(full, fy), _mm256_slli_epi32(fy, 16));
        const __m256i wx = _mm256_or_si256(_mm256_sub_epi32(full, fx), _mm256_slli_epi32(fx, 16));
        const __m256i l = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(left, wy), round), 8);
        const __m256i r = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(right, wy), round), 8);
        const __m256i lr = _mm256_or_si256(l, _mm256_slli_epi32(r, 16));
        const __m256i a = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(lr, wx), round), 8);
        const __m256i pixels = _mm256_mask_i32gather_epi32(zero, tints, a, live, 4);
        if (count - i >= 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), pixels);
        else
            _mm256_maskstore_epi32(reinterpret_cast<int*>(out + i), live, pixels);
    }
}
#endif

} // namespace

void Stamp::renderSteps(std::int64_t fu, std::int64_t fv, std::int64_t su, std::int64_t sv, int count,
                        TAlphaColor* out) const {
    const TAlphaColor* lut = tint_->lut.data();
#if PICTAVO_AVX2
    if (!cubic_ && cpuHasAvx2()) {
        renderBilinearAvx2(plane_, stride_, level_, lut, fu, fv, su, sv, count, out);
        return;
    }
#endif
    if (cubic_) {
        for (int i = 0; i < count; ++i, fu += su, fv += sv)
            out[i] = lut[sampleCubic(fu, fv)];
    } else {
        for (int i = 0; i < count; ++i, fu += su, fv += sv)
            out[i] = lut[sampleBilinear(fu, fv)];
    }
}

void Stamp::drawInto(StampScratch& scratch) const {
    scratch.clear();
    const QRect r = bounds_ & QRect(0, 0, scratch.side(), scratch.side());
    if (r.isEmpty()) return;
    // Pixels of alpha 0 are 0 in every channel (a tint's colour bytes never exceed its alpha),
    // so the whole covered run is written as it is.
    for (int Y = r.top(); Y <= r.bottom(); ++Y) {
        int first = r.left(), count;
        std::int64_t fu, fv;
        if (rowSpan(Y, first, r.right(), 1, count, fu, fv)) renderSpan(fu, fv, count, scratch.row(Y) + first);
    }
    scratch.setDirty(r);
}

void Stamp::drawOver(TAlphaColor* const* canvasRows, int dx, int dy, const QRect& window) const {
    const QRect w = window & bounds_;
    if (w.isEmpty()) return;
    constexpr int kChunk = 256;
    TAlphaColor buffer[kChunk];
    for (int Y = w.top(); Y <= w.bottom(); ++Y) {
        int first = w.left(), count;
        std::int64_t fu, fv;
        if (!rowSpan(Y, first, w.right(), 1, count, fu, fv)) continue;
        TAlphaColor* d = canvasRows[Y + dy] + first + dx;
        for (int done = 0; done < count; done += kChunk) {
            const int n = std::min(kChunk, count - done);
            renderSpan(fu + std::int64_t(done) * dudx_, fv + std::int64_t(done) * dvdx_, n, buffer);
            stampOverRow(buffer, d + done, n);
        }
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

#if PICTAVO_SSE2
// floor(x / 255) per 32-bit lane, exact for x in 0 .. 72000.
inline __m128i floorDiv255x4(__m128i x) {
    const __m128i y = _mm_add_epi32(x, _mm_set1_epi32(1));
    return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(y, _mm_srli_epi32(y, 8)), _mm_srli_epi32(y, 16)), 8);
}

// floor(a b / 255) per 16-bit lane, for a b in 0 .. 72000.
inline __m128i mulFloorDiv255x8(__m128i a, __m128i b) {
    const __m128i lo = _mm_mullo_epi16(a, b), hi = _mm_mulhi_epu16(a, b);
    return _mm_packs_epi32(floorDiv255x4(_mm_unpacklo_epi16(lo, hi)),
                           floorDiv255x4(_mm_unpackhi_epi16(lo, hi)));
}

// The alpha bytes of eight pixels, one per 16-bit lane.
inline __m128i alphas8(const TAlphaColor* p) {
    return _mm_packs_epi32(_mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 24),
                           _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)), 24));
}

// Whether one of px[0 .. 7] has an alpha above 5 (the relief leaves the others alone).
inline bool anyReliefAlpha(const TAlphaColor* px) {
    return _mm_movemask_epi8(_mm_cmpgt_epi16(alphas8(px), _mm_set1_epi16(5))) != 0;
}

// The relief of eight neighbouring pixels px[0 .. 7], the scalar rule of ImpastoRelief in 16-bit
// lanes: every intermediate is at most 72000 in size, the products beyond 16 bits are taken in
// 32-bit lanes, and the divisions truncate towards zero as the scalar ones do (magnitudes with the
// sign of t - u put back at the end). `fall` holds the falloff of the eight pixels. Needs a
// strength in 0 .. 35 (then |t - u| x strength stays within 2800).
inline void reliefEight(TAlphaColor* px, const TAlphaColor* above, const TAlphaColor* below, __m128i fall,
                        __m128i strength) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i l = alphas8(px);
    const __m128i lim = _mm_set1_epi16(40), nlim = _mm_set1_epi16(-40);
    const __m128i t =
        _mm_max_epi16(_mm_min_epi16(_mm_sub_epi16(alphas8(px + 1), alphas8(px - 1)), lim), nlim);
    const __m128i u = _mm_max_epi16(_mm_min_epi16(_mm_sub_epi16(alphas8(below), alphas8(above)), lim), nlim);
    const __m128i d = _mm_sub_epi16(t, u);
    const __m128i negative = _mm_cmpgt_epi16(zero, d);
    const __m128i ad = _mm_sub_epi16(_mm_xor_si128(d, negative), negative);
    // |k1| = |t - u| strength div 10 (x 6554 >> 16 is exact up to 2800).
    const __m128i m1 = _mm_mulhi_epu16(_mm_mullo_epi16(ad, strength), _mm_set1_epi16(6554));
    // (l l) div 255 (x 0x8081 >> 23 is exact up to 65025).
    const __m128i sq =
        _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(l, l), _mm_set1_epi16(short(0x8081))), 7);
    const __m128i m2 = mulFloorDiv255x8(m1, sq);
    __m128i mA = _mm_min_epi16(mulFloorDiv255x8(m2, fall), _mm_set1_epi16(50));
    mA = _mm_and_si128(mA, _mm_cmpgt_epi16(l, _mm_set1_epi16(5))); // alpha 5 or less: left alone
    const __m128i changed = _mm_cmpgt_epi16(mA, zero);
    if (_mm_movemask_epi8(changed) == 0) return;
    const __m128i lighten = _mm_andnot_si128(negative, changed), darken = _mm_and_si128(negative, changed);
    const __m128i n = _mm_sub_epi16(_mm_set1_epi16(255), _mm_srli_epi16(mA, 1));

    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 4));
    const __m128i byteMask = _mm_set1_epi32(0xFF);
    auto channel = [&](int shift) {
        const __m128i v = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, shift), byteMask),
                                          _mm_and_si128(_mm_srli_epi32(p1, shift), byteMask));
        // Lighter: v + (A (l - v)) / 512, truncated towards zero, cut to 0 .. 255.
        const __m128i k = _mm_mullo_epi16(mA, _mm_sub_epi16(l, v));
        const __m128i q =
            _mm_srai_epi16(_mm_add_epi16(k, _mm_and_si128(_mm_srai_epi16(k, 15), _mm_set1_epi16(511))), 9);
        const __m128i up = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(v, q), zero), _mm_set1_epi16(255));
        // Darker: (v n) >> 8.
        const __m128i down = _mm_srli_epi16(_mm_mullo_epi16(v, n), 8);
        const __m128i keep = _mm_andnot_si128(changed, v);
        return _mm_or_si128(keep, _mm_or_si128(_mm_and_si128(lighten, up), _mm_and_si128(darken, down)));
    };
    const __m128i r = channel(16), g = channel(8), b = channel(0);
    const __m128i gb = _mm_or_si128(b, _mm_slli_epi16(g, 8));
    const __m128i ar = _mm_or_si128(r, _mm_slli_epi16(l, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px), _mm_unpacklo_epi16(gb, ar));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + 4), _mm_unpackhi_epi16(gb, ar));
}
#endif

} // namespace

void ImpastoRelief(StampScratch& scratch, int centre, int size, int strength, int first, int last) {
    const int c = size / 2;
    const int d = std::max(1, c + size / 4);
    // Pixels outside the stamp's rectangle have alpha 0 and are left alone anyway.
    const QRect area = QRect(QPoint(first, first), QPoint(last, last)) &
                       QRect(QPoint(1, 1), QPoint(scratch.side() - 2, scratch.side() - 2)) & scratch.dirty();
    if (area.isEmpty()) return;
    // The falloff (f x f) div 255 with f = 255 - (dist x 255) div d, per distance.
    // Per-thread tables, kept from one stamp to the next.
    thread_local std::vector<int> falloff;
    falloff.resize(static_cast<std::size_t>(d));
    for (int dist = 0; dist < d; ++dist) {
        const int f = 255 - (dist * 255) / d;
        falloff[std::size_t(dist)] = (f * f) / 255;
    }
#if PICTAVO_SSE2
    const bool wide = strength >= 0 && strength <= 35;
    const __m128i strength8 = _mm_set1_epi16(short(wide ? strength : 0));
#endif
    for (int row = area.top(); row <= area.bottom(); ++row) {
        TAlphaColor* above = scratch.row(row - 1);
        TAlphaColor* px = scratch.row(row);
        TAlphaColor* below = scratch.row(row + 1);
        const int dy = std::abs(row - centre);
        // Only columns within the diamond dist < d.
        const int reach = d - 1 - dy;
        if (reach < 0) continue;
        const int col0 = std::max(area.left(), centre - reach), col1 = std::min(area.right(), centre + reach);
        int col = col0;
#if PICTAVO_SSE2
        // Eight pixels at a time; they read their neighbours' alpha only, which never changes.
        // Groups whose pixels are all faint (the clear parts of a brush) are passed over whole.
        if (wide && col1 - col0 + 1 >= 8) {
            for (; col + 8 <= col1 + 1; col += 8) {
                if (!anyReliefAlpha(px + col)) continue;
                alignas(16) std::uint16_t fall[8];
                for (int j = 0; j < 8; ++j)
                    fall[j] = std::uint16_t(falloff[std::size_t(std::abs(col + j - centre) + dy)]);
                reliefEight(px + col, above + col, below + col,
                            _mm_load_si128(reinterpret_cast<const __m128i*>(fall)), strength8);
            }
        }
#endif
        for (; col <= col1; ++col) {
            const int l = alphaOf(px[col]);
            if (l <= 5) continue;
            const int t = clampInt(int(alphaOf(px[col + 1])) - int(alphaOf(px[col - 1])), -40, 40);
            const int u = clampInt(int(alphaOf(below[col])) - int(alphaOf(above[col])), -40, 40);
            if (t == u) continue; // A = 0
            const int dist = std::abs(col - centre) + dy;
            const int k1 = ((t - u) * strength) / 10;
            const int k2 = (k1 * ((l * l) / 255)) / 255;
            const int A = clampInt((k2 * falloff[std::size_t(dist)]) / 255, -50, 50);
            if (A == 0) continue;
            const TAlphaColor p = px[col];
            int ch[3] = {redOf(p), greenOf(p), blueOf(p)};
            if (A > 0) {
                for (int& v : ch)
                    v = clampInt(v + (A * (l - v)) / 512, 0, 255);
            } else {
                const int n = 255 - (-A) / 2;
                for (int& v : ch)
                    v = (v * n) >> 8;
            }
            px[col] = makeColor(unsigned(l), unsigned(ch[0]), unsigned(ch[1]), unsigned(ch[2]));
        }
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

// Rows scanned until the first pixel that is not opaque.
bool hasTransparency(const QImage& image) {
    if (image.isNull() || !image.hasAlphaChannel()) return false;
    const QImage pixels = toPremultiplied(image);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            if (alphaOf(row[x]) != 255) return true;
    }
    return false;
}

} // namespace

bool startPaintingCanvas(QImage& Dest, bool Preview, EffectContext& ctx) {
    if (Preview) {
        Dest.fill(0);
        return true;
    }
    if (ctx.eraseBackground()) {
        Dest.fill(hasTransparency(ctx.documentSource()) ? 0u : 0xFFFFFFFFu);
        return true;
    }
    const QImage base = ctx.baseImage();
    if (!base.isNull()) {
        Dest.fill(0);
        drawImage(Dest, base, QTransform(), Sampling::Low);
    }
    return false;
}

QImage copyToLargePages(const QImage& image) {
    if (image.isNull() || image.format() != kPremultiplied) return QImage();
    QImage copy = makeLargeSurfaceUninitialised(image.width(), image.height());
    if (copy.isNull()) return copy;
    const std::size_t bytes = std::size_t(image.width()) * sizeof(TAlphaColor);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(copy.scanLine(y), image.constScanLine(y), bytes);
    return copy;
}

void CanvasCopy::copyRows(const QImage& from, QImage& to) {
    const std::size_t bytes = std::size_t(std::min(from.bytesPerLine(), to.bytesPerLine()));
    for (int y = 0; y < to.height(); ++y)
        std::memcpy(to.scanLine(y), from.constScanLine(y), bytes);
}

QImage SnapshotPool::reserve(const QImage& canvas) {
    for (QImage& image : images_) {
        if (image.isNull() || image.size() != canvas.size() || image.format() != canvas.format() ||
            !image.isDetached())
            continue;
        // The last other holder has let go; its reads of the pixels happen before our writes.
        std::atomic_thread_fence(std::memory_order_acquire);
        (void)image.bits(); // a write access while the pool alone holds it: new cache key, no copy
        return image;
    }
    QImage& slot = images_[next_];
    next_ = (next_ + 1) % images_.size();
    // A fresh picture of tens of megabytes on 2 MiB pages: a few dozen page faults, not thousands.
    slot = canvas.format() == kPremultiplied ? makeLargeSurfaceUninitialised(canvas.width(), canvas.height())
                                             : QImage();
    if (slot.isNull()) slot = canvas.copy();
    return slot;
}

void SnapshotPool::fill(const QImage& snapshot, const TAlphaColor* const* rows) {
    auto* to = const_cast<uchar*>(snapshot.constBits());
    const qsizetype line = snapshot.bytesPerLine();
    for (int y = 0; y < snapshot.height(); ++y)
        std::memcpy(to + y * line, rows[y], std::size_t(snapshot.width()) * 4);
}

QImage SnapshotPool::take(const QImage& canvas) {
    QImage image = reserve(canvas);
    // Written through constBits(): the pool shares the picture, and a write access would detach it.
    auto* to = const_cast<uchar*>(image.constBits());
    const qsizetype bytes = std::min(image.bytesPerLine(), canvas.bytesPerLine());
    for (int y = 0; y < canvas.height(); ++y)
        std::memcpy(to + y * image.bytesPerLine(), canvas.constScanLine(y), std::size_t(bytes));
    return image;
}

void readBrushSheet(EffectContext& ctx, QImage& sheet, int& count) {
    sheet = QImage();
    count = 0;
    ctx.withRepository([&](Repository& r) {
        sheet = r.Brushes;
        count = r.GlobalBrushCount;
    });
}

} // namespace pictavo
