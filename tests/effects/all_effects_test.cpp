// Every effect of the catalogue on awkward pictures, in full and preview runs: none may crash or
// hang, the result keeps the source's size, and each effect keeps its own alpha rule. Adding an
// effect to the catalogue adds it here.
#include "effects/effects.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "core/pixel.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace pictavo {
namespace {

struct Fixture {
    const char* name;
    QImage image;
};

QImage filled(int w, int h, TAlphaColor color) {
    QImage image = makeSurface(w, h);
    image.fill(color);
    return image;
}

QImage checker(int w, int h) {
    QImage image = makeSurface(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, ((x / 4 + y / 4) % 2) ? 0xFF202020u : 0xFFE0C080u);
    return image;
}

std::vector<Fixture> awkwardPictures() {
    return {
        {"1x1", filled(1, 1, 0xFF8040C0u)},
        {"2x2", checker(2, 2)},
        {"3x3", checker(3, 3)},
        {"1x500", checker(1, 500)},
        {"500x1", checker(500, 1)},
        {"transparent", filled(40, 30, 0)},
        {"half transparent", filled(40, 30, 0x80402010u)},
        {"white", filled(40, 30, 0xFFFFFFFFu)},
        {"black", filled(40, 30, 0xFF000000u)},
        {"checker", checker(64, 48)},
    };
}

bool allTransparent(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (alphaOf(row[x]) != 0) return false;
    }
    return true;
}

bool validPremultiplied(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const TAlphaColor c = row[x];
            if (redOf(c) > alphaOf(c) || greenOf(c) > alphaOf(c) || blueOf(c) > alphaOf(c)) return false;
        }
    }
    return true;
}

