// Combining images: the panel TFrame4 driven through the real window (messages, preview
// navigation, amount and mode, apply and cancel), and the command line's pixels against it.
#include "gui_support.h"

#include "history/image_history.h"
#include "io/image_io.h"
#include "tools/combine.h"
#include "tools/combine_panel.h"
#include "tools/panel_overlay.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

namespace pictavo {
namespace {

// Each channel mixes x, y and seed, and & 255 keeps it in 0 to 255, so pictures made with
// different seeds differ at most pixels.
QImage patterned(QSize size, int seed) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 5 + seed) & 255, (y * 3 + seed * 7) & 255, (x + y * seed) & 255));
    return image;
}

// Mean absolute difference per channel (the history keeps opaque pictures as JPEG).
double meanDifference(const QImage& a, const QImage& b) {
    // A size mismatch gives 1e9, which fails every bound used here.
    if (a.size() != b.size()) return 1e9;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    // The sum covers 3 channels per pixel; for example, one pixel (10,20,30) against (12,20,27)
    // gives 5 / 3, about 1.67.
    return sum / (3.0 * a.width() * a.height());
}

class CombineTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // processEvents lets the resize take effect before the panel is opened.
        window->resize(1500, 1000); // room for the whole panel
        QApplication::processEvents();
    }
    // Loads `base` as the document and opens the panel with `blend`.
    TFrame4* open(const QImage& base, const QImage& blend) {
        // Loading through a file also gives the history its first state.
        window->LoadLargeImage(writeImage(dir, QStringLiteral("base.png"), base));
        window->ShowBlendDialog(blend);
        // qobject_cast gives null if the overlay holds no TFrame4, which the tests check with
        // ASSERT_TRUE.
        return qobject_cast<TFrame4*>(window->layOverlayContainer->panel());
    }
    void wheel(TFrame4* panel, QPointF at, int delta) {
        // The delta goes into the vertical angle delta, where 120 is one wheel notch; the global
        // position is mapped from the box so the two positions match.
        QWheelEvent event(at, panel->SkPaintBox1->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(panel->SkPaintBox1, &event);
    }
    QRgb boxCentre(TFrame4* panel) {
        // Renders the preview box as it is drawn now and reads its centre pixel.
        const QImage shot = panel->SkPaintBox1->grab().toImage();
        return shot.pixel(shot.width() / 2, shot.height() / 2);
    }
};

TEST_F(CombineTest, MissingPicturesGiveTheirMessageAndNoPanel) {
    // With no base picture, only the message appears and no panel opens.
    window->ShowCombineImagesFrame(solidImage({10, 10}, 0xFF0000FF));
    EXPECT_EQ(messages, QStringList{QStringLiteral("No base image loaded.")});
    EXPECT_FALSE(window->layOverlayContainer->isVisible());
    loadSolid({40, 30}, 0xFFFF0000);
    window->ShowCombineImagesFrame(QImage());
    // value(1) returns an empty string instead of failing when there is no second message.
    EXPECT_EQ(messages.value(1), QStringLiteral("No blend image selected."));
    EXPECT_FALSE(window->layOverlayContainer->isVisible());
    // With a panel open, another request changes nothing.
    window->ShowCombineImagesFrame(solidImage({10, 10}, 0xFF0000FF));
    QWidget* first = window->layOverlayContainer->panel();
    ASSERT_TRUE(qobject_cast<TFrame4*>(first));
    window->ShowCombineImagesFrame(solidImage({10, 10}, 0xFF00FF00));
    EXPECT_EQ(window->layOverlayContainer->panel(), first);
    EXPECT_EQ(qobject_cast<TFrame4*>(first)->FBlendImage.pixel(0, 0), 0xFF0000FFu);
}

TEST_F(CombineTest, OpensWithItsDefaultsAndTheBaseCentredAtZoomOne) {
    TFrame4* panel = open(patterned({300, 200}, 1), patterned({100, 80}, 2));
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->size(), TFrame4::kPanelSize);
    EXPECT_EQ(panel->SkPaintBox1->size(), TFrame4::kPreviewSize);
    EXPECT_EQ(panel->Label1->text(), QStringLiteral("Combine images"));
    EXPECT_EQ(panel->Label4->text(), QStringLiteral("50%"));
    EXPECT_EQ(panel->TrackBar1->value(), 50);
    EXPECT_FLOAT_EQ(panel->FBlendAmount, 0.5f);
    EXPECT_EQ(panel->ComboBox1->count(), 4);
    EXPECT_EQ(panel->ComboBox1->currentText(), QStringLiteral("Normal"));
    EXPECT_FLOAT_EQ(panel->FZoomFactor, 1.0f);
    // Centring 300×200 in the 1138×600 preview gives an offset of (419, 200).
    EXPECT_EQ(panel->FPanOffset, QPointF((1138 - 300) / 2.0, (600 - 200) / 2.0));

    // A window smaller than the panel gets a smaller panel, preview box included.
    panel->fitInto(QSize(1024, 700));
    EXPECT_EQ(panel->size(), QSize(1024 - 32, 700 - 32));
    // The preview shrinks by as much as the panel does: 208 in width and 148 in height, giving
    // 930×452.
    EXPECT_EQ(panel->SkPaintBox1->size(), QSize(1138 - (1200 - 992), 600 - (816 - 668)));
}

