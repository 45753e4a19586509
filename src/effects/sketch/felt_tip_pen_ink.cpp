#include "effects/sketch/felt_tip_pen.h"

#include "core/premultiplied.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace pictavo {

namespace {

// Round-cap half circles and curve pieces: with widths of at most a few pixels, more vertices
// change no pixel.
constexpr int kCapSegments = 6;
constexpr double kCurvePieceLength = 4.0; // pixels of chord per flattened piece
constexpr int kMaxCurvePieces = 16;

// cos and sin of j * pi / kCapSegments for j = 0 .. 2 kCapSegments - 1.
struct CapAngles {
    double cos[2 * kCapSegments], sin[2 * kCapSegments];
    CapAngles() {
        for (int j = 0; j < 2 * kCapSegments; ++j) {
            cos[j] = std::cos(j * std::numbers::pi / kCapSegments);
            sin[j] = std::sin(j * std::numbers::pi / kCapSegments);
        }
    }
};
const CapAngles kCapAngles;

inline double lengthOf(QPointF v) {
    return std::sqrt(v.x() * v.x() + v.y() * v.y());
}

// `d` := ink `s` (premultiplied) multiplied onto `d`: s (1 - da) + d (1 - sa) + s d per colour
// channel, source-over alpha. Every sum stays within 255 * 255, where div255 is exact.
inline TAlphaColor multiplyOver(TAlphaColor d, unsigned sa, unsigned sr, unsigned sg, unsigned sb) {
    const unsigned da = alphaOf(d), ia = 255 - sa;
    const unsigned dr = redOf(d), dg = greenOf(d), db = blueOf(d);
    if (da == 255) // opaque paper, the common case: s (1 - da) vanishes and the alpha stays
        return makeColor(255, div255(dr * (ia + sr)), div255(dg * (ia + sg)), div255(db * (ia + sb)));
    const unsigned ida = 255 - da;
    return makeColor(sa + da - div255(sa * da), div255(sr * ida + dr * ia + sr * dr),
                     div255(sg * ida + dg * ia + sg * dg), div255(sb * ida + db * ia + sb * db));
}

} // namespace

MarkerInk::MarkerInk(QImage& target) : target_(target) {}

void MarkerInk::addLine(QPointF p0, QPointF p1) {
    if (p0.y() == p1.y()) return; // a horizontal edge encloses no area
    double dir = 1;
    if (p0.y() > p1.y()) {
        std::swap(p0, p1);
        dir = -1;
    }
    const double dxdy = (p1.x() - p0.x()) / (p1.y() - p0.y());
    const int yEnd = std::min(boxH_, int(std::ceil(p1.y())));
    for (int y = std::max(0, int(std::floor(p0.y()))); y < yEnd; ++y) {
        const double top = std::max(double(y), p0.y()), bottom = std::min(double(y + 1), p1.y());
        const double d = (bottom - top) * dir; // signed height of the edge in this row
        // Interpolated ends, kept inside the box against rounding.
        const double xMax = boxW_ - 2;
        const double xTop = std::clamp(p0.x() + (top - p0.y()) * dxdy, 0.0, xMax);
        const double xBottom = std::clamp(p0.x() + (bottom - p0.y()) * dxdy, 0.0, xMax);
        const double x0 = std::min(xTop, xBottom), x1 = std::max(xTop, xBottom);
        const double x0floor = std::floor(x0);
        const int x0i = int(x0floor), x1i = int(std::ceil(x1));
        float* row = cells_.data() + std::size_t(y) * boxW_;
        int last;
        if (x1i <= x0i + 1) {
            // Within one cell: the area right of the edge's mean x goes to the next cell.
            const double xm = 0.5 * (xTop + xBottom) - x0floor;
            row[x0i] += float(d - d * xm);
            row[x0i + 1] += float(d * xm);
            last = x0i + 1;
        } else {
            // Across several cells: the area grows linearly between the two partial cells.
            const double s = 1.0 / (x1 - x0);
            const double x0f = x0 - x0floor;
            const double a0 = 0.5 * s * (1 - x0f) * (1 - x0f);
            const double x1f = x1 - std::ceil(x1) + 1;
            const double am = 0.5 * s * x1f * x1f;
            row[x0i] += float(d * a0);
            if (x1i == x0i + 2) {
                row[x0i + 1] += float(d * (1 - a0 - am));
            } else {
                const double a1 = s * (1.5 - x0f);
                row[x0i + 1] += float(d * (a1 - a0));
                for (int x = x0i + 2; x < x1i - 1; ++x)
                    row[x] += float(d * s);
                const double a2 = a1 + (x1i - x0i - 3) * s;
                row[x1i - 1] += float(d * (1 - a2 - am));
            }
            row[x1i] += float(d * am);
            last = x1i;
        }
        rowFirst_[y] = std::min(rowFirst_[y], x0i);
        rowLast_[y] = std::max(rowLast_[y], last);
    }
}

