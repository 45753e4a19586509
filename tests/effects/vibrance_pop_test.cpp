#include "effect_test_support.h"

#include "core/pixel.h"
#include "effects/painting/vibrance_pop.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

namespace pictavo {
namespace {

using namespace effect_test;

// One premultiplied pixel through VibrancePop.
TAlphaColor popped(TAlphaColor pixel, int vibrance, int saturation, int contrast, int skin, int strength) {
    QImage image = makeSurface(1, 1);
    image.setPixel(0, 0, pixel);
    QImage dest = makeSurface(1, 1);
    VibrancePop(image, dest, vibrance, saturation, contrast, skin, strength, false);
    return pixelAt(dest, 0, 0);
}

TEST(VibrancePop, NeutralArgumentsGiveBackEveryOpaqueColour) {
    QImage image = makeSurface(256, 256), dest = makeSurface(256, 256);
    for (int b = 0; b < 256; ++b) {
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                image.setPixel(x, y, makeColor(255, unsigned(x), unsigned(y), unsigned(b)));
        VibrancePop(image, dest, 0, 0, 0, 0, 0, false);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                ASSERT_EQ(pixelAt(dest, x, y), pixelAt(image, x, y)) << hex(pixelAt(image, x, y));
    }
}

TEST(VibrancePop, GradesAsTheFormulasSay) {
    struct Case {
        const char* what;
        TAlphaColor in;
        int v, s, c, k, m;
        TAlphaColor expected;
    };
    const Case cases[] = {
        // Contrast 100 stretches the luminance 1.8 times about 0.5: grey 100 -> 78, 200 -> 255.
        {"contrast on dark grey", 0xFF646464u, 0, 0, 100, 0, 100, 0xFF4E4E4Eu},
        {"contrast on light grey", 0xFFC8C8C8u, 0, 0, 100, 0, 100, 0xFFFFFFFFu},
        // Saturation -100: every channel becomes the luminance, 0.299 x 255 = 76.2.
        {"no saturation", 0xFFFF0000u, 0, -100, 0, 0, 100, 0xFF4C4C4Cu},
        // Strength 50 mixes half of it back: 0.5 + 0.1495 = 0.6495 -> 166, 0.1495 -> 38.
        {"half strength", 0xFFFF0000u, 0, -100, 0, 0, 50, 0xFFA62626u},
        // Vibrance 100 on a dull colour: boost 2 x 0.9216^1.5 + 1 = 2.77 around lum 0.494.
        {"dull colour gets vibrance", 0xFF8C7878u, 100, 0, 0, 0, 100, 0xFFA56D6Du},
        // A fully saturated colour gets none.
        {"vivid colour keeps its colour", 0xFFFF0000u, 100, 0, 0, 0, 100, 0xFFFF0000u},
        // Straight colours: (64, 32, 0) at alpha 128 is (0.5, 0.25, 0); its luminance 0.296
        // (75.5 -> 76) premultiplied again is 76 x 128 div 255 = 38.
        {"half transparent, neutral", 0x80402000u, 0, 0, 0, 0, 0, 0x80402000u},
        {"half transparent, grey", 0x80402000u, 0, -100, 0, 0, 100, 0x80262626u},
        {"transparent", 0x00000000u, 100, 100, 100, 100, 100, 0x00000000u},
        // Out-of-range arguments clamp: saturation -500 acts as -100, strength 900 as 100.
        {"clamped arguments", 0xFFFF0000u, 0, -500, 0, 0, 900, 0xFF4C4C4Cu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex(popped(c.in, c.v, c.s, c.c, c.k, c.m)), hex(c.expected)) << c.what;
}

TEST(VibrancePop, SkinHuesKeepMostOfTheirColour) {
    // Saturation 100 doubles the distance of each channel from the luminance. At hue 35 degrees
    // (200, 150, 80) full skin protection keeps 30 per cent of that boost: K = 1.3 instead of 2.
    // Hues 30 degrees or more away (5 and 65 degrees) are not protected at all.
    struct Case {
        TAlphaColor in;
        TAlphaColor unprotected, protectedSkin;
    };
    const Case cases[] = {
        {0xFFC89650u, 0xFFF38F03u, 0xFFD59439u}, // hue 35
        {0xFFC85A50u, 0, 0},                     // hue 5
        {0xFFBEC850u, 0, 0},                     // hue 65
    };
    for (const Case& c : cases) {
        const TAlphaColor plain = popped(c.in, 0, 100, 0, 0, 100);
        const TAlphaColor skin = popped(c.in, 0, 100, 0, 100, 100);
        if (c.unprotected) {
            EXPECT_EQ(hex(plain), hex(c.unprotected));
            EXPECT_EQ(hex(skin), hex(c.protectedSkin));
        } else {
            EXPECT_EQ(hex(skin), hex(plain)) << hex(c.in);
            EXPECT_NE(plain, c.in);
        }
    }
}

TEST(VibrancePop, DestinationIsClearedAndKeepsItsSize) {
    QImage image = makeSurface(2, 2);
    image.fill(0xFF808080u);
    QImage dest = makeSurface(3, 1);
    dest.fill(0xFF123456u);
    VibrancePop(image, dest, 0, 0, 0, 0, 0, false);
    ASSERT_EQ(dest.size(), QSize(3, 1));
    EXPECT_EQ(pixelAt(dest, 0, 0), 0xFF808080u);
    EXPECT_EQ(pixelAt(dest, 1, 0), 0xFF808080u);
    EXPECT_EQ(pixelAt(dest, 2, 0), 0u);

    // Nothing to process: the destination stays as it was.
    VibrancePop(QImage(), dest, 50, 50, 50, 50, 50, false);
    EXPECT_EQ(pixelAt(dest, 0, 0), 0xFF808080u);
}

} // namespace
} // namespace pictavo
