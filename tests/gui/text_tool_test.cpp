// The text tool driven through the real window: the "Add text" row, the text window's controls,
// the mouse on the workspace, Enter and Escape, the commit and its history state, and the same
// pixels as the command line.
#include "gui_support.h"

#include "app/widgets.h"
#include "app/workspace_view.h"
#include "engine/effect_context.h"
#include "engine/effect_runner.h"
#include "history/image_history.h"
#include "io/image_io.h"
#include "tools/text.h"
#include "tools/text_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <thread>

namespace pictavo {
namespace {

// Works until cancelled, so that a run is under way while the tool is used.
constexpr QRgb kPartial = 0xFFFF0000;
void runsUntilCancelled(const QImage& source, QImage&, int, int, int, int, int, bool preview,
                        EffectContext& ctx) {
    if (preview) return;
    QImage partial(source.size(), QImage::Format_ARGB32_Premultiplied);
    partial.fill(kPartial);
    ctx.ShowIntermediateResult(partial, 30); // shows that the run is under way
    for (;;) {
        ctx.CheckCancellation();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
using P = EffectParameter;
constexpr std::array<P, 5> kParams{P{"a", 10}, P{"b", 20}, P{"c", 30}, P{"d", 40}, P{"e", 50}};
const EffectEntry kEffects[] = {{101, "Pencil Sketch 2", runsUntilCancelled, kParams}};

QImage patterned(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 5) & 255, (y * 3) & 255, (x + y) & 255));
    return image;
}

// Smooth, so that the history's JPEG keeps it close.
QImage gradient(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / size.width(), y * 255 / size.height(), 90));
    return image;
}

class TextToolTest : public WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        window = makeWindow({}, kEffects); // its effect runs until cancelled, when asked to
        window->CleanUpTimer->stop();
        setWorkspaceSize({1000, 600});
    }

    // `zoom` here is paint-box pixels per picture pixel, so that the figures below hold on displays
    // of any density (the window's own zoom counts device pixels).
    void loadAt(const QImage& image, float zoom, QPointF pan = QPointF(-1e9, 0)) {
        window->LoadLargeImage(writeImage(dir, QStringLiteral("pattern.png"), image));
        ASSERT_EQ(window->FSkImage.size(), image.size());
        QApplication::processEvents(); // a pending fit of the new picture comes first
        window->FZoomFactor = float(zoom * window->workspaceDpr());
        window->CenterImageInPaintBox();
        if (pan.x() > -1e9) window->FPanOffset = pan;
        window->UpdatePaintBoxSize();
    }

    TTextWindow& panel() { return *window->TextWindow; }

    void openAndType(const QString& text) {
        QTest::mouseClick(window->TextRow, Qt::LeftButton, {}, QPoint(20, window->TextRow->height() / 2));
        ASSERT_TRUE(panel().isVisible());
        // Typed where the test keyboard has the keys; other scripts arrive as by an input method.
        bool ascii = true;
        for (const QChar ch : text)
            ascii = ascii && ch.unicode() < 128;
        if (ascii)
            QTest::keyClicks(panel().TextToolEdit, text);
        else
            panel().TextToolEdit->setText(text);
        ASSERT_TRUE(window->FTextToolActive);
        // Inter, so the figures do not depend on the machine's other fonts.
        const auto inter = panel().FontListBox->findItems(QStringLiteral("Inter"), Qt::MatchExactly);
        ASSERT_FALSE(inter.isEmpty());
        panel().FontListBox->setCurrentItem(inter.first());
        ASSERT_EQ(window->FTextFontName, QStringLiteral("Inter"));
    }

    QRectF box() {
        return textBox(window->currentTextStyle(), window->FTextString, window->FTextPos,
                       float(window->viewScale()), window->FPanOffset);
    }

    void drag(QPointF from, QPointF to) {
        WorkspaceView* view = window->workspaceView;
        QTest::mousePress(view, Qt::LeftButton, {}, from.toPoint());
        QTest::mouseMove(view, ((from + to) / 2).toPoint());
        QTest::mouseMove(view, to.toPoint());
        QTest::mouseRelease(view, Qt::LeftButton, {}, to.toPoint());
    }
};

