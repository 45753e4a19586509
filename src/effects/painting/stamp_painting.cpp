#include "effects/painting/stamp_painting.h"

#include "engine/effect_context.h"
#include "engine/effect_runner.h"
#include "engine/repository.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pictavo {

namespace detail {

const CubicWeights& cubicWeights() {
    static const CubicWeights table = [] {
        CubicWeights t{};
        constexpr double B = 1.0 / 3.0, C = 1.0 / 3.0;
        auto k = [&](double x) {
            x = std::abs(x);
            if (x < 1)
                return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
            if (x < 2)
                return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x +
                        (8 * B + 24 * C)) /
                       6;
            return 0.0;
        };
        for (int p = 0; p < 256; ++p) {
            const double d = p / 256.0;
            int sum = 0, largest = 0;
            for (int i = 0; i < 4; ++i) {
                t.w[p][i] = std::int32_t(std::lround(k(d + 1 - i) * (1 << 14)));
                sum += t.w[p][i];
                if (t.w[p][i] > t.w[p][largest]) largest = i;
            }
            t.w[p][largest] += (1 << 14) - sum;
        }
        return t;
    }();
    return table;
}

} // namespace detail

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

float brushAxisAngle(const QImage& cell, int minAlpha, double minMass) {
    if (cell.isNull() || cell.depth() != 32) return 0;
    const int w = cell.width(), h = cell.height();
    const unsigned threshold = unsigned(std::max(1, minAlpha));
    double s = 0, sx = 0, sy = 0;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(cell.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const unsigned a = alphaOf(row[x]);
            if (a < threshold) continue;
            s += a;
            sx += double(a) * x;
            sy += double(a) * y;
        }
    }
    if (s < minMass || s < 1) return 0;
    const double mx = sx / s, my = sy / s;
    double sxx = 0, syy = 0, sxy = 0;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(cell.constScanLine(y));
        const double dy = y - my;
        for (int x = 0; x < w; ++x) {
            const unsigned a = alphaOf(row[x]);
            if (a < threshold) continue;
            const double dx = x - mx;
            sxx += a * dx * dx;
            syy += a * dy * dy;
            sxy += a * dx * dy;
        }
    }
    return float(0.5 * std::atan2(2 * sxy, sxx - syy));
}

StampTint::StampTint(TAlphaColor color, unsigned opacity) {
    const unsigned a = alphaOf(color);
    const unsigned r = div255(redOf(color) * a), g = div255(greenOf(color) * a),
                   b = div255(blueOf(color) * a);
    for (unsigned i = 0; i < 256; ++i) {
        const unsigned f = opacity >= 255 ? i : div255(i * opacity);
        lut[i] = makeColor(div255(a * f), div255(r * f), div255(g * f), div255(b * f));
    }
}

// ---------------------------------------------------------------------------------------------

StampScratch::StampScratch(int side) : side_(std::max(0, side)), pixels_(std::size_t(side_) * side_, 0) {}

void StampScratch::clear() {
    for (int y = dirty_.top(); y <= dirty_.bottom(); ++y)
        std::fill_n(row(y) + dirty_.left(), dirty_.width(), TAlphaColor(0));
    dirty_ = QRect();
}

void StampScratch::compositeOnto(TAlphaColor* const* canvasRows, int dx, int dy, const QRect& window) const {
    const QRect w = window & dirty_;
    for (int r = w.top(); r <= w.bottom(); ++r) {
        const TAlphaColor* s = row(r);
        TAlphaColor* d = canvasRows[r + dy] + dx;
        for (int c = w.left(); c <= w.right(); ++c)
            if (s[c] >> 24) d[c] = stampOver(s[c], d[c]);
    }
}

// ---------------------------------------------------------------------------------------------

Stamp::Stamp(const BrushMask& mask, int centre, double size, double angle, Sampling sampling,
             const StampTint& tint)
    : tint_(&tint) {
    // Below one pixel a stamp covers nothing worth drawing (and its fixed-point steps would grow
    // without bound).
    if (mask.isNull() || !(size >= 1.0) || !std::isfinite(size) || !std::isfinite(angle)) return;
    cubic_ = sampling == Sampling::High;
    const double s = BrushMask::kSide / size; // cell pixels per scratch pixel
    if (cubic_)
        weights_ = &detail::cubicWeights();
    else if (s > 2.0)
        level_ = std::min(int(std::lround(std::log2(s))), BrushMask::kLevels - 1);
    plane_ = mask.level(level_);
    stride_ = mask.stride(level_);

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
    if (dudx_ != 0) stepsPerU_ = kOne / double(dudx_);
    if (dvdx_ != 0) stepsPerV_ = kOne / double(dvdx_);

    const double extent = size / 2 * (std::abs(c) + std::abs(sn));
    const int lo = int(std::floor(centre - extent)) - 1, hi = int(std::ceil(centre + extent)) + 1;
    bounds_ = QRect(QPoint(lo, lo), QPoint(hi, hi));
}

