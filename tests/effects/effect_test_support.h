// Pictures and pixel checks shared by the effect tests.
#pragma once

#include "core/pixel.h"

#include <gtest/gtest.h>

#include <QImage>

#include <functional>
#include <iomanip>
#include <sstream>
#include <string>

namespace pictavo::effect_test {

// A picture of one stored (premultiplied) value.
inline QImage flat(int w, int h, TAlphaColor stored) {
    QImage image = makeSurface(w, h);
    image.fill(stored);
    return image;
}

// A picture made pixel by pixel from `at(x, y)`, stored values.
inline QImage drawn(int w, int h, const std::function<TAlphaColor(int, int)>& at) {
    QImage image = makeSurface(w, h);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<TAlphaColor*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = at(x, y);
    }
    return image;
}

// A photo-like picture: smooth opaque gradients with a hard-edged block in the middle.
inline QImage blockPhoto(int w, int h) {
    return drawn(w, h, [w, h](int x, int y) -> TAlphaColor {
        const bool block = x > w / 3 && x < 2 * w / 3 && y > h / 3 && y < 2 * h / 3;
        return block ? makeColor(255, 30, 40, 160)
                     : makeColor(255, unsigned(60 + 150 * x / w), unsigned(90 + 120 * y / h), 140);
    });
}

// The stored (premultiplied) value of one pixel.
inline TAlphaColor pixelAt(const QImage& image, int x, int y) {
    return reinterpret_cast<const TAlphaColor*>(image.constScanLine(y))[x];
}

inline std::string hex(TAlphaColor c) {
    std::ostringstream out;
    out << std::hex << std::setw(8) << std::setfill('0') << c;
    return out.str();
}

// Every pixel of `image` is `color`; reports the first that is not.
inline ::testing::AssertionResult allPixels(const QImage& image, TAlphaColor color) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (pixelAt(image, x, y) != color)
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is "
                                                     << hex(pixelAt(image, x, y)) << ", not " << hex(color);
    return ::testing::AssertionSuccess();
}

} // namespace pictavo::effect_test