TEST_F(CombineTest, RightButtonShowsTheBaseAndTheAmountFollowsOneSecondAfterTheTrackBar) {
    TFrame4* panel = open(solidImage({400, 300}, 0xFFFF0000), solidImage({400, 300}, 0xFF0000FF));
    ASSERT_TRUE(panel);
    const QPoint centre(panel->SkPaintBox1->width() / 2, panel->SkPaintBox1->height() / 2);
    // At 50 % the mix of red and blue lands near 127 red and 128 blue.
    const QRgb half = boxCentre(panel);
    EXPECT_NEAR(qRed(half), 127, 2);
    EXPECT_NEAR(qBlue(half), 128, 2);
    QTest::mousePress(panel->SkPaintBox1, Qt::RightButton, {}, centre);
    EXPECT_TRUE(panel->FShowingSource);
    EXPECT_EQ(boxCentre(panel), 0xFFFF0000u);
    QTest::mouseRelease(panel->SkPaintBox1, Qt::RightButton, {}, centre);
    EXPECT_FALSE(panel->FShowingSource);
    EXPECT_EQ(boxCentre(panel), half);

    // The label follows the thumb at once; the blend waits for the timer.
    panel->TrackBar1->setFocus();
    // From 50, PageUp adds 10 and Right adds 1, giving 61.
    QTest::keyClick(panel->TrackBar1, Qt::Key_PageUp); // +10
    QTest::keyClick(panel->TrackBar1, Qt::Key_Right);  // +1
    EXPECT_EQ(panel->Label4->text(), QStringLiteral("61%"));
    EXPECT_FLOAT_EQ(panel->FBlendAmount, 0.5f);
    EXPECT_TRUE(panel->Timer1->isActive());
    EXPECT_EQ(panel->Timer1->interval(), 1000);
    EXPECT_EQ(boxCentre(panel), half);
    // Timer1 fires 1000 ms after the last change; only then does FBlendAmount take 0.61.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->Timer1->isActive(); }, 3000));
    EXPECT_FLOAT_EQ(panel->FBlendAmount, 0.61f);
    // 0.61 of the blue's 255 is about 156.
    EXPECT_NEAR(qBlue(boxCentre(panel)), 156, 2);

    // The mode takes effect at once: lighten of red and blue keeps both.
    panel->ComboBox1->setCurrentIndex(3);
    EXPECT_EQ(panel->FBlendMode, CombineMode::Lighten);
    const QRgb lighter = boxCentre(panel);
    EXPECT_EQ(qRed(lighter), 255);
    EXPECT_NEAR(qBlue(lighter), 156, 2);
}

