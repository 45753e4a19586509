// A renderer, pictures and error measures shared by the tests of the effects that paint with the
// built-in brushes.
#pragma once

#include "core/pixel.h"
#include "effect_test_support.h"
#include "effects/painting/stamp_painting.h"
#include "engine/headless_host.h"
#include "engine/repository.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace pictavo::brush_test {

using effect_test::allPixels;

// The built-in photo at a test size.
inline QImage photo(int w, int h) {
    return toPremultiplied(
        Repository::builtIn().DefaultImage->scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// Two mean colour errors (2 |dA| + |dR| + |dG| + |dB| a pixel) of two pictures of one size. They
// agree on opaque pictures. On translucent ones the stored error, on premultiplied bytes, is the
// one the painters minimise; the straight error compares the colours as they are seen.
inline double meanStoredError(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const TAlphaColor*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const TAlphaColor*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            sum += colorError(ra[x], rb[x]);
    }
    return sum / (double(a.width()) * a.height());
}

inline double meanStraightError(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            sum += colorError(a.pixel(x, y), b.pixel(x, y));
    return sum / (double(a.width()) * a.height());
}

// Renders one effect with the built-in resources and a fixed seed, the source held as the document.
template <class Host = HeadlessHost> class BrushPaintingTest : public effect_test::EffectRenderTest<Host> {
protected:
    BrushPaintingTest(int effect, std::array<int, 5> defaults, std::uint32_t seed)
        : effect_test::EffectRenderTest<Host>({.effect = effect,
                                               .defaults = defaults,
                                               .seed = seed,
                                               .document = effect_test::Document::Source,
                                               .resources = effect_test::Resources::BuiltIn}) {}
};

} // namespace pictavo::brush_test
