// Pictures and pixel checks shared by the effect tests.
#pragma once

#include "core/pixel.h"
#include "effects/effects.h"
#include "engine/effect_table.h"

#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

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

// Every pixel of `image` is `color`, stored values; reports the first that is not.
inline ::testing::AssertionResult allPixels(const QImage& image, TAlphaColor color) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (pixelAt(image, x, y) != color)
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is "
                                                     << hex(pixelAt(image, x, y)) << ", not " << hex(color);
    return ::testing::AssertionSuccess();
}

// Every pixel has alpha 0.
inline bool allTransparent(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (alphaOf(row[x]) != 0) return false;
    }
    return true;
}

// No colour channel above the alpha: every pixel a valid premultiplied value.
inline bool validPremultiplied(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const TAlphaColor c = row[x];
            if (redOf(c) > alphaOf(c) || greenOf(c) > alphaOf(c) || blueOf(c) > alphaOf(c)) return false;
        }
    }
    return true;
}

// The catalogue's default parameters of effect `number`.
inline std::array<int, 5> defaultParams(int number) {
    std::array<int, 5> p{};
    const EffectEntry* entry = findEffect(builtInEffects(), number);
    if (!entry) {
        ADD_FAILURE() << "no effect " << number << " in the catalogue";
        return p;
    }
    for (int k = 0; k < 5; ++k)
        p[k] = entry->params[k].value;
    return p;
}

// The numbers of the catalogue's effects that have a procedure (the ones a run can paint with).
inline std::vector<int> builtEffectNumbers() {
    std::vector<int> numbers;
    for (const EffectEntry& e : builtInEffects())
        if (e.proc) numbers.push_back(e.number);
    return numbers;
}

} // namespace pictavo::effect_test
