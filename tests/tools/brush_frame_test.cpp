/*
 * Checks the brushstrokes frame. AddBrushstrokesFrame grows a display picture and its source by a
 * border of the given width on each side, paints the source's border and the photo's outermost
 * ring in a plain colour, and lays strokes cut from the built-in brush sheet that carry photo
 * colours outward and border colour inward. The result depends only on the seed of a fresh
 * RandomGenerator. Cancelling or bad input leaves the output null, and progress runs from 0 to 95.
 * SampledColorDifference is checked on its own over a sparse grid of pixels.
 */
#include "tools/brush_frame.h"

#include "core/random.h"
#include "engine/repository.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pictavo {
namespace {

// Reads a pixel as its raw 32-bit word, which in the premultiplied format used throughout compares
// directly with qRgb values of opaque colours.
quint32 at(const QImage& image, int x, int y) {
    return reinterpret_cast<const quint32*>(image.constScanLine(y))[x];
}

QImage flat(int w, int h, QRgb c) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(c);
    return image;
}

// Loaded once, on first use, and shared by every test in the file.
const QImage& sheet() {
    static const QImage s = Repository::builtIn().TemplateMatchingBrushes.get();
    return s;
}

// Each call seeds its own generator, so equal arguments give equal pictures; a failed call is
// recorded by EXPECT_TRUE and the empty result is still returned.
BrushFrameResult frameOf(const QImage& display, const QImage& source, int width, int stroke,
                         std::uint32_t seed, QRgb color = qRgb(0, 0, 255)) {
    RandomGenerator random(seed);
    BrushFrameResult out;
    QString error;
    EXPECT_TRUE(AddBrushstrokesFrame(display, source, sheet(), color, width, stroke, random, out, &error))
        << error.toStdString();
    return out;
}

TEST(SampledColorDifference, ReadsEveryTenthRowAndColumnOnly) {
    QImage a = flat(25, 12, qRgb(0, 0, 0)), b = flat(25, 12, qRgb(0, 0, 0));
    // Channel differences are squared and summed: 3² + 4² = 25 here and 2² = 4 below, 29 in all;
    // only pixels whose row and column are multiples of ten are read, so the change at (5,5) adds
    // nothing.
    reinterpret_cast<quint32*>(b.scanLine(10))[20] = qRgb(3, 4, 0);     // sampled: 9 + 16
    reinterpret_cast<quint32*>(b.scanLine(0))[10] = qRgb(0, 0, 2);      // sampled: 4
    reinterpret_cast<quint32*>(b.scanLine(5))[5] = qRgb(255, 255, 255); // not sampled
    EXPECT_EQ(SampledColorDifference(a, b), 29);
    // Pictures of different sizes give 0.
    EXPECT_EQ(SampledColorDifference(a, flat(24, 12, 0)), 0);
}

TEST(BrushstrokesFrame, SizesAndThePlainBorderOfTheSource) {
    const QImage display = flat(80, 60, qRgb(255, 0, 0)), source = flat(80, 60, qRgb(0, 255, 0));
    // Even a width of 0 paints the photo's own rim in the border colour, so (0,0) is blue in every
    // case.
    for (const int B : {0, 1, 25}) {
        const BrushFrameResult r = frameOf(display, source, B, 12, 5);
        ASSERT_EQ(r.display.size(), QSize(80 + 2 * B, 60 + 2 * B)) << B;
        ASSERT_EQ(r.source.size(), r.display.size()) << B;
        // The source: border colour around, over the photo's outermost ring too, the photo inside.
        EXPECT_EQ(at(r.source, 0, 0), qRgb(0, 0, 255)) << B;
        // Column B is the photo's first column and B + 79 its last; both lie in the painted ring,
        // while B + 1 and B + 78 keep the photo's green.
        EXPECT_EQ(at(r.source, B, B + 30), qRgb(0, 0, 255)) << B;
        EXPECT_EQ(at(r.source, B + 79, B + 30), qRgb(0, 0, 255)) << B;
        EXPECT_EQ(at(r.source, B + 1, B + 30), qRgb(0, 255, 0)) << B;
        EXPECT_EQ(at(r.source, B + 78, B + 58), qRgb(0, 255, 0)) << B;
        // The display keeps the photo in its middle, beyond the reach of the bands.
        EXPECT_EQ(at(r.display, B + 40, B + 30), qRgb(255, 0, 0)) << B;
    }
}

