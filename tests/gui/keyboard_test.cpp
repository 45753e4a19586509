// The keyboard table, the menu and the other start-up commands of the main window.
#include "gui_support.h"

#include "app/widgets.h"
#include "engine/effect_runner.h"
#include "history/image_history.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QTest>

namespace pictavo {
namespace {

using KeyboardTest = WindowTest;

// The history stores JPEG: colours come back within a few levels.
bool near(QRgb shown, QRgb expected) {
    // A colour passes when each of red, green and blue is within 7 levels of the expected value;
    // alpha is not compared. For example, a shown red of 250 against 255 differs by 5 and passes,
    // while 247 differs by 8 and fails.
    return std::abs(qRed(shown) - qRed(expected)) < 8 && std::abs(qGreen(shown) - qGreen(expected)) < 8 &&
           std::abs(qBlue(shown) - qBlue(expected)) < 8;
}

TEST_F(KeyboardTest, CtrlZUndoesCtrlShiftZRedoesShiftZAloneDoesNothing) {
    loadSolid({40, 30}, 0xFFFF0000, QStringLiteral("red.png"));
    loadSolid({40, 30}, 0xFF0000FF, QStringLiteral("blue.png"));
    // Each file load adds one history state, so undo has a red state to go back to.
    ASSERT_EQ(window->FHistory->Count(), 2);

    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(near(window->FSkImage.pixel(5, 5), 0xFFFF0000u)) << "Ctrl+Z undoes";
    // Undo puts back the source picture as well as the shown one.
    EXPECT_TRUE(near(window->FSkSourceImage.pixel(5, 5), 0xFFFF0000u));

    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ShiftModifier);
    // Shift without Ctrl must not be taken as undo or redo, so the picture stays red.
    EXPECT_TRUE(near(window->FSkImage.pixel(5, 5), 0xFFFF0000u)) << "Shift+Z alone does nothing";

    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(near(window->FSkImage.pixel(5, 5), 0xFF0000FFu)) << "Ctrl+Shift+Z redoes";
    // Redo only moves within the two stored states and never appends a third.
    EXPECT_EQ(window->FHistory->Count(), 2) << "restoring a state saves none";
}

TEST_F(KeyboardTest, EscapeCancelsARunAndACropFrameOnceEnterAppliesIt) {
    int applied = 0, cancelled = 0;
    bool frameVisible = true;
    // The crop tool's hooks are lambdas that count their calls. CancelCrop also hides the frame,
    // so a second Escape finds nothing to cancel.
    window->tools.CropFrameVisible = [&] { return frameVisible; };
    window->tools.ApplyCrop = [&] { ++applied; };
    window->tools.CancelCrop = [&] {
        ++cancelled;
        frameVisible = false;
    };
    // Clearing any earlier request means the flag checked after Escape can only come from this key
    // press.
    window->runner().clearCancelRequest();

    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(window->runner().cancelRequested()) << "Escape always asks a running effect to stop";
    EXPECT_EQ(cancelled, 1);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1) << "the frame is gone, a second Escape has nothing to cancel";

    frameVisible = true;
    // With the frame shown again, Return applies the crop and does not cancel it.
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(cancelled, 1);
}

TEST_F(KeyboardTest, EscapeGoesToTheManualBrushPanelFirstAndClosesTheDonationPanel) {
    int closed = 0, cropCancelled = 0;
    bool panelOpen = true, applying = true;
    window->tools.ManualBrushPanelOpen = [&] { return panelOpen; };
    window->tools.ManualBrushApplying = [&] { return applying; };
    window->tools.CloseManualBrush = [&] { ++closed; };
    window->tools.CropFrameVisible = [] { return true; };
    window->tools.CancelCrop = [&] { ++cropCancelled; };

    // While the panel is still applying, Escape neither closes it nor reaches the crop frame
    // behind it.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(closed, 0) << "not while it applies";
    applying = false;
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(closed, 1);
    // The panel takes the key ahead of the crop frame, so the crop is left alone.
    EXPECT_EQ(cropCancelled, 0);

    panelOpen = false;
    window->ShowCoffeePanel();
    ASSERT_TRUE(window->CoffeeRectangle->isVisible());
    // With the panel shut, one press both hides the donation panel and cancels the crop frame.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->CoffeeRectangle->isVisible());
    EXPECT_EQ(cropCancelled, 1);
}