bool Stamp::rowSpan(int Y, int& x0, int& x1) const {
    if (bounds_.isEmpty() || Y < bounds_.top() || Y > bounds_.bottom()) return false;
    constexpr double kOne = 4294967296.0, kEnd = BrushMask::kSide;
    double lo = bounds_.left(), hi = bounds_.right();
    // Columns where 0 <= start + X step < 256, for both cell coordinates; a pixel of slack on
    // each side covers the rounding of the doubles (the fixed-point test decides).
    auto cut = [&](std::int64_t start, std::int64_t step, double stepsPerPixel) {
        if (step == 0) {
            if (start < 0 || start >= (std::int64_t(BrushMask::kSide) << 32)) hi = lo - 1;
            return;
        }
        const double a = double(start) / kOne;
        double e0 = -a * stepsPerPixel, e1 = (kEnd - a) * stepsPerPixel;
        if (step < 0) std::swap(e0, e1);
        // Truncation instead of floor and ceil (library calls without SSE4.1): the slack of one
        // pixel more on each side keeps the range generous.
        lo = std::max(lo, double(int(std::max(e0, lo - 2))) - 2);
        hi = std::min(hi, double(int(std::min(e1, hi + 2))) + 2);
    };
    cut(u00_ + std::int64_t(Y) * dudy_, dudx_, stepsPerU_);
    cut(v00_ + std::int64_t(Y) * dvdy_, dvdx_, stepsPerV_);
    if (hi < lo) return false;
    x0 = int(lo);
    x1 = int(hi);
    return true;
}

void Stamp::drawInto(StampScratch& scratch) const {
    scratch.clear();
    const QRect r = bounds_ & QRect(0, 0, scratch.side(), scratch.side());
    if (r.isEmpty()) return;
    for (int Y = r.top(); Y <= r.bottom(); ++Y) {
        TAlphaColor* row = scratch.row(Y);
        visitRow(Y, r.left(), r.right(), 1, [row](int X, TAlphaColor p) { row[X] = p; });
    }
    scratch.setDirty(r);
}

// ---------------------------------------------------------------------------------------------

void ImpastoRelief(StampScratch& scratch, int centre, int size, int strength, int first, int last) {
    const int c = size / 2;
    const int d = std::max(1, c + size / 4);
    // Pixels outside the stamp's rectangle have alpha 0 and are left alone anyway.
    const QRect area = QRect(QPoint(first, first), QPoint(last, last)) &
                       QRect(QPoint(1, 1), QPoint(scratch.side() - 2, scratch.side() - 2)) & scratch.dirty();
    if (area.isEmpty()) return;
    // The falloff (f x f) div 255 with f = 255 - (dist x 255) div d, per distance.
    std::vector<int> falloff(static_cast<std::size_t>(d));
    for (int dist = 0; dist < d; ++dist) {
        const int f = 255 - (dist * 255) / d;
        falloff[std::size_t(dist)] = (f * f) / 255;
    }
    for (int row = area.top(); row <= area.bottom(); ++row) {
        TAlphaColor* above = scratch.row(row - 1);
        TAlphaColor* px = scratch.row(row);
        TAlphaColor* below = scratch.row(row + 1);
        const int dy = std::abs(row - centre);
        // Only columns within the diamond dist < d.
        const int reach = d - 1 - dy;
        if (reach < 0) continue;
        const int col0 = std::max(area.left(), centre - reach), col1 = std::min(area.right(), centre + reach);
        for (int col = col0; col <= col1; ++col) {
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
        QImage document;
        ctx.runOnUiThread([&] { document = ctx.runner().host().sourceImage(); });
        Dest.fill(hasTransparency(document) ? 0u : 0xFFFFFFFFu);
        return true;
    }
    const QImage base = ctx.baseImage();
    if (!base.isNull()) {
        Dest.fill(0);
        drawImage(Dest, base, QTransform(), Sampling::Low);
    }
    return false;
}

QImage SnapshotPool::take(const QImage& canvas) {
    for (QImage& image : images_) {
        if (image.isNull() || image.size() != canvas.size() || image.format() != canvas.format() ||
            !image.isDetached())
            continue;
        // The last other holder has let go; its reads of the pixels happen before our writes.
        std::atomic_thread_fence(std::memory_order_acquire);
        const qsizetype bytes = std::min(image.bytesPerLine(), canvas.bytesPerLine());
        for (int y = 0; y < canvas.height(); ++y)
            std::memcpy(image.scanLine(y), canvas.constScanLine(y), std::size_t(bytes));
        return image;
    }
    QImage& slot = images_[next_];
    next_ = (next_ + 1) % images_.size();
    slot = canvas.copy();
    return slot;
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