// Each effect's alpha rule, checked on every fixture.
using AlphaRule = std::function<void(const Fixture&, const QImage& result)>;
const std::map<int, AlphaRule>& alphaRules() {
    static const std::map<int, AlphaRule> rules = {
        {100,
         [](const Fixture& f, const QImage& result) {
             // The sketch keeps the photo's own transparency: nothing is drawn where there was nothing.
             if (allTransparent(f.image)) {
                 EXPECT_TRUE(allTransparent(result)) << f.name;
             }
         }},
        {101,
         [](const Fixture& f, const QImage& result) {
             // Opaque paper wherever the source is visible; a transparent source stays transparent.
             for (int y = 0; y < result.height(); ++y)
                 for (int x = 0; x < result.width(); ++x) {
                     if (qAlpha(f.image.pixel(x, y)) >= 10) {
                         ASSERT_EQ(qAlpha(result.pixel(x, y)), 255) << f.name;
                     }
                 }
             if (allTransparent(f.image)) {
                 EXPECT_TRUE(allTransparent(result)) << f.name;
             }
         }},
        {102,
         [](const Fixture& f, const QImage& result) {
             // The drawing takes the source's alpha, pixel for pixel.
             for (int y = 0; y < result.height(); ++y)
                 for (int x = 0; x < result.width(); ++x)
                     ASSERT_EQ(qAlpha(result.pixel(x, y)), qAlpha(f.image.pixel(x, y))) << f.name << " " << x << "," << y;
         }},
        {200,
         [](const Fixture& f, const QImage& result) {
             // Two tones: opaque black or white, transparent exactly where the source alpha is below 10.
             for (int y = 0; y < result.height(); ++y)
                 for (int x = 0; x < result.width(); ++x) {
                     const QRgb c = result.pixel(x, y);
                     const bool ok = qAlpha(f.image.pixel(x, y)) < 10 ? c == 0u : c == 0xFF000000u || c == 0xFFFFFFFFu;
                     ASSERT_TRUE(ok) << f.name << " " << x << "," << y << ": " << std::hex << c;
                 }
         }},
        {201,
         [](const Fixture& f, const QImage& result) {
             // The dots keep the source's alpha, pixel for pixel.
             for (int y = 0; y < result.height(); ++y)
                 for (int x = 0; x < result.width(); ++x)
                     ASSERT_EQ(qAlpha(result.pixel(x, y)), qAlpha(f.image.pixel(x, y)))
                         << f.name << " " << x << "," << y;
         }},
        {202,
         [](const Fixture& f, const QImage& result) {
             // White paper (erase background on), then the source's alpha through the mask pass.
             for (int y = 0; y < result.height(); ++y)
                 for (int x = 0; x < result.width(); ++x)
                     ASSERT_EQ(qAlpha(result.pixel(x, y)), qAlpha(f.image.pixel(x, y)))
                         << f.name << " " << x << "," << y;
         }},
        {300,
         [](const Fixture& f, const QImage& result) {
             // Opaque in, opaque out. A fully transparent picture paints nothing: the bare start
             // canvas stays, transparent in a full run, white paper in a preview.
             bool opaque = true;
             for (int y = 0; y < f.image.height(); ++y)
                 for (int x = 0; x < f.image.width(); ++x)
                     opaque = opaque && qAlpha(f.image.pixel(x, y)) == 255;
             const QRgb first = result.pixel(0, 0);
             for (int y = 0; y < result.height(); ++y)
                 for (int x = 0; x < result.width(); ++x) {
                     if (opaque) {
                         ASSERT_EQ(qAlpha(result.pixel(x, y)), 255) << f.name << " " << x << "," << y;
                     }
                     if (allTransparent(f.image)) {
                         ASSERT_TRUE(first == 0u || first == 0xFFFFFFFFu) << f.name;
                         ASSERT_EQ(result.pixel(x, y), first) << f.name << " " << x << "," << y;
                     }
                 }
         }},
        {301,
         [](const Fixture& f, const QImage& result) {
             // Pictures of 99 pixels or less on a side are left blank.
             if (f.image.width() <= 99 || f.image.height() <= 99) {
                 EXPECT_TRUE(allTransparent(result)) << f.name;
             }
         }},
        {302,
         [](const Fixture& f, const QImage& result) {
             // Blank at 9 pixels or less on a side; splashes take the source's alpha, so a
             // transparent picture stays transparent.
             if (f.image.width() <= 9 || f.image.height() <= 9 || allTransparent(f.image)) {
                 EXPECT_TRUE(allTransparent(result)) << f.name;
             }
         }},
        {303,
         [](const Fixture& f, const QImage& result) {
             // At 49 pixels or less on a side only the start canvas: opaque white or transparent.
             // No stamp where the source alpha is below 10.
             if (f.image.width() <= 49 || f.image.height() <= 49) {
                 for (int y = 0; y < result.height(); ++y)
                     for (int x = 0; x < result.width(); ++x)
                         ASSERT_TRUE(result.pixel(x, y) == 0u || result.pixel(x, y) == 0xFFFFFFFFu) << f.name;
             }
             if (allTransparent(f.image)) {
                 EXPECT_TRUE(allTransparent(result)) << f.name;
             }
         }},
        {304,
         [](const Fixture& f, const QImage& result) {
             // Blank without a brush atlas; otherwise painted over the source's silhouette, so an
             // opaque source pixel stays opaque. A transparent picture gets no stroke.
             if (allTransparent(f.image) || allTransparent(result)) {
                 EXPECT_TRUE(allTransparent(result)) << f.name;
                 return;
             }
             for (int y = 0; y < result.height(); ++y)
                 for (int x = 0; x < result.width(); ++x)
                     if (qAlpha(f.image.pixel(x, y)) == 255) {
                         ASSERT_EQ(qAlpha(result.pixel(x, y)), 255) << f.name << " " << x << "," << y;
                     }
         }},
        {305,
         [](const Fixture& f, const QImage& result) {
             // Opaque wherever the source is not fully transparent (white paper or its silhouette,
             // strokes over it); a fully transparent picture gets no stroke: one bare canvas,
             // transparent in a full run, white paper in a preview.
             for (int y = 0; y < result.height(); ++y)
                 for (int x = 0; x < result.width(); ++x)
                     if (qAlpha(f.image.pixel(x, y)) != 0) {
                         ASSERT_EQ(qAlpha(result.pixel(x, y)), 255) << f.name << " " << x << "," << y;
                     }
             if (allTransparent(f.image)) {
                 const QRgb first = result.pixel(0, 0);
                 ASSERT_TRUE(first == 0u || first == 0xFFFFFFFFu) << f.name;
                 for (int y = 0; y < result.height(); ++y)
                     for (int x = 0; x < result.width(); ++x)
                         ASSERT_EQ(result.pixel(x, y), first) << f.name << " " << x << "," << y;
             }
         }},
        {400,
         [](const Fixture& f, const QImage& result) {
             // The glow keeps the source's alpha, and pixels of alpha 5 or less stay as they were.
             for (int y = 0; y < result.height(); ++y)
                 for (int x = 0; x < result.width(); ++x) {
                     const QRgb in = f.image.pixel(x, y), out = result.pixel(x, y);
                     ASSERT_EQ(qAlpha(out), qAlpha(in)) << f.name << " " << x << "," << y;
                     if (qAlpha(in) <= 5) {
                         ASSERT_EQ(out, in) << f.name << " " << x << "," << y;
                     }
                 }
         }},
        {401,
         [](const Fixture& f, const QImage& result) {
             // Filters that keep a picture of one alpha at that alpha: opaque stays opaque,
             // transparent stays transparent (the blur and the sharpening clamp at the edges).
             const int a = qAlpha(f.image.pixel(0, 0));
             for (int y = 0; y < f.image.height(); ++y)
                 for (int x = 0; x < f.image.width(); ++x)
                     if (qAlpha(f.image.pixel(x, y)) != a) return;
             for (int y = 0; y < result.height(); ++y)
                 for (int x = 0; x < result.width(); ++x)
                     ASSERT_EQ(qAlpha(result.pixel(x, y)), a) << f.name << " " << x << "," << y;
         }},
        {402,
         [](const Fixture& f, const QImage& result) {
             // The grade keeps the source's alpha; pixels of alpha below 5 stay as they were.
             for (int y = 0; y < result.height(); ++y)
                 for (int x = 0; x < result.width(); ++x) {
                     const QRgb in = f.image.pixel(x, y), out = result.pixel(x, y);
                     ASSERT_EQ(qAlpha(out), qAlpha(in)) << f.name << " " << x << "," << y;
                     if (qAlpha(in) < 5) {
                         ASSERT_EQ(out, in) << f.name << " " << x << "," << y;
                     }
                 }
         }},
    };
    return rules;
}

