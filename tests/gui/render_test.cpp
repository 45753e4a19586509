// The workspace picture: a frame drawn by shifting the previous one matches a frame drawn whole.
#include "app/workspace_render.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pictavo {
namespace {

// Opaque colours whose channels change with x, y and x^y, so a frame shifted to the wrong place
// shows up as differences. At (10, 3), for example, red is 70, green 15 and blue (10^3)*3 = 27.
QImage gradient(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        // Rows are written as plain QRgb; every pixel is opaque, so the premultiplied values equal
        // the plain ones.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = qRgb((x * 7) & 255, (y * 5) & 255, ((x ^ y) * 3) & 255);
    }
    return image;
}

// Largest difference of any channel.
int maxDifference(const QImage& a, const QImage& b) {
    // Alpha is compared too, and the loops use a's size, so both images must be the same size.
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (int shift : {0, 8, 16, 24})
                worst = std::max(worst, std::abs(int((p >> shift) & 255) - int((q >> shift) & 255)));
        }
    return worst;
}

// One pan of the view from `from` to `to` at a fixed zoom and mode; name labels the instantiated
// test.
struct PanCase {
    const char* name;
    float zoom;
    ViewMode mode;
    QPointF from, to;
};

class ShiftedFrame : public ::testing::TestWithParam<PanCase> {};

TEST_P(ShiftedFrame, MatchesAWholeDraw) {
    const PanCase& c = GetParam();
    // The source is half the result's size and mirrored, so Split and Source frames draw content
    // the result does not have.
    const QImage result = gradient({180, 140}), source = gradient({90, 70}).mirrored(true, false);
    ViewFrame frame;
    frame.size = QSize(160, 120);
    frame.result = result;
    frame.source = source;
    frame.zoom = c.zoom;
    frame.mode = c.mode;
    frame.pan = c.from;
    // The divider stays 40 pixels right of the pan's x, so in Split mode it moves with the picture
    // and a shift of the last frame can still be right.
    frame.dividerX = c.from.x() + 40;

    ViewRenderer shifted;
    shifted.render(frame);
    frame.pan = c.to;
    frame.dividerX = c.to.x() + 40;
    // copy() takes the pixels out of what render returned, so they stand apart from the renderer's
    // own buffer.
    const QImage moved = shifted.render(frame).copy();
    EXPECT_EQ(shifted.fullRenders(), 1) << "the second frame reuses the first";

    // A fresh renderer draws the same second frame whole. Up to 1 per channel is allowed for
    // rounding.
    ViewRenderer whole;
    const QImage expected = whole.render(frame).copy();
    EXPECT_LE(maxDifference(moved, expected), 1) << c.name;
}

// Every case moves by whole pixels, e.g. right_down by (17, 24) and left_up by (-42, -15), so each
// second frame can be made by shifting.
INSTANTIATE_TEST_SUITE_P(
    Pans, ShiftedFrame,
    ::testing::Values(PanCase{"right_down", 1.3f, ViewMode::Result, {-20, -10}, {-3, 14}},
                      PanCase{"left_up", 0.7f, ViewMode::Result, {30, 20}, {-12, 5}},
                      PanCase{"split_follows", 1.0f, ViewMode::Split, {10, 5}, {41, -7}},
                      PanCase{"source", 2.0f, ViewMode::Source, {-50, -40}, {-70, -30}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each render changes one thing: the first draw, a half-pixel pan, the fast flag, then the mode.
// None of them can reuse the frame before, so all 4 count as whole draws.
TEST(ViewRenderer, FractionalPansAndOtherChangesDrawWhole) {
    ViewFrame frame;
    frame.size = QSize(64, 48);
    frame.result = gradient({100, 80});
    frame.zoom = 1.5f;
    ViewRenderer renderer;
    renderer.render(frame);
    frame.pan = QPointF(0.5, 0);
    renderer.render(frame);
    frame.fast = true;
    renderer.render(frame);
    frame.mode = ViewMode::Split;
    renderer.render(frame);
    EXPECT_EQ(renderer.fullRenders(), 4);
}

// Going by the expected pixels, the 40x20 result at pan (30, 15) covers device x 30 to 69 and y 15
// to 34. The 20x10 source is stretched over the same rectangle, and left of the divider at x 50
// the source shows.
TEST(ViewRenderer, SplitShowsTheSourceLeftOfTheDividerAndNothingOutsideThePicture) {
    ViewFrame frame;
    frame.size = QSize(100, 50);
    frame.result = QImage(QSize(40, 20), QImage::Format_ARGB32_Premultiplied);
    frame.result.fill(0xFFFF0000u);
    frame.source = QImage(QSize(20, 10), QImage::Format_ARGB32_Premultiplied); // shown stretched
    frame.source.fill(0xFF0000FFu);
    frame.pan = QPointF(30, 15);
    frame.mode = ViewMode::Split;
    frame.dividerX = 50;
    ViewRenderer renderer;
    const QImage& shown = renderer.render(frame);
    EXPECT_EQ(shown.pixel(49, 20), 0xFF0000FFu);
    EXPECT_EQ(shown.pixel(50, 20), 0xFFFF0000u);
    EXPECT_EQ(shown.pixel(31, 34), 0xFF0000FFu) << "the source fills the result's rectangle";
    EXPECT_EQ(qAlpha(shown.pixel(10, 10)), 0);
    EXPECT_EQ(qAlpha(shown.pixel(75, 20)), 0);
}

// With zoom 3 and pan (1.4, 2), device x 0 gives u = (0.5 - 1.4) / 3 < 0 and stays transparent. x
// 1 gives u = 0.03, column 0, and x 5 gives u = 1.37, column 1; rows follow the same rule with 2.
TEST(ViewRenderer, FastFramesRepeatTheNearestPixel) {
    QImage picture(2, 2, QImage::Format_ARGB32_Premultiplied);
    const QRgb colors[2][2] = {{0xFFFF0000u, 0xFF00FF00u}, {0xFF0000FFu, 0xFFFFFFFFu}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            picture.setPixel(x, y, colors[y][x]);
    ViewFrame frame;
    frame.size = QSize(10, 10);
    frame.result = picture;
    frame.zoom = 3;
    frame.pan = QPointF(1.4, 2);
    frame.fast = true;
    ViewRenderer renderer;
    const QImage& shown = renderer.render(frame);
    // Picture pixel (i, j) covers device pixels whose centres lie in [1.4 + 3i, 4.4 + 3i).
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const double u = (x + 0.5 - 1.4) / 3, v = (y + 0.5 - 2) / 3;
            const bool inside = u >= 0 && u < 2 && v >= 0 && v < 2;
            const QRgb expected = inside ? colors[int(v)][int(u)] : 0u;
            EXPECT_EQ(shown.pixel(x, y), expected) << x << "," << y;
        }
}

} // namespace
} // namespace pictavo
