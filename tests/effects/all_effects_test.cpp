// Every effect of the catalogue, with the built-in resources, on awkward pictures and on photos past
// every effect's early exit, in full and preview runs: none may crash or hang, the result keeps the
// source's size, each effect keeps its own alpha rules, and a photo comes out painted. Adding an
// effect to the catalogue adds it here (and asks for its alpha rules).
#include "core/pixel.h"
#include "core/premultiplied.h"
#include "effect_test_support.h"
#include "effects/effects.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "engine/repository.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pictavo {
namespace {

using effect_test::allTransparent;
using effect_test::builtEffectNumbers;
using effect_test::defaultParams;
using effect_test::flat;
using effect_test::validPremultiplied;

struct Fixture {
    const char* name;
    QImage image;
};

QImage checker(int w, int h) {
    QImage image = makeSurface(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, ((x / 4 + y / 4) % 2) ? 0xFF202020u : 0xFFE0C080u);
    return image;
}

// A photo with a clear hole and a translucent band along the bottom.
QImage photoWithTransparency(int w, int h) {
    return effect_test::drawn(w, h, [w, h](int x, int y) -> TAlphaColor {
        if (x > w / 4 && x < w / 2 && y > h / 4 && y < h / 2) return 0u;
        const unsigned a = y >= h - h / 5 ? 96u : 255u;
        const unsigned r = 40 + 180 * x / w, g = 200 - 150 * y / h, b = 120;
        return makeColor(a, r * a / 255, g * a / 255, b * a / 255);
    });
}

std::vector<Fixture> awkwardPictures() {
    return {
        {"1x1", flat(1, 1, 0xFF8040C0u)},
        {"2x2", checker(2, 2)},
        {"3x3", checker(3, 3)},
        {"1x500", checker(1, 500)},
        {"500x1", checker(500, 1)},
        {"transparent", flat(40, 30, 0)},
        {"half transparent", flat(40, 30, 0x80402010u)},
        {"white", flat(40, 30, 0xFFFFFFFFu)},
        {"black", flat(40, 30, 0xFF000000u)},
        {"checker", checker(64, 48)},
        // Past every early exit: the effects' real work runs.
        {"photo", effect_test::blockPhoto(160, 120)},
        {"photo with transparency", photoWithTransparency(128, 112)},
    };
}

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

// The first pixel where `ok(source pixel, result pixel)` fails, as a failure; straight ARGB values.
AssertionResult everyPixel(const QImage& source, const QImage& result,
                           const std::function<bool(QRgb, QRgb)>& ok) {
    for (int y = 0; y < result.height(); ++y)
        for (int x = 0; x < result.width(); ++x)
            if (!ok(source.pixel(x, y), result.pixel(x, y)))
                return AssertionFailure() << "at " << x << "," << y << ": source " << std::hex
                                          << source.pixel(x, y) << ", result " << result.pixel(x, y);
    return AssertionSuccess();
}

bool uniformAlpha(const QImage& image) {
    const int a = qAlpha(image.pixel(0, 0));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != a) return false;
    return true;
}

// An effect's alpha rule: a name for failure messages and the check of one result.
struct AlphaRule {
    std::string name;
    std::function<AssertionResult(const QImage& source, const QImage& result)> check;
};

AlphaRule keepsSourceAlpha() {
    return {"keeps the source's alpha pixel for pixel", [](const QImage& s, const QImage& r) {
                return everyPixel(s, r, [](QRgb in, QRgb out) { return qAlpha(in) == qAlpha(out); });
            }};
}

AlphaRule keepsNearlyClearPixels(int maxAlpha) {
    return {"pixels of alpha " + std::to_string(maxAlpha) + " or less stay as they were",
            [maxAlpha](const QImage& s, const QImage& r) {
                return everyPixel(
                    s, r, [maxAlpha](QRgb in, QRgb out) { return qAlpha(in) > maxAlpha || in == out; });
            }};
}

AlphaRule transparentStaysTransparent() {
    return {"a transparent picture stays transparent", [](const QImage& s, const QImage& r) {
                if (!allTransparent(s) || allTransparent(r)) return AssertionSuccess();
                return AssertionFailure() << "something was painted";
            }};
}

AlphaRule opaqueWhereVisible(int minAlpha) {
    return {"opaque wherever the source alpha is at least " + std::to_string(minAlpha),
            [minAlpha](const QImage& s, const QImage& r) {
                return everyPixel(s, r, [minAlpha](QRgb in, QRgb out) {
                    return qAlpha(in) < minAlpha || qAlpha(out) == 255;
                });
            }};
}

AlphaRule opaqueWhenOpaque() {
    return {"an opaque picture gives an opaque result", [](const QImage& s, const QImage& r) {
                if (!uniformAlpha(s) || qAlpha(s.pixel(0, 0)) != 255) return AssertionSuccess();
                return everyPixel(s, r, [](QRgb, QRgb out) { return qAlpha(out) == 255; });
            }};
}