TEST_F(CombineTest, WheelKeepsThePointUnderThePointerAndStopsAtTheLimits) {
    TFrame4* panel = open(patterned({300, 200}, 1), patterned({300, 200}, 2));
    ASSERT_TRUE(panel);
    const QPointF p(400, 250);
    // The picture point under p is (p − pan) / zoom; zooming must leave it where it was.
    auto imagePoint = [&] { return (p - panel->FPanOffset) / double(panel->FZoomFactor); };
    const QPointF before = imagePoint();
    wheel(panel, p, 120);
    EXPECT_FLOAT_EQ(panel->FZoomFactor, 1.1f);
    EXPECT_NEAR(imagePoint().x(), before.x(), 1e-3);
    EXPECT_NEAR(imagePoint().y(), before.y(), 1e-3);
    wheel(panel, p, -120);
    EXPECT_NEAR(panel->FZoomFactor, 1.0f, 1e-6);
    // Forty notches at 1.1 each would pass 10, so the zoom stops at its upper limit; the eighty
    // notches below stop it at 0.1.
    for (int i = 0; i < 40; ++i)
        wheel(panel, p, 120);
    EXPECT_FLOAT_EQ(panel->FZoomFactor, 10.0f);
    EXPECT_NEAR(imagePoint().x(), before.x(), 1e-2);
    for (int i = 0; i < 80; ++i)
        wheel(panel, p, -120);
    EXPECT_FLOAT_EQ(panel->FZoomFactor, 0.1f);
    EXPECT_NEAR(imagePoint().y(), before.y(), 1e-2);

    // A left drag moves the picture by the pointer's way.
    const QPointF pan = panel->FPanOffset;
    QTest::mousePress(panel->SkPaintBox1, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(panel->SkPaintBox1, QPoint(130, 90));
    QTest::mouseRelease(panel->SkPaintBox1, Qt::LeftButton, {}, QPoint(130, 90));
    // The pan follows the pointer exactly: from (100,100) to (130,90) adds (30, −10).
    EXPECT_EQ(panel->FPanOffset, pan + QPointF(30, -10));
    EXPECT_FALSE(panel->FIsPanning);
}

TEST_F(CombineTest, ApplyReplacesTheResultWithOneSnapshotAndLeavesTheSource) {
    // Smooth, so that the history's JPEG copy stays close to it.
    QImage base(300, 200, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            base.setPixel(x, y, qRgb(x * 255 / 300, 40 + y, 128));
    const QImage blend = solidImage({120, 260}, 0xFF101010);
    // confirm drives one way of closing the panel; applies says whether that way should commit the
    // blend.
    struct Case {
        const char* name;
        std::function<void(TFrame4*)> confirm;
        bool applies;
    } cases[] = {
        {"Apply button", [](TFrame4* p) { QTest::mouseClick(p->Button1, Qt::LeftButton); }, true},
        {"Enter", [](TFrame4* p) { QTest::keyClick(p, Qt::Key_Return); }, true},
        {"Enter in the drop-down", [](TFrame4* p) { QTest::keyClick(p->ComboBox1, Qt::Key_Enter); }, true},
        {"Cancel button", [](TFrame4* p) { QTest::mouseClick(p->Button2, Qt::LeftButton); }, false},
        {"Escape", [](TFrame4* p) { QTest::keyClick(p, Qt::Key_Escape); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // open() reloads base for each case, which also adds a history state, so count is taken
        // again for every case.
        TFrame4* panel = open(base, blend);
        ASSERT_TRUE(panel);
        // Index 2 is Darken.
        panel->ComboBox1->setCurrentIndex(2); // Darken
        const QImage source = window->FSkSourceImage;
        const int count = window->FHistory->Count();
        c.confirm(panel);
        QApplication::processEvents();
        EXPECT_FALSE(window->layOverlayContainer->isVisible());
        EXPECT_EQ(window->FSkSourceImage, source);
        EXPECT_EQ(window->FSkImage.size(), base.size());
        if (c.applies) {
            // The document holds the exact blend, while the history keeps a lossy copy.
            EXPECT_EQ(window->FSkImage, CombineImages(base, blend, 0.5f, CombineMode::Darken));
            EXPECT_EQ(window->FHistory->Count(), count + 1);
            window->SpeedButton5Click(); // undo brings the picture back, as the history stored it
            // The undo result stays within JPEG error of base and more than 15 away on average
            // from the blend, which shows that undo really went back.
            EXPECT_LT(meanDifference(window->FSkImage, base), 1.5);
            EXPECT_GT(meanDifference(window->FSkImage, CombineImages(base, blend, 0.5f, CombineMode::Darken)),
                      15.0);
        } else {
            EXPECT_EQ(window->FSkImage, base);
            EXPECT_EQ(window->FHistory->Count(), count);
        }
    }
}

TEST_F(CombineTest, ApplyTakesAnAmountStillWaitingForItsTimerAndOnlyOnce) {
    const QImage base = patterned({64, 48}, 1), blend = patterned({64, 48}, 5);
    TFrame4* panel = open(base, blend);
    ASSERT_TRUE(panel);
    const int count = window->FHistory->Count();
    // Setting the value starts Timer1 without changing the amount yet.
    panel->TrackBar1->setValue(90);
    ASSERT_TRUE(panel->Timer1->isActive());
    // Enter takes the waiting value of 90 at once, without waiting for the timer.
    QTest::keyClick(panel, Qt::Key_Return);
    QTest::keyClick(panel, Qt::Key_Return); // a second Enter before the panel closes adds nothing
    QApplication::processEvents();
    EXPECT_EQ(window->FSkImage, CombineImages(base, blend, 0.9f, CombineMode::Normal));
    EXPECT_EQ(window->FHistory->Count(), count + 1);
}

TEST_F(CombineTest, CommandLineGivesTheWindowsPixels) {
    const QImage base = patterned({160, 90}, 1), blend = patterned({200, 50}, 4);
    const QString input = writeImage(dir, QStringLiteral("in.png"), base);
    const QString with = writeImage(dir, QStringLiteral("with.png"), blend);
    const struct {
        int mode;
        const char* name;
        int amount;
    } cases[] = {{0, "normal", 100}, {1, "multiply", 30}, {2, "darken", 77}, {3, "lighten", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->LoadLargeImage(input);
        window->ShowBlendDialog(decodeImageFile(with));
        auto* panel = qobject_cast<TFrame4*>(window->layOverlayContainer->panel());
        ASSERT_TRUE(panel);
        panel->ComboBox1->setCurrentIndex(c.mode);
        panel->TrackBar1->setValue(c.amount);
        // Calls the timer handler directly so the amount is committed before Apply.
        panel->Timer1Timer();
        panel->Button1Click();
        QApplication::processEvents();

        const QString out = dir.filePath(QStringLiteral("out-%1.png").arg(QLatin1String(c.name)));
        QProcess process;
        // PICTAVO_CLI is the path of the command-line program; it gets the same inputs, mode and
        // amount as the panel.
        process.start(QStringLiteral(PICTAVO_CLI), {"combine", "--with", with, "--mode", c.name, "--amount",
                                                    QString::number(c.amount), input, out});
        ASSERT_TRUE(process.waitForFinished(60000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        // The decoded output is converted to the document's format, so the comparison is pixel for
        // pixel.
        EXPECT_EQ(decodeImageFile(out).convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  window->FSkImage);
    }
}

} // namespace
} // namespace pictavo
