// Crop, rotate, resize, the panel overlay and the full-screen viewer, driven through the real
// window and its panels.
#include "gui_support.h"

#include "app/widgets.h"
#include "app/workspace_view.h"
#include "history/image_history.h"
#include "io/image_io.h"
#include "tools/crop_panel.h"
#include "tools/fullscreen_viewer.h"
#include "tools/geometry.h"
#include "tools/panel_overlay.h"
#include "tools/resize_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

namespace pictavo {
namespace {

using GeometryToolsTest = WindowTest;

// Presses 20 pixels in from the left edge and halfway down, so the click lands inside the row
// whatever its width.
void clickRow(ToolRow* row) {
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2));
}

// A picture whose every pixel differs, so any misplaced pixel shows.
QImage patterned(QSize size) {
    // Alpha is always opaque, so premultiplying changes no channel; pixel (2, 1), for example, is
    // rgb(10, 3, 3).
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 5) & 255, (y * 3) & 255, (x + y) & 255));
    return image;
}

// Loads `image` through the file road and sets the zoom, centred.
void loadAt(TForm1& window, const QTemporaryDir& dir, const QImage& image, float zoom) {
    // Goes through a written file, so the picture takes the same decoding road as one the user
    // opens.
    window.LoadLargeImage(writeImage(dir, QStringLiteral("pattern.png"), image));
    ASSERT_EQ(window.FSkImage.size(), image.size());
    // The stored factor is multiplied by the workspace's device-pixel ratio, while viewScale() is
    // compared with the plain zoom in the tests; zoom 2 at ratio 1.5 stores 3.
    window.FZoomFactor = float(zoom * window.workspaceDpr()); // `zoom` paint-box pixels per picture pixel
    // Centring comes before the paint-box update, and both run after the zoom is set, so the pan
    // offset matches the new scale.
    window.CenterImageInPaintBox();
    window.UpdatePaintBoxSize();
}

// Workspace 1000 x 600: the 4000 x 3000 picture is fitted to min(1000 / 4000, 600 / 3000) = 0.2,
// which shows 800 x 600 centred at (500, 300). The 200 x 100 picture at zoom 2 shows 400 x 200,
// fits, and keeps its zoom.
TEST_F(GeometryToolsTest, CropStartsOnePixelInsideAfterFittingOnlyWhenNeeded) {
    setWorkspaceSize({1000, 600});
    struct Case {
        QSize picture;
        float zoom;
        float expectedZoom;
    };
    // Larger than the view at zoom 1: fitted (0.2); smaller: only centred, zoom kept.
    const Case cases[] = {{{4000, 3000}, 1, 0.2f}, {{200, 100}, 2, 2}};
    for (const Case& c : cases) {
        loadAt(*window, dir, patterned(c.picture), c.zoom);
        window->FPanOffset = QPointF(3, 7); // off-centre: the start must centre it again
        clickRow(window->CropRow);
        CropTool& crop = *window->cropTool;
        ASSERT_TRUE(crop.isShowing());
        EXPECT_FLOAT_EQ(float(window->viewScale()), c.expectedZoom);
        // The picture's on-screen rectangle; for the small case it is (300, 200, 400, 200) once
        // centred.
        const QRectF shown(window->FPanOffset, QSizeF(c.picture) * window->viewScale());
        EXPECT_NEAR(shown.center().x(), 500, 1);
        EXPECT_NEAR(shown.center().y(), 300, 1);
        // The frame starts one pixel inside on each side: (301, 201, 398, 198) for the small case.
        EXPECT_EQ(crop.Selection1->geometry(), QRect(qRound(shown.left() + 1), qRound(shown.top() + 1),
                                                     qRound(shown.width() - 2), qRound(shown.height() - 2)));
        EXPECT_TRUE(crop.TopPoint->isVisible());
        EXPECT_TRUE(crop.CropToolbar->isVisible());
        EXPECT_EQ(crop.Overlay->geometry(), crop.Selection1->geometry());
        // A second click on "Crop" cancels: nothing changes, the controls go.
        clickRow(window->CropRow);
        EXPECT_FALSE(crop.isShowing());
        EXPECT_FALSE(crop.Selection1->isVisible());
        EXPECT_FALSE(crop.RightPoint->isVisible());
        EXPECT_EQ(window->FSkImage.size(), c.picture);
    }
}