AlphaRule bareCanvasWhenTransparent() {
    return {"a transparent picture leaves one bare canvas, transparent or white",
            [](const QImage& s, const QImage& r) {
                if (!allTransparent(s)) return AssertionSuccess();
                const QRgb first = r.pixel(0, 0);
                if (first != 0u && first != 0xFFFFFFFFu)
                    return AssertionFailure() << "canvas " << std::hex << first;
                return everyPixel(s, r, [first](QRgb, QRgb out) { return out == first; });
            }};
}

AlphaRule noPaintWhenTransparent() {
    return {"a transparent picture gets no paint: the canvas stays transparent or is opaque paper",
            [](const QImage& s, const QImage& r) {
                if (!allTransparent(s)) return AssertionSuccess();
                const int a = qAlpha(r.pixel(0, 0));
                if (a != 0 && a != 255) return AssertionFailure() << "canvas alpha " << a;
                return everyPixel(s, r, [a](QRgb, QRgb out) { return qAlpha(out) == a; });
            }};
}

AlphaRule twoTones() {
    return {"opaque black or white, transparent where the source alpha is below 10",
            [](const QImage& s, const QImage& r) {
                return everyPixel(s, r, [](QRgb in, QRgb out) {
                    return qAlpha(in) < 10 ? out == 0u : out == 0xFF000000u || out == 0xFFFFFFFFu;
                });
            }};
}

AlphaRule blankAtOrBelow(int side) {
    return {"blank at " + std::to_string(side) + " pixels or less on a side",
            [side](const QImage& s, const QImage& r) {
                if ((s.width() > side && s.height() > side) || allTransparent(r)) return AssertionSuccess();
                return AssertionFailure() << "painted";
            }};
}

AlphaRule startCanvasAtOrBelow(int side) {
    return {"only the start canvas (transparent or white) at " + std::to_string(side) + " pixels or less",
            [side](const QImage& s, const QImage& r) {
                if (s.width() > side && s.height() > side) return AssertionSuccess();
                return everyPixel(s, r, [](QRgb, QRgb out) { return out == 0u || out == 0xFFFFFFFFu; });
            }};
}

AlphaRule uniformAlphaKept() {
    return {"a picture of one alpha keeps that alpha", [](const QImage& s, const QImage& r) {
                if (!uniformAlpha(s)) return AssertionSuccess();
                const int a = qAlpha(s.pixel(0, 0));
                return everyPixel(s, r, [a](QRgb, QRgb out) { return qAlpha(out) == a; });
            }};
}

// Each effect's alpha rules, checked on every fixture in full and preview runs.
const std::map<int, std::vector<AlphaRule>>& alphaRules() {
    static const std::map<int, std::vector<AlphaRule>> rules = {
        {100, {transparentStaysTransparent()}},
        {101, {opaqueWhereVisible(10), transparentStaysTransparent()}},
        {102, {keepsSourceAlpha()}},
        {200, {twoTones()}},
        {201, {keepsSourceAlpha()}},
        {202, {keepsSourceAlpha()}},
        // With the paper texture, a preview's white paper takes the grain.
        {300, {opaqueWhenOpaque(), noPaintWhenTransparent()}},
        {301, {blankAtOrBelow(99)}},
        {302, {blankAtOrBelow(9), transparentStaysTransparent()}},
        {303, {startCanvasAtOrBelow(49), transparentStaysTransparent()}},
        {304, {opaqueWhereVisible(255), transparentStaysTransparent()}},
        {305, {opaqueWhereVisible(1), bareCanvasWhenTransparent()}},
        {400, {keepsSourceAlpha(), keepsNearlyClearPixels(5)}},
        {401, {uniformAlphaKept()}},
        {402, {keepsSourceAlpha(), keepsNearlyClearPixels(4)}},
    };
    return rules;
}

// Past every effect's early exit (the largest is 99 pixels a side) a visible picture must come
// out painted: not blank and not the source itself.
bool pastEveryEarlyExit(const QImage& image) {
    return image.width() >= 100 && image.height() >= 100;
}

// Each case renders the effect of its parameter through a runner over the built-in resources.
class AllEffects : public ::testing::TestWithParam<int> {
protected:
    AllEffects() { host.setRepository(&repository()); }

    static Repository& repository() {
        static Repository built = Repository::builtIn();
        return built;
    }

    const int number = GetParam();
    const std::array<int, 5> p = defaultParams(number);
    HeadlessHost host;
    EffectRunner runner{host, builtInEffects()};
};