TEST(BrushstrokesFrame, StrokesTakeThePhotosColoursIntoTheBorder) {
    const int B = 30;
    const BrushFrameResult r =
        frameOf(flat(100, 80, qRgb(255, 0, 0)), flat(100, 80, qRgb(0, 255, 0)), B, 20, 9);
    // Reddish pixels outside the photo (the strokes carry the photo's red into the border), and
    // bluish ones over the photo's rim (strokes of the border colour); the source has neither.
    int redInBorder = 0, blueOnPhoto = 0;
    for (int y = 0; y < r.display.height(); ++y)
        for (int x = 0; x < r.display.width(); ++x) {
            const QRgb p = at(r.display, x, y);
            // The photo occupies the 100 by 80 rectangle starting at (B, B) in the framed picture.
            const bool inPhoto = x >= B && y >= B && x < B + 100 && y < B + 80;
            if (!inPhoto && qRed(p) > 100) ++redInBorder;
            if (inPhoto && qBlue(p) > 100) ++blueOnPhoto;
        }
    EXPECT_GT(redInBorder, 50);
    EXPECT_GT(blueOnPhoto, 50);
    // Five pixels into the border the source keeps the plain colour; strokes appear only in the
    // display.
    EXPECT_EQ(at(r.source, B - 5, B + 40), qRgb(0, 0, 255));
}

TEST(BrushstrokesFrame, SameSeedSamePictureAndStrokesBelowFiveCountAsFive) {
    const QImage photo = flat(50, 40, qRgb(200, 120, 40));
    // Strokes of 5 lie wholly in the border and take its colour: a half-transparent one makes
    // them show where they overlap each other.
    const QRgb halfBlue = qRgba(0, 0, 255, 128);
    // The source carries no strokes, so it is the picture the stroked displays are compared
    // against.
    const QImage plain = frameOf(photo, photo, 10, 5, 77, halfBlue).source;
    const QImage five = frameOf(photo, photo, 10, 5, 77, halfBlue).display;
    ASSERT_NE(five, plain);
    EXPECT_EQ(five, frameOf(photo, photo, 10, 5, 77, halfBlue).display);
    // A stroke of 1 gives the same picture as 5, while 6 and another seed each give a different
    // one.
    EXPECT_EQ(five, frameOf(photo, photo, 10, 1, 77, halfBlue).display);
    EXPECT_NE(five, frameOf(photo, photo, 10, 6, 77, halfBlue).display);
    EXPECT_NE(five, frameOf(photo, photo, 10, 5, 78, halfBlue).display);
}

TEST(BrushstrokesFrame, CancelAndBadInputsChangeNothing) {
    const QImage photo = flat(50, 40, qRgb(200, 120, 40));
    BrushFrameResult out;
    QString error = QStringLiteral("x");
    RandomGenerator random(1);
    std::vector<int> progress;
    // The cancel callback always answers yes, so the work stops after the progress reports 0, 5
    // and 10.
    EXPECT_FALSE(AddBrushstrokesFrame(
        photo, photo, sheet(), 0xFFFFFFFF, 10, 40, random, out, &error, [&](int v) { progress.push_back(v); },
        [] { return true; }));
    // The error string starts as "x" so that its being empty shows a cancel writes it.
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(out.display.isNull());
    EXPECT_EQ(progress, (std::vector<int>{0, 5, 10}));

    struct Case {
        const char* what;
        QImage display, sheet;
        int width;
    };
    // A sheet cropped to 1250 by 1000 counts as too small; each bad input must fail with a message
    // and leave the output null.
    for (const Case& c : {Case{"no picture", QImage(), sheet(), 10}, Case{"no sheet", photo, QImage(), 10},
                          Case{"small sheet", photo, sheet().copy(0, 0, 1250, 1000), 10},
                          Case{"negative width", photo, sheet(), -1}}) {
        error.clear();
        EXPECT_FALSE(
            AddBrushstrokesFrame(c.display, photo, c.sheet, 0xFFFFFFFF, c.width, 40, random, out, &error))
            << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        EXPECT_TRUE(out.display.isNull()) << c.what;
    }
}

TEST(BrushstrokesFrame, ReportsProgressFromZeroTo95) {
    const QImage photo = flat(60, 50, qRgb(10, 20, 30));
    BrushFrameResult out;
    RandomGenerator random(3);
    std::vector<int> progress;
    // No error pointer is passed, and the call must still succeed.
    ASSERT_TRUE(AddBrushstrokesFrame(photo, photo, sheet(), 0xFFFFFFFF, 10, 40, random, out, nullptr,
                                     [&](int v) { progress.push_back(v); }));
    ASSERT_GE(progress.size(), 6u);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 95);
    EXPECT_LE(*std::max_element(progress.begin(), progress.end()), 95);
    EXPECT_NE(std::find(progress.begin(), progress.end(), 90), progress.end());
}

} // namespace
} // namespace pictavo