TEST_F(TextToolTest, TypingActivatesCentredAndApplyAddsOneStateLeavingTheSource) {
    for (const float zoom : {0.5f, 1.5f}) {
        // Panned off-centre, with the picture's point (190, 150) near the view's centre.
        loadAt(gradient({400, 300}), zoom, QPointF(500 - 190 * zoom, 300 - 150 * zoom));
        const QImage before = window->FSkImage;
        const qint64 sourceKey = window->FSkSourceImage.cacheKey();
        const int states = window->FHistory->Count();
        // Opening with an empty edit shows the window but no preview.
        QTest::mouseClick(window->TextRow, Qt::LeftButton, {}, QPoint(20, window->TextRow->height() / 2));
        ASSERT_TRUE(panel().isVisible());
        EXPECT_FALSE(window->FTextToolActive);
        EXPECT_EQ(panel().FontListBox->item(0)->text(), QStringLiteral("Inter"));
        // Blank text does not activate either.
        QTest::keyClicks(panel().TextToolEdit, QStringLiteral("  "));
        EXPECT_FALSE(window->FTextToolActive);
        // The view as the test wants it, after whatever the window did on opening.
        QApplication::processEvents();
        window->FZoomFactor = float(zoom * window->workspaceDpr());
        window->FPanOffset = QPointF(500 - 190 * zoom, 300 - 150 * zoom);
        // The text that activates the tool (here pasted whole) is centred in the view, whatever
        // the zoom and pan; typing on lengthens it to the right.
        panel().TextToolEdit->setText(QStringLiteral("Hell"));
        ASSERT_TRUE(window->FTextToolActive);
        ASSERT_FLOAT_EQ(float(window->viewScale()), zoom);
        const QSizeF view = window->workspaceSize();
        EXPECT_NEAR(box().center().x(), view.width() / 2, 0.5) << zoom;
        EXPECT_NEAR(box().center().y(), view.height() / 2, 0.5) << zoom;
        const QPointF placed = window->FTextPos;
        QTest::keyClicks(panel().TextToolEdit, QStringLiteral("o"));
        EXPECT_EQ(window->FTextString, QStringLiteral("Hello"));
        EXPECT_EQ(window->FTextPos, placed);

        QTest::mouseClick(panel().ApplyTextButton, Qt::LeftButton);
        EXPECT_FALSE(panel().isVisible());
        EXPECT_FALSE(window->FTextToolActive);
        EXPECT_EQ(window->FHistory->Count(), states + 1);
        EXPECT_EQ(window->FSkSourceImage.cacheKey(), sourceKey);
        EXPECT_NE(window->FSkImage, before);
        EXPECT_EQ(window->FSkImage, RasterizeText(before, window->currentTextStyle(), QStringLiteral("Hello"),
                                                  window->FTextPos));
        // Undo brings the picture before the text back (within the history's JPEG storage): in
        // the text's box it is far closer to the picture before than the committed one was.
        const QImage committed = window->FSkImage;
        const QRectF shown = box();
        const QRect r = QRectF((shown.topLeft() - window->FPanOffset) / float(window->viewScale()),
                               shown.size() / float(window->viewScale()))
                            .toAlignedRect() &
                        before.rect();
        ASSERT_TRUE(window->runCommand(Command::Undo));
        auto meanDifference = [&](const QImage& a) {
            double sum = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) {
                    const QRgb p = a.pixel(x, y), q = before.pixel(x, y);
                    sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                           std::abs(qBlue(p) - qBlue(q));
                }
            return sum / (3.0 * r.width() * r.height());
        };
        ASSERT_FALSE(r.isEmpty());
        EXPECT_LT(meanDifference(window->FSkImage) * 4, meanDifference(committed)) << zoom;
        panel().TextToolEdit->clear();
    }
}

