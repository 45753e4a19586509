// The effect catalogue as data: the preparation column installs each brush effect's sheet.
#include "effects/effects.h"
#include "engine/repository.h"

#include <gtest/gtest.h>

namespace pictavo {
namespace {

// A uniform ARGB32 picture; the test compares only the identity of these sheets, never their
// pixels.
QImage solid(int w, int h, QRgb color) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

TEST(EffectCatalogue, PreparationInstallsTheSheetOfEachBrushEffect) {
    Repository r;
    // Distinct sizes and fills keep the three sheets apart, so installing the wrong one fails the
    // cacheKey check.
    r.DefaultBrushes = solid(2048, 1536, 0xff000001);
    r.PastelBrushes = solid(2048, 512, 0xff000002);
    r.WatercolorBrushes = solid(2048, 768, 0xff000003);
    struct Case {
        int effect;
        QImage expected;
        int count;
    };
    const QImage other = solid(2048, 256, 0xff000009);
    // Effects 304 and 100 expect `other`, the sheet left in place; only 303 expects a count of 40,
    // the rest keep the 7 set below.
    for (const Case& c :
         {Case{301, r.PastelBrushes, 7}, Case{302, r.WatercolorBrushes, 7}, Case{303, r.DefaultBrushes, 40},
          Case{305, r.DefaultBrushes, 7}, Case{304, other, 7}, Case{100, other, 7}}) {
        const EffectEntry* entry = findEffect(builtInEffects(), c.effect);
        ASSERT_NE(entry, nullptr) << c.effect;
        // Reset before each prepare so one case cannot carry into the next.
        r.Brushes = other;
        r.GlobalBrushCount = 7;
        r.CustomBrushesOn = false;
        if (entry->prepare) entry->prepare(r);
        EXPECT_EQ(r.Brushes->cacheKey(), c.expected.cacheKey()) << c.effect;
        EXPECT_EQ(r.GlobalBrushCount, c.count) << c.effect;
        r.Brushes = other;
        // With custom brushes on, the sheet stays but the count still follows the effect.
        r.CustomBrushesOn = true;
        if (entry->prepare) entry->prepare(r);
        EXPECT_EQ(r.Brushes->cacheKey(), other.cacheKey()) << c.effect << " keeps the custom sheet";
        EXPECT_EQ(r.GlobalBrushCount, c.count) << c.effect;
    }
}

} // namespace
} // namespace pictavo