void MarkerInk::fillPolygon(const QPointF* points, int count, TAlphaColor color) {
    if (count < 3 || target_.isNull()) return;
    double minX = points[0].x(), maxX = minX, minY = points[0].y(), maxY = minY;
    for (int i = 1; i < count; ++i) {
        minX = std::min(minX, points[i].x());
        maxX = std::max(maxX, points[i].x());
        minY = std::min(minY, points[i].y());
        maxY = std::max(maxY, points[i].y());
    }
    const int W = target_.width(), H = target_.height();
    // Shapes wholly off the picture, with NaN corners or absurdly large (broken geometry) draw nothing.
    if (!(minX < W && maxX > 0 && minY < H && maxY > 0 && maxX - minX < 4.0 * (W + H) &&
          maxY - minY < 4.0 * (W + H)))
        return;

    // The box spans the whole shape, also where it leaves the picture, so that the edges need no
    // clipping; only the pixels on the picture are blended. Two spare columns on the right take
    // the area of edges in the last column.
    boxX_ = int(std::floor(minX));
    boxY_ = int(std::floor(minY));
    boxW_ = int(std::ceil(maxX)) - boxX_ + 2;
    boxH_ = int(std::ceil(maxY)) - boxY_;
    if (boxH_ <= 0) return;
    const std::size_t cellCount = std::size_t(boxW_) * boxH_;
    if (cells_.size() < cellCount) cells_.resize(cellCount, 0.0f); // cells are zero between shapes
    rowFirst_.assign(std::size_t(boxH_), INT_MAX);
    rowLast_.assign(std::size_t(boxH_), -1);

    const QPointF origin(boxX_, boxY_);
    for (int i = 0; i < count; ++i)
        addLine(points[i] - origin, points[(i + 1) % count] - origin);

    const unsigned alpha = alphaOf(color), r = redOf(color), g = greenOf(color), b = blueOf(color);
    const unsigned fullR = div255(r * alpha), fullG = div255(g * alpha), fullB = div255(b * alpha);
    uchar* bits = target_.bits();
    const qsizetype bytesPerLine = target_.bytesPerLine();
    for (int y = 0; y < boxH_; ++y) {
        const int first = rowFirst_[y], last = rowLast_[y];
        if (last < 0) continue;
        float* row = cells_.data() + std::size_t(y) * boxW_;
        const int py = boxY_ + y;
        auto* out = py >= 0 && py < H ? reinterpret_cast<TAlphaColor*>(bits + bytesPerLine * py) : nullptr;
        float area = 0;
        for (int x = first; x <= last; ++x) {
            area += row[x];
            row[x] = 0;
            const int px = boxX_ + x;
            if (!out || px < 0 || px >= W) continue;
            const auto coverage = unsigned(std::min(1.0f, std::abs(area)) * 255.0f + 0.5f);
            if (coverage == 0) continue;
            if (coverage == 255) {
                out[px] = multiplyOver(out[px], alpha, fullR, fullG, fullB);
                continue;
            }
            const unsigned sa = div255(alpha * coverage);
            out[px] = multiplyOver(out[px], sa, div255(r * sa), div255(g * sa), div255(b * sa));
        }
    }
}

void MarkerInk::fillBar(QPointF centre, double cosA, double sinA, double back, double forward, double width,
                        TAlphaColor color) {
    const double h = width / 2;
    auto corner = [&](double u, double v) {
        return QPointF(centre.x() + u * cosA - v * sinA, centre.y() + u * sinA + v * cosA);
    };
    const QPointF corners[4] = {corner(-back, -h), corner(forward, -h), corner(forward, h), corner(-back, h)};
    fillPolygon(corners, 4, color);
}

void MarkerInk::strokeQuad(QPointF p1, QPointF c, QPointF p2, double width, TAlphaColor color) {
    const double r = width / 2;
    if (!(r > 0)) return;
    outline_.clear();
    const QPointF chord = p2 - p1;
    const double chordLength = lengthOf(chord);
    if (!(chordLength > 1e-9)) {
        // A dot: the two round caps meet.
        for (int j = 0; j < 2 * kCapSegments; ++j)
            outline_.emplace_back(p1.x() + r * kCapAngles.cos[j], p1.y() + r * kCapAngles.sin[j]);
        fillPolygon(outline_.data(), int(outline_.size()), color);
        return;
    }

    // Points and unit tangents along B(t) = (1-t)^2 p1 + 2t(1-t) c + t^2 p2.
    const double length = lengthOf(c - p1) + lengthOf(p2 - c);
    const int pieces = std::clamp(int(std::ceil(length / kCurvePieceLength)), 2, kMaxCurvePieces);
    auto point = [&](double t) { return (1 - t) * (1 - t) * p1 + 2 * t * (1 - t) * c + t * t * p2; };
    auto tangent = [&](double t) {
        QPointF d = 2 * (1 - t) * (c - p1) + 2 * t * (p2 - c);
        double n = lengthOf(d);
        if (!(n > 1e-9)) {
            d = chord;
            n = chordLength;
        }
        return d / n;
    };

    // Left side forward, the cap round the end, the right side back, the cap round the start.
    for (int i = 0; i <= pieces; ++i) {
        const double t = double(i) / pieces;
        const QPointF p = point(t), u = tangent(t);
        outline_.push_back(p + r * QPointF(-u.y(), u.x()));
    }
    auto cap = [&](QPointF centre, QPointF u, QPointF normal) {
        for (int j = 1; j < kCapSegments; ++j)
            outline_.push_back(centre + r * (kCapAngles.cos[j] * normal + kCapAngles.sin[j] * u));
    };
    const QPointF uEnd = tangent(1.0), uStart = tangent(0.0);
    cap(p2, uEnd, QPointF(-uEnd.y(), uEnd.x()));
    for (int i = pieces; i >= 0; --i) {
        const double t = double(i) / pieces;
        const QPointF p = point(t), u = tangent(t);
        outline_.push_back(p - r * QPointF(-u.y(), u.x()));
    }
    cap(p1, -uStart, QPointF(uStart.y(), -uStart.x()));
    fillPolygon(outline_.data(), int(outline_.size()), color);
}

} // namespace pictavo