// At zoom 2 the screen rectangle is halved and truncated: (41, 21, 101, 61) gives (20.5, 10.5,
// 50.5, 30.5), hence (20, 10, 50, 30). The partly outside cases are clipped to 200 x 100. (-60,
// -30, 100, 80) gives (-30, -15, 50, 40), clipped to (0, 0, 20, 25). (300, 150, 200, 200) gives
// (150, 75, 100, 100), clipped to (150, 75, 50, 25).
TEST_F(GeometryToolsTest, CropAppliesTheTruncatedRectangleToBothPicturesWithOneSnapshot) {
    setWorkspaceSize({1000, 600});
    const QImage picture = patterned({200, 100});
    struct Case {
        const char* name;
        QRect selection; // relative to the picture's top-left on screen
        QRect expected;  // image pixels
    };
    const Case cases[] = {
        {"zoom 2, 101 px wide", QRect(41, 21, 101, 61), QRect(20, 10, 50, 30)},
        {"partly outside, top-left", QRect(-60, -30, 100, 80), QRect(0, 0, 20, 25)},
        {"partly outside, bottom-right", QRect(300, 150, 200, 200), QRect(150, 75, 50, 25)},
    };
    for (const Case& c : cases) {
        loadAt(*window, dir, picture, 2);
        clickRow(window->CropRow);
        const int before = window->FHistory->Count();
        const QImage oldSource = window->FSkSourceImage, oldDisplay = window->FSkImage;
        const QPoint origin = window->FPanOffset.toPoint();
        // Centring 400 x 200 in 1000 x 600 puts the picture at (300, 200), so translating by the
        // rounded offset is exact.
        ASSERT_EQ(QPointF(origin), window->FPanOffset) << "the test wants a whole-pixel pan";
        window->cropTool->Selection1->setGeometry(c.selection.translated(origin));
        QTest::keyClick(window.get(), Qt::Key_Return); // Enter applies while the frame shows
        EXPECT_FALSE(window->cropTool->isShowing()) << c.name;
        ASSERT_EQ(window->FSkImage.size(), c.expected.size()) << c.name;
        EXPECT_EQ(window->FSkSourceImage.size(), c.expected.size()) << c.name;
        // The patterned picture makes a whole-pixel shift of the cut region show up as a mismatch.
        EXPECT_EQ(window->FSkImage, picture.copy(c.expected)) << c.name;
        EXPECT_FLOAT_EQ(float(window->viewScale()), 2) << "the zoom stays";
        EXPECT_EQ(window->FHistory->Count(), before + 1) << c.name;
        window->SpeedButton5Click(); // undo (the history stores opaque pictures as JPEG: sizes only)
        EXPECT_EQ(window->FSkImage.size(), oldDisplay.size()) << c.name;
        EXPECT_EQ(window->FSkSourceImage.size(), oldSource.size()) << c.name;
    }
}

// At zoom 1 the 200 x 100 picture is shown at (400, 250), so a frame at the origin covers none of
// it. Check1 then refuses with one message and no snapshot, and the tool stays open.
TEST_F(GeometryToolsTest, CropRefusesASelectionOffThePictureAndEscapeCancels) {
    setWorkspaceSize({1000, 600});
    loadAt(*window, dir, patterned({200, 100}), 1);
    clickRow(window->CropRow);
    const int before = window->FHistory->Count();
    window->cropTool->Selection1->setGeometry(QRect(0, 0, 50, 50)); // the picture starts at (400, 250)
    QTest::mouseClick(window->cropTool->Check1, Qt::LeftButton);
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(window->FSkImage.size(), QSize(200, 100));
    EXPECT_EQ(window->FHistory->Count(), before);
    EXPECT_TRUE(window->cropTool->isShowing()) << "the user may move the frame and try again";
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->cropTool->isShowing());
    EXPECT_EQ(window->FSkImage.size(), QSize(200, 100));
}