class AllEffects : public ::testing::TestWithParam<int> {};

TEST_P(AllEffects, SurviveAwkwardPicturesInFullAndPreviewRuns) {
    const int number = GetParam();
    HeadlessHost host;
    EffectRunner runner(host, builtInEffects());
    runner.setFixedSeed(5);
    const EffectEntry* entry = findEffect(builtInEffects(), number);
    ASSERT_NE(entry, nullptr);
    std::array<int, 5> p{};
    for (int k = 0; k < 5; ++k) p[k] = entry->params[k].value;

    for (const Fixture& f : awkwardPictures()) {
        for (bool preview : {false, true}) {
            SCOPED_TRACE(std::string(f.name) + (preview ? " preview" : " full"));
            host.load(f.image);
            QImage dest = makeSurface(f.image.width(), f.image.height());
            ASSERT_TRUE(runner.renderSynchronously(f.image, dest, number, p, preview));
            ASSERT_EQ(dest.size(), f.image.size());
            ASSERT_EQ(dest.format(), kPremultiplied);
            EXPECT_TRUE(validPremultiplied(dest));
            if (auto rule = alphaRules().find(number); rule != alphaRules().end()) rule->second(f, dest);
        }
    }
}

std::vector<int> builtEffects() {
    std::vector<int> numbers;
    for (const EffectEntry& e : builtInEffects())
        if (e.proc) numbers.push_back(e.number);
    return numbers;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, AllEffects, ::testing::ValuesIn(builtEffects()),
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
