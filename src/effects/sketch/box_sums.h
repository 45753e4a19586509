// Square-window sums over a byte plane with coordinates clamped to the plane (the edge pixels
// repeat outwards), one row at a time, in a few operations per pixel whatever the radius.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pictavo {

// A plane of width x height bytes, row-major, no padding.
struct BytePlane {
    int width = 0, height = 0;
    std::vector<std::uint8_t> values;

    BytePlane() = default;
    BytePlane(int w, int h, std::uint8_t fill = 0) : width(w), height(h), values(std::size_t(w) * h, fill) {}
    std::uint8_t* row(int y) { return values.data() + std::size_t(y) * width; }
    const std::uint8_t* row(int y) const { return values.data() + std::size_t(y) * width; }
};

// rowSums(y) gives, for every x of row y, the sum of the plane over the (2r + 1) x (2r + 1) square
// centred on (x, y). Rows are cheapest asked for in order: a call for the row after the last one
// moves the column sums down by one row; any other row starts them afresh. Each call then slides
// the window along the row.
class BoxSums {
public:
    BoxSums(const BytePlane& plane, int radius)
        : plane_(plane), r_(radius), columns_(std::size_t(plane.width) + 2 * radius), sums_(plane.width) {}

    const std::vector<int>& rowSums(int y) {
        const int W = plane_.width, H = plane_.height;
        if (y != next_) {
            std::fill(columns_.begin(), columns_.end(), 0);
            for (int dy = -r_; dy <= r_; ++dy)
                addRow(plane_.row(std::clamp(y + dy, 0, H - 1)), +1);
        } else {
            addRow(plane_.row(std::min(y + r_, H - 1)), +1);
            addRow(plane_.row(std::max(y - r_ - 1, 0)), -1);
        }
        next_ = y + 1;
        // Columns -r .. -1 and W .. W + r - 1 repeat the edge columns.
        int* c = columns_.data();
        for (int k = 0; k < r_; ++k) {
            c[k] = c[r_];
            c[r_ + W + k] = c[r_ + W - 1];
        }
        int s = 0;
        for (int k = 0; k < 2 * r_ + 1; ++k)
            s += c[k];
        for (int x = 0; x < W; ++x) {
            sums_[x] = s;
            if (x + 1 < W) s += c[x + 2 * r_ + 1] - c[x];
        }
        return sums_;
    }

private:
    void addRow(const std::uint8_t* values, int sign) {
        int* c = columns_.data() + r_;
        for (int x = 0; x < plane_.width; ++x)
            c[x] += sign * values[x];
    }

    const BytePlane& plane_;
    int r_;
    int next_ = -1;            // the row whose sums follow from the current column sums
    std::vector<int> columns_; // per column, with r edge copies on each side: the sum over the window's rows
    std::vector<int> sums_;
};

} // namespace pictavo
