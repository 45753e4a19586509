// Fixtures and a renderer shared by the photo-lab effect tests.
#pragma once

#include "effect_test_support.h"
#include "effects/effects.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "core/parallel.h"
#include "core/pixel.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace pictavo::photolab_test {

using effect_test::drawn;
using effect_test::flat;

// A photo-like picture: gradients, a hard-edged block and a band of translucent and clear pixels
// along the bottom.
inline QImage testPhoto(int w, int h) {
    return drawn(w, h, [w, h](int x, int y) -> TAlphaColor {
        if (y >= h - h / 8) {
            const unsigned a = unsigned(x * 255 / std::max(1, w - 1));
            return makeColor(a, a * 3 / 4, a / 2, a / 4);
        }
        const bool block = x > w / 3 && x < 2 * w / 3 && y > h / 3 && y < 2 * h / 3;
        return block ? makeColor(255, 30, 40, 160)
                     : makeColor(255, unsigned(60 + 150 * x / w), unsigned(90 + 120 * y / h), 140);
    });
}

inline TAlphaColor stored(const QImage& image, int x, int y) {
    return effect_test::pixelAt(image, x, y);
}

// Renders effect `number` through the runner, as a full run or a preview.
class PhotoLabTest : public ::testing::Test {
protected:
    QImage render(int number, const QImage& source, std::array<int, 5> p, bool preview = false) {
        QImage dest = makeSurface(source.width(), source.height());
        EXPECT_TRUE(runner.renderSynchronously(source, dest, number, p, preview));
        return dest;
    }

    // The same render with every parallel loop run inline, in order.
    QImage renderSerially(int number, const QImage& source, std::array<int, 5> p) {
        SerialScope serial;
        return render(number, source, p);
    }

    std::array<int, 5> defaults(int number) {
        std::array<int, 5> p{};
        const EffectEntry* entry = findEffect(builtInEffects(), number);
        for (int k = 0; k < 5; ++k)
            p[k] = entry->params[k].value;
        return p;
    }

    HeadlessHost host;
    EffectRunner runner{host, builtInEffects()};
};

} // namespace pictavo::photolab_test
