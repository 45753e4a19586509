#include "effect_test_support.h"

#include "core/pixel.h"
#include "effects/painting/sobel_edges.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace pictavo {
namespace {

using namespace effect_test;

// Black columns 0 .. 3, white from column 4 on: a vertical edge between columns 3 and 4.
QImage verticalEdge(int w, int h) {
    return drawn(w, h, [](int x, int) { return x < 4 ? 0xFF000000u : 0xFFFFFFFFu; });
}

QImage sheetOf(const QImage& image, int threshold, int darkness, int lengthFactor) {
    QImage sheet = makeSurface(image.width(), image.height());
    sheet.fill(0xFF00FF00u); // whatever was there is cleared first
    SobelEffectSource(image, sheet, threshold, darkness, lengthFactor, 0, 0, 0);
    return sheet;
}

TEST(SobelEdges, PicturesOfOneOrTwoPixelsAcrossGiveAnEmptySheet) {
    for (QSize size : {QSize(1, 1), QSize(2, 2), QSize(2, 9), QSize(9, 2), QSize(1, 30)}) {
        const QImage image = drawn(size.width(), size.height(),
                                   [](int x, int y) { return (x + y) % 2 ? 0xFF000000u : 0xFFFFFFFFu; });
        const QImage sheet = sheetOf(image, 5, 230, 10);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                ASSERT_EQ(pixelAt(sheet, x, y), 0u) << size.width() << "x" << size.height();
        QImage surface = image;
        BlendSobelEdges(image, surface, 5, 230, 10, 0, 100);
        EXPECT_EQ(surface, image);
    }
}

TEST(SobelEdges, StrokesRunAlongTheEdge) {
    // At the edge |gx| = 255, gy = 0, so mag = 127 and the stroke is vertical. Darkness 110 and
    // length factor 10 give start darkness 127 div 2 x 10 div 50 - (150 - 110) div 4 = 2: each
    // centre darkens itself by 2 + 2 (step 0, both ends) + 1 + 1 (step 1, still on itself).
    // Border rows are never centres, and no stroke reaches them here.
    const QImage sheet = sheetOf(verticalEdge(8, 6), 5, 110, 10);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool stroked = (x == 3 || x == 4) && y >= 1 && y <= 4;
            ASSERT_EQ(pixelAt(sheet, x, y), stroked ? 0xFFF9F9F9u : 0xFFFFFFFFu) << x << "," << y;
        }

    // The watercolour's darkness 230 (start 32, steps 0 .. 6) makes longer strokes: step j reaches
    // j - 1 rows up and down with darkness 32 - j. Border row 0 gets 30 + 29 + 28 + 27 + 26 from
    // the centres in rows 1 .. 5; inner pixels add up to black.
    const QImage dark = sheetOf(verticalEdge(8, 12), 5, 230, 10);
    EXPECT_EQ(pixelAt(dark, 3, 0), 0xFF737373u);
    EXPECT_EQ(pixelAt(dark, 4, 6), 0xFF000000u);
    EXPECT_EQ(pixelAt(dark, 2, 6), 0xFFFFFFFFu);
}

TEST(SobelEdges, ThresholdDarknessAndLengthDecideWhetherThereIsAStroke) {
    struct Case {
        int threshold, darkness, lengthFactor;
        bool strokes;
    };
    const Case cases[] = {
        {5, 110, 10, true}, {128, 110, 10, false}, // mag 127 is below the threshold
        {0, 110, 10, true},                        // 0 means 24
        {5, 0, 10, false},                         // start darkness 12 - 37 < 1
        {5, 300, 10, true},                        // clamped to 255
        {5, 110, 1, false},                        // length 31 x 1 div 50 = 0
        {5, 110, 0, true},                         // 0 means 60
    };
    for (const Case& c : cases) {
        const QImage sheet = sheetOf(verticalEdge(8, 6), c.threshold, c.darkness, c.lengthFactor);
        EXPECT_EQ(pixelAt(sheet, 3, 3) != 0xFFFFFFFFu, c.strokes)
            << "threshold " << c.threshold << " darkness " << c.darkness << " length " << c.lengthFactor;
    }
}

TEST(SobelEdges, PerfectDiagonalsGetNoStroke) {
    // Along a 45-degree step |gx| = |gy|, so the edge has no clear orientation.
    const QImage diagonal = drawn(12, 12, [](int x, int y) { return x > y ? 0xFFFFFFFFu : 0xFF000000u; });
    const QImage sheet = sheetOf(diagonal, 5, 230, 10);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(pixelAt(sheet, x, y), 0xFFFFFFFFu) << x << "," << y;
    // A steeper step is stroked.
    const QImage steep =
        drawn(12, 12, [](int x, int y) { return x > y / 2 + 3 ? 0xFFFFFFFFu : 0xFF000000u; });
    EXPECT_NE(sheetOf(steep, 5, 230, 10), sheet);
}

TEST(SobelEdges, TransparencyMakesTheSheetTransparentExceptForStrokes) {
    QImage image = verticalEdge(8, 6);
    image.setPixel(7, 5, 0u);
    const QImage sheet = sheetOf(image, 5, 110, 10);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool stroked = (x == 3 || x == 4) && y >= 1 && y <= 4;
            ASSERT_EQ(pixelAt(sheet, x, y), stroked ? 0xFFF9F9F9u : 0u) << x << "," << y;
        }
}

TEST(SobelEdges, BlendMultipliesTheSheetInAtTheOpacity) {
    // Sheet 249 on the edge columns, white elsewhere, over grey 200: 200 x 249 / 255 = 195.3.
    const QImage image = verticalEdge(8, 6);
    QImage grey = makeSurface(8, 6);
    grey.fill(0xFFC8C8C8u);
    struct Case {
        int opacity, edge, tolerance;
    };
    for (const Case& c : {Case{0, 200, 0}, Case{50, 198, 1}, Case{100, 195, 1}, Case{250, 195, 1}}) {
        QImage surface = grey;
        BlendSobelEdges(image, surface, 5, 110, 10, 0, c.opacity);
        EXPECT_NEAR(redOf(pixelAt(surface, 3, 2)), c.edge, c.tolerance) << c.opacity;
        EXPECT_EQ(alphaOf(pixelAt(surface, 3, 2)), 255);
        EXPECT_EQ(pixelAt(surface, 1, 2), 0xFFC8C8C8u) << c.opacity; // white sheet: no change
    }
    // Darken takes the smaller value, the same here; overlay over a light grey lightens white.
    QImage darkened = grey, overlaid = grey;
    BlendSobelEdges(image, darkened, 5, 110, 10, 1, 100);
    BlendSobelEdges(image, overlaid, 5, 110, 10, 2, 100);
    EXPECT_EQ(redOf(pixelAt(darkened, 3, 2)), 200);
    EXPECT_EQ(redOf(pixelAt(darkened, 1, 2)), 200);
    EXPECT_GT(redOf(pixelAt(overlaid, 1, 2)), 200);
}

} // namespace
} // namespace pictavo