TEST_F(TextToolTest, EnterAppliesEscapeAndASecondClickLeaveThePictureAlone) {
    loadAt(patterned({200, 150}), 1);
    const QImage before = window->FSkImage;
    const int states = window->FHistory->Count();
    openAndType(QStringLiteral("Esc"));
    QTest::keyClick(panel().TextToolEdit, Qt::Key_Escape);
    EXPECT_FALSE(panel().isVisible());
    EXPECT_FALSE(window->FTextToolActive);
    // Reopening keeps the text and activates it again; a second "Add text" cancels.
    QTest::mouseClick(window->TextRow, Qt::LeftButton, {}, QPoint(20, window->TextRow->height() / 2));
    EXPECT_TRUE(window->FTextToolActive);
    EXPECT_EQ(panel().TextToolEdit->text(), QStringLiteral("Esc"));
    QTest::mouseClick(window->TextRow, Qt::LeftButton, {}, QPoint(20, window->TextRow->height() / 2));
    EXPECT_FALSE(panel().isVisible());
    EXPECT_FALSE(window->FTextToolActive);
    EXPECT_EQ(window->FSkImage, before);
    EXPECT_EQ(window->FHistory->Count(), states);
    // Enter in the edit applies and hides.
    QTest::mouseClick(window->TextRow, Qt::LeftButton, {}, QPoint(20, window->TextRow->height() / 2));
    QTest::keyClick(panel().TextToolEdit, Qt::Key_Return);
    EXPECT_FALSE(panel().isVisible());
    EXPECT_NE(window->FSkImage, before);
    EXPECT_EQ(window->FHistory->Count(), states + 1);
}

TEST_F(TextToolTest, HandleDragsScaleAboutTheOppositeCornerAndDraggingMoves) {
    loadAt(patterned({600, 400}), 1);
    openAndType(QStringLiteral("Scale"));
    struct Case {
        int handle;
        QPointF drag;
        float zoom, start, size, box;
    };
    const Case cases[] = {
        {4, {100, 100}, 1, 40, 70, 70},     // grows by 30, top-left fixed
        {1, {100, 100}, 1, 40, 10, 10},     // shrinks by 30, bottom-right fixed
        {4, {100, 100}, 2, 40, 55, 55},     // screen pixels count half at zoom 2
        {4, {60, 60}, 0.5f, 390, 426, 400}, // the drag's size stands; the box shows its own maximum
        {1, {100, 100}, 1, 20, 8, 8},       // clamped at 8
    };
    for (const Case& c : cases) {
        window->FZoomFactor = float(c.zoom * window->workspaceDpr());
        panel().NumberBox1->setValue(int(c.start));
        ASSERT_FLOAT_EQ(window->FTextFontSize, c.start);
        // The box's top-left at (100, 150) on the screen, so every corner lies in the view.
        window->FTextPos = QPointF(0, 0);
        window->FTextPos = (QPointF(100, 150) - box().topLeft()) / c.zoom;
        const QRectF b = box();
        const QPointF corner = c.handle == 4 ? b.bottomRight() : b.topLeft();
        const QPointF fixedBefore = c.handle == 4 ? b.topLeft() : b.bottomRight();
        drag(corner, corner + c.drag);
        EXPECT_NEAR(window->FTextFontSize, c.size, 1e-4) << c.handle << " at zoom " << c.zoom;
        EXPECT_EQ(panel().NumberBox1->value(), int(c.box)) << c.handle;
        EXPECT_FALSE(window->FTextResizing);
        // The box is the text's advance box grown by 5 screen pixels, so the corners that stay are
        // the box's as well.
        const QPointF fixedAfter = c.handle == 4 ? box().topLeft() : box().bottomRight();
        EXPECT_NEAR(fixedAfter.x(), fixedBefore.x(), 1e-3) << c.handle << " at zoom " << c.zoom;
        EXPECT_NEAR(fixedAfter.y(), fixedBefore.y(), 1e-3) << c.handle << " at zoom " << c.zoom;
    }
    // Dragging inside the box moves the text by the pointer's way in picture pixels.
    window->FZoomFactor = float(2 * window->workspaceDpr());
    panel().NumberBox1->setValue(40);
    window->FTextPos = QPointF(50, 100);
    const QPointF inside = box().center();
    drag(inside, inside + QPointF(60, -30));
    EXPECT_NEAR(window->FTextPos.x(), 80, 0.51);
    EXPECT_NEAR(window->FTextPos.y(), 85, 0.51);
    // Pressing outside the box pans the view as usual.
    const QPointF pan = window->FPanOffset;
    drag(QPointF(5, 5), QPointF(25, 15));
    EXPECT_EQ(window->FPanOffset, pan + QPointF(20, 10));
}

