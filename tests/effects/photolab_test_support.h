// Fixtures and a renderer shared by the photo-lab effect tests.
#pragma once

#include "core/parallel.h"
#include "core/pixel.h"
#include "effect_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace pictavo::photolab_test {

using effect_test::defaultParams;
using effect_test::drawn;
using effect_test::flat;

// A photo-like picture: the block photo with a band of translucent and clear pixels along the
// bottom.
inline QImage testPhoto(int w, int h) {
    QImage image = effect_test::blockPhoto(w, h);
    for (int y = h - h / 8; y < h; ++y) {
        auto* row = reinterpret_cast<TAlphaColor*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const unsigned a = unsigned(x * 255 / std::max(1, w - 1));
            row[x] = makeColor(a, a * 3 / 4, a / 2, a / 4);
        }
    }
    return image;
}

inline TAlphaColor stored(const QImage& image, int x, int y) {
    return effect_test::pixelAt(image, x, y);
}

// A parameterised case's test name: its `name`, every character but letters and digits made '_'.
template <class Case> std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

// Renders one photo-lab effect through the runner, as a full run or a preview.
class PhotoLabTest : public effect_test::EffectRenderTest<> {
protected:
    explicit PhotoLabTest(int effect) : EffectRenderTest({.effect = effect}) {}

    // The same full run with every parallel loop run inline, in order.
    QImage renderSerially(const QImage& source, const std::array<int, 5>& p) {
        SerialScope serial;
        return render(source, p, false);
    }
};

} // namespace pictavo::photolab_test
