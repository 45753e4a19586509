// A renderer and pictures shared by the tests of the effects that paint with the built-in brushes.
#pragma once

#include "effects/effects.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "core/pixel.h"
#include "engine/repository.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace pictavo::brush_test {

// The built-in photo at a test size.
inline QImage photo(int w, int h) {
    return toPremultiplied(
        Repository::builtIn().DefaultImage->scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// Every pixel, read as straight ARGB, is `value`.
inline bool everyPixelIs(const QImage& image, TAlphaColor value) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (TAlphaColor(image.pixel(x, y)) != value) return false;
    return true;
}

// Renders one effect with the built-in resources and a fixed seed, the source held as the document.
template <class Host = HeadlessHost>
class BrushPaintingTest : public ::testing::Test {
protected:
    BrushPaintingTest(int effect, std::array<int, 5> defaults, std::uint32_t seed)
        : effect_(effect), defaults_(defaults) {
        host.setRepository(&repository);
        runner.setFixedSeed(seed);
    }

    QImage render(const QImage& source) { return render(source, defaults_); }
    QImage render(const QImage& source, std::array<int, 5> p, bool preview = false) {
        host.load(source);
        QImage dest = makeSurface(source.width(), source.height());
        EXPECT_TRUE(runner.renderSynchronously(source, dest, effect_, p, preview));
        return dest;
    }

    Repository repository = Repository::builtIn();
    Host host;
    EffectRunner runner{host, builtInEffects()};

private:
    int effect_;
    std::array<int, 5> defaults_;
};

} // namespace pictavo::brush_test