TEST_P(AllEffects, SurviveAwkwardPicturesInFullAndPreviewRunsAndKeepTheirAlphaRules) {
    runner.setFixedSeed(5);
    const EffectEntry* entry = findEffect(builtInEffects(), number);
    ASSERT_NE(entry, nullptr);

    for (const Fixture& f : awkwardPictures()) {
        for (bool preview : {false, true}) {
            SCOPED_TRACE(std::string(f.name) + (preview ? " preview" : " full"));
            host.load(f.image);
            QImage dest = makeSurface(f.image.width(), f.image.height());
            ASSERT_TRUE(runner.renderSynchronously(f.image, dest, number, p, preview));
            ASSERT_EQ(dest.size(), f.image.size());
            ASSERT_EQ(dest.format(), kPremultiplied);
            EXPECT_TRUE(validPremultiplied(dest));
            ASSERT_TRUE(alphaRules().count(number)) << "give the effect its alpha rules";
            for (const AlphaRule& rule : alphaRules().at(number))
                EXPECT_TRUE(rule.check(f.image, dest)) << rule.name;
            if (pastEveryEarlyExit(f.image)) {
                EXPECT_FALSE(allTransparent(dest)) << "a visible picture comes out blank";
                EXPECT_NE(dest, f.image) << "the effect left the picture as it was";
            }
        }
    }
}

// The synchronous entries take `Dest` from their caller, and the effects write it with the source's
// size: a surface of another size or format must come back as the source's size, painted exactly
// as a fitting blank surface would be, never read or written past its end.
TEST_P(AllEffects, SynchronousEntriesFitAnyDestToTheSource) {
    runner.setFixedSeed(9);
    const QImage source = effect_test::blockPhoto(120, 100);
    host.load(source);

    QImage expected = makeSurface(source.width(), source.height());
    ASSERT_TRUE(runner.renderSynchronously(source, expected, number, p, false));

    // Each wrong surface through one of the two entries (every effect renders a few times only).
    const struct {
        const char* name;
        QImage dest;
        bool onSurface; // ProcessEffectOnSurface, else renderSynchronously
    } wrongDests[] = {
        {"null", QImage(), false},
        {"smaller", makeSurface(7, 5), true},
        {"wider, shorter", makeSurface(300, 3), false},
        {"larger", makeSurface(400, 300), true},
        {"straight alpha", flat(120, 100, 0).convertToFormat(QImage::Format_ARGB32), false},
    };
    for (const auto& c : wrongDests) {
        SCOPED_TRACE(c.name);
        QImage dest = c.dest;
        if (c.onSurface)
            runner.ProcessEffectOnSurface(source, dest, number, p[0], p[1], p[2], p[3], p[4]);
        else
            ASSERT_TRUE(runner.renderSynchronously(source, dest, number, p, false));
        ASSERT_EQ(dest.size(), source.size());
        EXPECT_EQ(dest.format(), kPremultiplied);
        EXPECT_EQ(dest, expected);
    }
    // A null source renders nothing and leaves no stale picture behind.
    QImage dest = makeSurface(4, 4);
    EXPECT_FALSE(runner.renderSynchronously(QImage(), dest, number, p, false));
    runner.ProcessEffectOnSurface(QImage(), dest, number, p[0], p[1], p[2], p[3], p[4]);
    EXPECT_TRUE(dest.isNull());
}

// The vector kernels are chosen at run time by what the processor offers: every narrower build
// must paint the same pixels as the widest one this processor runs (full runs and previews, on a
// photo with a see-through corner and a half-transparent band).
TEST_P(AllEffects, EveryVectorBuildPaintsTheSamePixels) {
    const QImage photo = effect_test::blockPhoto(160, 120);
    const QImage source = effect_test::drawn(160, 120, [&](int x, int y) -> TAlphaColor {
        if (x < 30 && y < 30) return 0;
        const TAlphaColor c = effect_test::pixelAt(photo, x, y);
        return y >= 90 && y < 100 ? scalePixel(c, 128) : c;
    });
    host.load(source);
    auto renderAt = [&](SimdLevel level, bool preview) {
        setSimdLimit(level);
        runner.setFixedSeed(11);
        QImage dest = makeSurface(source.width(), source.height());
        EXPECT_TRUE(runner.renderSynchronously(source, dest, number, p, preview));
        return dest;
    };
    struct Restore {
        ~Restore() { setSimdLimit(SimdLevel::Avx512); }
    } restore;
    for (bool preview : {false, true}) {
        const QImage widest = renderAt(processorSimdLevel(), preview);
        for (SimdLevel level : {SimdLevel::Avx2, SimdLevel::Baseline}) {
            if (level >= processorSimdLevel()) continue;
            SCOPED_TRACE(std::string(preview ? "preview" : "full") + " at level " +
                         std::to_string(int(level)));
            EXPECT_EQ(renderAt(level, preview), widest);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, AllEffects, ::testing::ValuesIn(builtEffectNumbers()),
                         [](const auto& info) { return "Effect" + std::to_string(info.param); });

TEST(Catalogue, NamesAndNumbers) {
    EXPECT_EQ(GetEffectName(100), "Pencil Sketch 1");
    EXPECT_EQ(GetEffectName(305), "Stochastic Painting");
    EXPECT_EQ(GetEffectName(402), "Color Palette Transfer");
    EXPECT_EQ(GetEffectName(900), "Brushstrokes Frame");
    EXPECT_EQ(GetEffectName(5), "Unknown Effect");
    EXPECT_EQ(builtInEffects().size(), 15u);
}

} // namespace
} // namespace pictavo