TEST_F(KeyboardTest, CommandsThatMustNotDisturbARunAreRefusedWhileOneRuns) {
    loadSolid({40, 30}, 0xFFFF0000, QStringLiteral("red.png"));
    loadSolid({40, 30}, 0xFF0000FF, QStringLiteral("blue.png"));
    QGuiApplication::clipboard()->setImage(solidImage({20, 20}, 0xFF00FF00));
    // Any replaced picture gets a different cache key, so an equal key shows that no command
    // swapped the shown image.
    const qint64 shown = window->FSkImage.cacheKey();

    // Claiming the busy slot makes the window act as it does while an effect runs. Undo, paste,
    // the default picture and the open button must then leave the picture and the history as they
    // were.
    const auto slot = window->runner().tryClaimBusySlot(300); // a full run holds the busy slot
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_V, Qt::ControlModifier);
    window->DefaultImageButtonClick();
    // This is the path the recorded open dialog will answer with. The refused open button and the
    // later Ctrl+O both get a valid 10x10 file.
    nextOpen = writeImage(dir, QStringLiteral("other.png"), solidImage({10, 10}, 0xFFFFFFFF));
    window->SpeedButton1Click();
    EXPECT_EQ(window->FSkImage.cacheKey(), shown);
    EXPECT_EQ(window->FHistory->Count(), 2);
    EXPECT_TRUE(messages.isEmpty()) << "refused silently";

    // Ctrl+O opens without the busy check.
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    // The 10x10 size shows that Ctrl+O loaded other.png even though the slot was still held.
    EXPECT_EQ(window->FSkImage.size(), QSize(10, 10));
    // Without this release the window would stay marked busy for the rest of the fixture.
    window->runner().releaseBusySlot(slot);
}

TEST_F(KeyboardTest, PlainAndFunctionKeys) {
    int left = 0, right = 0, resized = 0;
    window->tools.RotateLeft = [&] { ++left; };
    window->tools.RotateRight = [&] { ++right; };
    window->tools.Resize = [&] { ++resized; };

    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    // With no picture loaded, Ctrl+R never reaches the resize hook.
    EXPECT_EQ(resized, 0) << "Ctrl+R needs a picture";
    loadSolid({60, 40}, 0xFF102030);
    QTest::keyClick(window.get(), Qt::Key_L);
    QTest::keyClick(window.get(), Qt::Key_R);
    // A plain R rotates, while R with Ctrl resizes instead, so each counter ends at exactly one.
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(right, 1);
    EXPECT_EQ(resized, 1);

    QTest::keyClick(window.get(), Qt::Key_S);
    EXPECT_TRUE(window->showOriginalCheckBox->isChecked()) << "S toggles the split view";
    QTest::keyClick(window.get(), Qt::Key_S);
    EXPECT_FALSE(window->showOriginalCheckBox->isChecked());

    QTest::keyClick(window.get(), Qt::Key_F10);
    EXPECT_TRUE(window->MenuContainer->isVisible());
    QTest::keyClick(window.get(), Qt::Key_F10);
    EXPECT_FALSE(window->MenuContainer->isVisible());

    QTest::keyClick(window.get(), Qt::Key_C);
    EXPECT_TRUE(window->CoffeeRectangle->isVisible());
    // Return while the donation panel is open opens the donation address. F1 then adds the help
    // address after it, in that order.
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_FALSE(window->CoffeeRectangle->isVisible()) << "Enter takes the donation offer";

    QTest::keyClick(window.get(), Qt::Key_F1);
    EXPECT_EQ(urls, (QList<QUrl>{TForm1::kDonationUrl, TForm1::kHelpUrl}));

    QTest::keyClick(window.get(), Qt::Key_L, Qt::ControlModifier);
    ASSERT_FALSE(messages.isEmpty());
    // Ctrl+L only reports a message through the recorded message service.
    EXPECT_EQ(messages.last(),
              "Pictavo 4.0 is only available in English for now. More languages to come soon.");

    QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
    // Quitting goes through the services, so the test counts it instead of ending the application.
    EXPECT_EQ(quits, 1);
}

TEST_F(KeyboardTest, F2ShowsTheAboutBoxWithThePhotoAttribution) {
    QTest::keyClick(window.get(), Qt::Key_F2);
    ASSERT_NE(window->AboutBox, nullptr);
    EXPECT_TRUE(window->AboutBox->isVisible());
    // The credits are read through the plainText property of the About box's child named
    // AboutCredits.
    const QString credits = window->AboutBox->findChild<QWidget*>(QStringLiteral("AboutCredits"))
                                ->property("plainText")
                                .toString();
    EXPECT_TRUE(credits.contains(QStringLiteral("Ian Hex"))) << qPrintable(credits);
    EXPECT_TRUE(credits.contains(QStringLiteral("LGPL"))) << qPrintable(credits);
}

TEST_F(KeyboardTest, MenuEntriesRunTheirCommandsAndTheMenuHidesAfterwards) {
    window->bnMainMenuClick();
    ASSERT_TRUE(window->MenuContainer->isVisible());
    auto* language = window->MenuContainer->findChild<HoverLabel*>(QStringLiteral("LanguageMIShortcut"));
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->text(), "CTRL+L");
    // Clicking the shortcut label of a menu row runs the same command as Ctrl+L and then hides the
    // menu.
    QTest::mouseClick(language, Qt::LeftButton);
    EXPECT_FALSE(window->MenuContainer->isVisible());
    // Exactly one message shows that the click ran the command once.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().startsWith("Pictavo 4.0 is only available in English"));
}

TEST_F(KeyboardTest, MemoryReadOutOfAnEmptyHistory) {
    window->Button2Click();
    // With no stored states, the readout shows zero with two decimals.
    EXPECT_EQ(window->DebugLabel->text(), "History uses 0.00 MB");
}

} // namespace
} // namespace pictavo