// The 400 x 300 picture at zoom 1 sits at (300, 150), so the frame starts exactly on it. The drag
// helper presses at the grip's centre, then sends a move and a release at the paint-box target
// converted to grip-local coordinates by subtracting the grip's position.
TEST_F(GeometryToolsTest, EdgeGripsMoveOneEdgeAndKeepTwentyPixels) {
    setWorkspaceSize({1000, 600});
    loadAt(*window, dir, patterned({400, 300}), 1);
    clickRow(window->CropRow);
    CropTool& crop = *window->cropTool;
    crop.Selection1->setGeometry(QRect(300, 150, 400, 300));
    auto drag = [&](TSelectionPoint* grip, QPoint toPaintBox) {
        const QPoint start = grip->rect().center();
        QTest::mousePress(grip, Qt::LeftButton, {}, start);
        // The move carries no button of its own but has the left button held, as a real drag does.
        QMouseEvent move(QEvent::MouseMove, QPointF(toPaintBox - grip->pos()),
                         grip->mapToGlobal(QPointF(toPaintBox - grip->pos())), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(grip, &move);
        QTest::mouseRelease(grip, Qt::LeftButton, {}, QPoint(toPaintBox - grip->pos()));
    };
    // Top to y = 200: height 300 - 50 = 250, bottom stays at 450.
    drag(crop.TopPoint, QPoint(500, 200));
    EXPECT_EQ(crop.Selection1->geometry(), QRect(300, 200, 400, 250));
    // Top at 440 would leave 450 - 440 = 10 pixels, under the 20 kept, so the whole move is
    // dropped.
    drag(crop.TopPoint, QPoint(500, 440)); // would leave 10 pixels: ignored
    EXPECT_EQ(crop.Selection1->geometry(), QRect(300, 200, 400, 250));
    // Right edge to x = 600: width 600 - 300 = 300.
    drag(crop.RightPoint, QPoint(600, 300));
    EXPECT_EQ(crop.Selection1->geometry(), QRect(300, 200, 300, 250));
    // Left edge to x = 350: width 600 - 350 = 250, right edge stays at 600.
    drag(crop.LeftPoint, QPoint(350, 300));
    EXPECT_EQ(crop.Selection1->geometry(), QRect(350, 200, 250, 250));
    // Bottom edge to y = 300: height 300 - 200 = 100.
    drag(crop.BottomPoint, QPoint(500, 300));
    EXPECT_EQ(crop.Selection1->geometry(), QRect(350, 200, 250, 100));
    // The grips sit on the edges' midpoints (selection-local positions plus its corner).
    EXPECT_EQ(crop.TopPoint->pos(), QPoint(350 + (250 - 6) / 2 + 2, 200 + 2 - 3));
    EXPECT_EQ(crop.RightPoint->pos(), QPoint(350 + 250 - 3 + 2, 200 + (100 - 6) / 2 + 2));
    EXPECT_EQ(crop.Overlay->geometry(), crop.Selection1->geometry());
}

// The drag helper works in selection-local coordinates, pressing, moving and releasing on the
// selection itself. A press at (200, 150) moved by (-40, 25) shifts the frame from (300, 150) to
// (260, 175) at the same size.
TEST_F(GeometryToolsTest, DraggingInsideMovesTheFrameAndACornerResizesIt) {
    setWorkspaceSize({1000, 600});
    loadAt(*window, dir, patterned({400, 300}), 1);
    clickRow(window->CropRow);
    CropTool& crop = *window->cropTool;
    crop.Selection1->setGeometry(QRect(300, 150, 400, 300));
    auto drag = [&](QPoint from, QPoint by) { // selection-local start
        QTest::mousePress(crop.Selection1, Qt::LeftButton, {}, from);
        const QPointF to = QPointF(from + by);
        QMouseEvent move(QEvent::MouseMove, to, crop.Selection1->mapToGlobal(to), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(crop.Selection1, &move);
        QTest::mouseRelease(crop.Selection1, Qt::LeftButton, {}, (from + by));
    };
    drag(QPoint(200, 150), QPoint(-40, 25));
    EXPECT_EQ(crop.Selection1->geometry(), QRect(260, 175, 400, 300));
    EXPECT_EQ(crop.Overlay->geometry(), crop.Selection1->geometry());
    // The toolbar is centred above the frame: 260 + (400 - 100) / 2, and 42 pixels above its top.
    EXPECT_EQ(crop.CropToolbar->pos(), QPoint(260 + 150, 175 - 42));
    EXPECT_EQ(crop.TopPoint->pos(), QPoint(260 + 199, 175 - 1));
    // Dragging the bottom-right corner by (-100, -50) shrinks the frame to 300 x 250 and keeps its
    // top-left.
    drag(QPoint(399, 299), QPoint(-100, -50)); // bottom-right corner
    EXPECT_EQ(crop.Selection1->geometry(), QRect(260, 175, 300, 250));
    // Dragging the top-left corner by (295, 10) would leave 300 - 295 = 5 pixels of width, under
    // 20. The width and left stay, while the top moves to 185 and the height drops to 240.
    drag(QPoint(1, 1), QPoint(295, 10)); // would leave 5 pixels of width: only the height follows
    EXPECT_EQ(crop.Selection1->geometry(), QRect(260, 185, 300, 240));
}

// A top of 58 is the lowest one that keeps the toolbar above (58 - 42 = 16); at 57 it would be 15,
// so it drops to 12. The x follows the 100-wide toolbar centred on the 300-wide frame.
TEST_F(GeometryToolsTest, ToolbarSitsAboveTheSelectionOrInsideNearTheTop) {
    setWorkspaceSize({1000, 600});
    loadAt(*window, dir, patterned({400, 300}), 1);
    clickRow(window->CropRow);
    CropTool& crop = *window->cropTool;
    struct Case {
        int top, expectedY;
    };
    // 6 above; from a top below 58 the toolbar goes to 12, or twice the top below 6.
    const Case cases[] = {{200, 200 - 36 - 6}, {58, 16}, {57, 12}, {20, 12}, {6, 12}, {4, 8}, {0, 0}};
    for (const Case& c : cases) {
        crop.Selection1->setGeometry(QRect(100, c.top, 300, 200));
        EXPECT_EQ(crop.CropToolbar->y(), c.expectedY) << "top " << c.top;
        EXPECT_EQ(crop.CropToolbar->x(), 100 + (300 - 100) / 2);
    }
}

// On a 200 x 100 frame, points near a corner give the diagonal that matches it, including the far
// corner (200, 100) itself. (11, 0) on the top edge but away from the corner moves the frame, and
// a point outside gives the plain arrow.
TEST_F(GeometryToolsTest, SelectionCursorShapes) {
    TSelection selection(nullptr);
    selection.resize(200, 100);
    struct Case {
        QPointF at;
        Qt::CursorShape shape;
    };
    const Case cases[] = {{{3, 3}, Qt::SizeFDiagCursor},  {{197, 4}, Qt::SizeBDiagCursor},
                          {{2, 95}, Qt::SizeBDiagCursor}, {{200, 100}, Qt::SizeFDiagCursor},
                          {{100, 50}, Qt::SizeAllCursor}, {{11, 0}, Qt::SizeAllCursor},
                          {{-5, 50}, Qt::ArrowCursor}};
    for (const Case& c : cases)
        EXPECT_EQ(selection.cursorAt(c.at), c.shape) << c.at.x() << "," << c.at.y();
}

// The 3 x 2 picture at zoom 10 becomes 2 x 3 after R, 20 pixels wide on screen, so the centred pan
// is (1000 - 20) / 2 = 490. The zoom is not changed by the turn.
TEST_F(GeometryToolsTest, RotateKeysTurnBothPicturesWithOneSnapshotEach) {
    setWorkspaceSize({1000, 600});
    const QImage picture = patterned({3, 2});
    loadAt(*window, dir, picture, 10);
    const int before = window->FHistory->Count();
    QTest::keyClick(window.get(), Qt::Key_R);
    ASSERT_EQ(window->FSkImage.size(), QSize(2, 3));
    EXPECT_EQ(window->FSkSourceImage.size(), QSize(2, 3));
    // A right turn sends source (0, 0) to (1, 0) in the 2-wide result.
    EXPECT_EQ(window->FSkImage.pixel(1, 0), picture.pixel(0, 0)) << "top-left goes to the top-right";
    EXPECT_EQ(window->FHistory->Count(), before + 1);
    EXPECT_FLOAT_EQ(window->FZoomFactor, 10);
    EXPECT_NEAR(window->FPanOffset.x(), (1000 - 20) / 2.0, 1e-3) << "centred";
    window->SpeedButton5Click();
    EXPECT_EQ(window->FSkImage.size(), picture.size());
    EXPECT_EQ(window->FSkSourceImage.size(), picture.size());
    // Reloading gives a fresh picture and history before the left turns.
    loadAt(*window, dir, picture, 10);
    QTest::keyClick(window.get(), Qt::Key_L);
    // A left turn sends source (0, 0) to (0, 2) in the 3-tall result.
    EXPECT_EQ(window->FSkImage.pixel(0, 2), picture.pixel(0, 0)) << "top-left goes to the bottom-left";
    // Three more left turns make four in all, which must give back the exact pixels.
    for (int k = 0; k < 3; ++k)
        clickRow(window->RotateLeftRow);
    EXPECT_EQ(window->FSkImage, picture) << "four turns give back the picture";
    EXPECT_EQ(window->FSkSourceImage, picture);
}

// ---- Resize ---------------------------------------------------------------------------------------

struct ResizeFixture : WindowTest {
    // Loads a solid picture and opens the resize panel through its row. EXPECT rather than ASSERT
    // is used because the helper returns a value, and each caller checks the pointer.
    TFrame2* open(QSize picture) {
        loadSolid(picture, 0xFF336699);
        clickRow(window->ResizeRow);
        auto* panel = qobject_cast<TFrame2*>(window->layOverlayContainer->panel());
        EXPECT_NE(panel, nullptr);
        return panel;
    }
    // Types `text` into `box` as the user does (select all, keys, release restarts the timer).
    static void type(QSpinBox* box, const QString& text) {
        // Selecting all first makes the typed keys replace the value instead of adding to it.
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
    }
    // Returns width, height, width percent and height percent, in the order of the four boxes.
    static std::array<int, 4> figures(TFrame2* p) {
        return {p->NumberBox1->value(), p->NumberBox2->value(), p->NumberBox3->value(),
                p->NumberBox4->value()};
    }
};

// Each case starts from 4000 x 3000 at 100 %. Locked, a width of 1000 gives 1000 / 4000 = 25 % and
// a height of 3000 * 0.25 = 750. Unlocked, only the typed dimension and its percent change. Typing
// 99999 gives about 2500 % and 74999 pixels, clamped to 1000 % and 20000. Typing 5000 % gives
// 200000 x 150000, both clamped to 20000.
TEST_F(ResizeFixture, LockFigures) {
    struct Case {
        const char* name;
        bool locked;
        int box; // 1..4
        QString text;
        std::array<int, 4> expected;
    };
    const Case cases[] = {
        {"width, locked", true, 1, "1000", {1000, 750, 25, 25}},
        {"width percent, locked", true, 3, "50", {2000, 1500, 50, 50}},
        {"height, locked", true, 2, "600", {800, 600, 20, 20}},
        {"width, unlocked", false, 1, "1000", {1000, 3000, 25, 100}},
        {"height percent, unlocked", false, 4, "10", {4000, 300, 100, 10}},
        // Typed text beyond the range: the partners follow it, clamped, so the lock breaks at
        // the limits (-1: the typed box itself, which clamps when editing ends).
        {"above the range is clamped", true, 1, "99999", {-1, 20000, 1000, 1000}},
        {"percent above 1000", true, 3, "5000", {20000, 20000, -1, 1000}},
    };
    for (const Case& c : cases) {
        TFrame2* panel = open({4000, 3000});
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(figures(panel), (std::array<int, 4>{4000, 3000, 100, 100}));
        panel->chkLockAspectRatio->setChecked(c.locked);
        QSpinBox* boxes[] = {panel->NumberBox1, panel->NumberBox2, panel->NumberBox3, panel->NumberBox4};
        type(boxes[c.box - 1], c.text);
        QTest::qWait(200); // the typed-text timer (120 ms)
        std::array<int, 4> shown = figures(panel);
        // The typed box is masked because it clamps only when editing ends, so its value here is
        // not checked.
        for (int k = 0; k < 4; ++k)
            if (c.expected[k] < 0) shown[k] = -1;
        EXPECT_EQ(shown, c.expected) << c.name;
        // Escape closes the panel; processing events lets the close finish before visibility is
        // checked.
        QTest::keyClick(boxes[c.box - 1], Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_FALSE(window->layOverlayContainer->isVisible()) << c.name;
        EXPECT_EQ(window->FSkImage.size(), QSize(4000, 3000)) << "Escape changes nothing";
    }
}

TEST_F(ResizeFixture, EnterConfirmsWithTheTypedTextKeepsTheZoomAndCentres) {
    setWorkspaceSize({1000, 600});
    TFrame2* panel = open({400, 300});
    window->FZoomFactor = 0.5f;
    const int before = window->FHistory->Count();
    panel->NumberBox1->setFocus();
    panel->NumberBox1->selectAll();
    QTest::keyClicks(panel->NumberBox1, "123");
    // Return arrives before the typed-text timer fires, so the confirm must read the box's text
    // itself.
    QTest::keyClick(panel->NumberBox1, Qt::Key_Return); // before the timer has run
    QApplication::processEvents();
    EXPECT_EQ(window->FSkImage.size(), QSize(123, 92));
    EXPECT_EQ(window->FSkSourceImage.size(), QSize(123, 92));
    EXPECT_EQ(window->FHistory->Count(), before + 1);
    EXPECT_FLOAT_EQ(window->FZoomFactor, 0.5f);
    EXPECT_NEAR(window->FPanOffset.x(), (1000 - 123 * 0.5) / 2, 1e-3);
    EXPECT_FALSE(window->layOverlayContainer->isVisible());
    EXPECT_EQ(window->layOverlayContainer->panel(), nullptr);
    window->SpeedButton5Click();
    EXPECT_EQ(window->FSkImage.size(), QSize(400, 300));
}

// With the lock off both boxes take the set values. A zero width is refused without a message;
// 20000 x 20000 is refused with one. Either way the panel closes and no snapshot is taken.
TEST_F(ResizeFixture, ImpossibleSizesAreRefusedAndKeepTheDocument) {
    struct Case {
        int w, h;
        bool message;
    };
    const Case cases[] = {{0, 300, false}, {20000, 20000, true}};
    for (const Case& c : cases) {
        TFrame2* panel = open({400, 300});
        panel->chkLockAspectRatio->setChecked(false);
        const int before = window->FHistory->Count();
        const int shown = messages.size();
        panel->NumberBox1->setValue(c.w);
        panel->NumberBox2->setValue(c.h);
        QTest::mouseClick(panel->OKButton, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_EQ(window->FSkImage.size(), QSize(400, 300));
        EXPECT_EQ(window->FHistory->Count(), before);
        EXPECT_EQ(messages.size() - shown, c.message ? 1 : 0);
        EXPECT_FALSE(window->layOverlayContainer->isVisible());
    }
}

// The overlay covers the whole window with the panel centred on it, and its background image has
// transparent rounded corners. A click on the overlay away from the panel must not close it or
// show anything, and a window key must not rotate the picture behind it.
TEST_F(ResizeFixture, OverlayShowsTheWindowBlurredAndSwallowsClicks) {
    TFrame2* panel = open({400, 300});
    OverlayContainer* overlay = window->layOverlayContainer;
    EXPECT_EQ(overlay->geometry(), window->rect());
    EXPECT_EQ(panel->geometry().center(), overlay->rect().center());
    const QImage bg = overlay->background();
    ASSERT_FALSE(bg.isNull());
    EXPECT_EQ(qAlpha(bg.pixel(0, 0)), 0) << "rounded corner";
    const int cx = bg.width() / 2, cy = bg.height() / 4;
    EXPECT_GT(qAlpha(bg.pixel(cx, cy)), 0);
    // Darkened: no pixel brighter than (255 * 155 / 255) in any channel.
    EXPECT_LE(qRed(bg.pixel(cx, cy)), 156);
    const int shown = messages.size();
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(messages.size(), shown);
    QTest::keyClick(window.get(), Qt::Key_R); // window keys are inert behind the panel
    EXPECT_EQ(window->FSkImage.size(), QSize(400, 300));
    QTest::mouseClick(panel->CancelButton, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(overlay->isVisible());
}

TEST(OverlayBackground, BlursDarkensAndRoundsTheCorners) {
    QImage shot(100, 80, QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::white);
    // Blurring a uniform white shot leaves it white, so only the darkening changes the centre
    // pixel.
    const QImage bg = overlayBackground(shot, 1);
    EXPECT_EQ(qAlpha(bg.pixel(0, 0)), 0);
    // White under black at alpha 100: 255 * (1 - 100/255) = 155.
    EXPECT_NEAR(qRed(bg.pixel(50, 40)), 155, 1);
    EXPECT_EQ(qAlpha(bg.pixel(50, 40)), 255);
}

// ---- Full-screen viewer ---------------------------------------------------------------------------

TEST(FullScreenImageRect, FitsInsideFiftyPixelMarginsWithoutAOneToOneLimit) {
    // The 1600 x 1000 screen leaves 1500 x 900 inside the margins. The 100 x 100 picture scales by
    // min(15, 9) = 9 to 900 x 900 at x = (1600 - 900) / 2 = 350. The panorama scales by min(0.375,
    // 1.8) = 0.375 to 1500 x 187.5 at y = (1000 - 187.5) / 2 = 406.25. An empty size gives a null
    // rectangle.
    struct Case {
        QSize image;
        QRectF expected;
    };
    const Case cases[] = {
        {{100, 100}, QRectF(350, 50, 900, 900)},        // small: enlarged
        {{4000, 500}, QRectF(50, 406.25, 1500, 187.5)}, // panorama: the width limits
        {{0, 10}, QRectF()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fullScreenImageRect(QSizeF(1600, 1000), c.image), c.expected);
    // In 400 x 300 the margins leave 300 x 200, so the red square scales by 2 to (100, 50, 200,
    // 200). (5, 5) lies in the white margin, (200, 150) in the picture, and (200, 255) five pixels
    // below its bottom edge.
    const QImage frame = renderFullScreen(solidImage({100, 100}, 0xFFFF0000), QSize(400, 300));
    EXPECT_EQ(frame.pixel(5, 5), qRgb(255, 255, 255));
    EXPECT_EQ(frame.pixel(200, 150), qRgb(255, 0, 0));
    EXPECT_LT(qGreen(frame.pixel(200, 255)), 255) << "the shadow under the picture";
}

TEST_F(GeometryToolsTest, DoubleClickOpensTheViewerAndAKeyReleaseClosesIt) {
    loadSolid({300, 200}, 0xFF2266AA);
    bool seen = false;
    // The checks run from a timer, because seen is tested as soon as the double-click returns; the
    // viewer must therefore still be open while that call is running.
    QTimer::singleShot(100, [&] {
        TFullScreenForm* viewer = window->FFullScreenForm;
        ASSERT_NE(viewer, nullptr);
        seen = viewer->isVisible();
        EXPECT_EQ(viewer->geometry(), window->screen()->geometry());
        EXPECT_EQ(viewer->image(), window->FSkImage);
        // A release of any key, here A, is what closes the viewer.
        QTest::keyRelease(viewer, Qt::Key_A);
    });
    QTest::mouseDClick(window->workspaceView, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(seen);
    // Null once the viewer has been closed and deleted.
    EXPECT_TRUE(window->FFullScreenForm.isNull()) << "closed and freed";
    // While the text tool's window shows, a double-click does nothing.
    window->tools.TextToolActive = [] { return true; };
    QTest::mouseDClick(window->workspaceView, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(window->FFullScreenForm.isNull());
}

// ---- The command line gives the window's pixels ----------------------------------------------------

TEST_F(GeometryToolsTest, CommandLineCropAndRotateMatchTheWindow) {
    setWorkspaceSize({1000, 600});
    const QImage picture = patterned({200, 100});
    const QString input = writeImage(dir, QStringLiteral("in.png"), picture);
    // Runs the command-line program with the input and output paths appended. It waits up to 60
    // seconds and reports its error output if the exit code is not 0. The result is converted to
    // the window's pixel format, so the QImage comparison covers pixels only.
    auto cli = [&](QStringList args, const QString& out) {
        args << input << dir.filePath(out);
        QProcess process;
        process.start(QStringLiteral(PICTAVO_CLI), args);
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return decodeImageFile(dir.filePath(out)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    // Crop at zoom 2 with a selection of (41, 21, 101, 61) screen pixels = image (20, 10, 50, 30).
    loadAt(*window, dir, picture, 2);
    clickRow(window->CropRow);
    window->cropTool->Selection1->setGeometry(
        QRect(41, 21, 101, 61).translated(window->FPanOffset.toPoint()));
    window->Check1Click();
    // The same rectangle the window cut at zoom 2, given in image pixels.
    EXPECT_EQ(window->FSkImage, cli({"crop", "--rect", "20,10,50,30"}, "crop.png"));
    for (const char* direction : {"--left", "--right"}) {
        loadAt(*window, dir, picture, 1);
        // Compares the C string with a Latin-1 literal, so the flag's text picks the key.
        QTest::keyClick(window.get(), direction == QLatin1String("--left") ? Qt::Key_L : Qt::Key_R);
        EXPECT_EQ(window->FSkImage, cli({"rotate", direction}, "rotate.png")) << direction;
    }
    // Resize: the panel's 50 % with the lock and --percent 50 --keep-aspect.
    loadAt(*window, dir, picture, 1);
    window->DoResizeImage(nullptr, 100, 50);
    EXPECT_EQ(window->FSkImage, cli({"resize", "--percent", "50", "--keep-aspect"}, "resize.png"));
}

} // namespace
} // namespace pictavo