// The committed text, its shadow included, is made in picture pixels: the zoom it was placed at
// does not show, and the command line gives the same pixels.
TEST_F(TextToolTest, CommitIsTheSameAtEveryZoomAndFromTheCommandLine) {
    const QImage picture = patterned({320, 200});
    QImage first;
    for (const float zoom : {1.0f, 2.5f, 0.4f}) {
        loadAt(picture, zoom);
        openAndType(QStringLiteral("Caf\u00e9 \u05e9\u05dc\u05d5\u05dd"));
        panel().NumberBox1->setValue(44);
        QTest::mouseClick(panel().Bold, Qt::LeftButton);
        ASSERT_TRUE(window->FTextBold);
        window->ColorPanel1Change(QColor(255, 204, 0));
        ASSERT_TRUE(panel().ShadowCheckBox->isChecked());
        window->FTextPos = QPointF(-12.5, 80.25); // partly off the picture
        window->ApplyTextButtonClick();
        ASSERT_FALSE(window->FTextToolActive);
        if (first.isNull())
            first = window->FSkImage;
        else
            EXPECT_EQ(window->FSkImage, first) << zoom;
        // The next round starts from the same state of the controls.
        QTest::mouseClick(panel().Bold, Qt::LeftButton);
        panel().TextToolEdit->clear();
    }
    const QString input = dir.filePath(QStringLiteral("pattern.png"));
    QProcess process;
    process.start(QStringLiteral(PICTAVO_CLI),
                  {"text", "--text", QStringLiteral("Caf\u00e9 \u05e9\u05dc\u05d5\u05dd"), "--at",
                   "-12.5,80.25", "--font", "Inter", "--size", "44", "--color", "#FFCC00", "--bold",
                   "--shadow", input, dir.filePath(QStringLiteral("cli.png"))});
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QImage cli = decodeImageFile(dir.filePath(QStringLiteral("cli.png")))
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(first, cli);
}

// A run's result would land over the text: the commit is refused and the text stays ready.
TEST_F(TextToolTest, CommitWaitsForARunningEffect) {
    loadSolid({80, 60}, 0xFF204060);
    QTest::mouseClick(window->TextRow, Qt::LeftButton, {}, QPoint(20, window->TextRow->height() / 2));
    QTest::keyClicks(panel().TextToolEdit, QStringLiteral("Wait"));
    window->ListBoxItemClick(1, 1);
    window->UpdatePreviewTimer->stop();
    window->Button1Click();
    ASSERT_TRUE(window->IsEffectRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->FSkImage.pixel(0, 0) == kPartial; }, 5000));
    const int states = window->FHistory->Count();
    const QImage before = window->FSkImage;
    QTest::mouseClick(panel().ApplyTextButton, Qt::LeftButton);
    EXPECT_TRUE(window->FTextToolActive);
    EXPECT_TRUE(panel().isVisible());
    EXPECT_EQ(window->FHistory->Count(), states);
    EXPECT_EQ(window->FSkImage, before);
    window->runner().requestCancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->IsEffectRunning(); }, 5000));
    QApplication::processEvents();
    const int afterRun = window->FHistory->Count(); // the stopped run keeps its partial picture
    QTest::mouseClick(panel().ApplyTextButton, Qt::LeftButton);
    EXPECT_FALSE(window->FTextToolActive);
    EXPECT_EQ(window->FHistory->Count(), afterRun + 1);
}

} // namespace
} // namespace pictavo
