// What the window remembers between launches: one window writes, the next one reads back. What the
// window sets up afresh on every start stays as it was.
#include "gui_support.h"

#include "app/gallery_strip.h"
#include "app/remembered_settings.h"
#include "app/widgets.h"
#include "engine/repository.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace pictavo {
namespace {

// folder() creates the subfolder and returns its absolute path, the form in which remembered
// folders are compared.
class SettingsTest : public WindowTest {
protected:
    QString folder(const QString& name) {
        EXPECT_TRUE(QDir(dir.path()).mkpath(name));
        return QDir(dir.filePath(name)).absolutePath();
    }
};

TEST_F(SettingsTest, FoldersFormatAndGalleryComeBackInTheNextWindow) {
    const QString photos = folder(QStringLiteral("photos")), exports = folder(QStringLiteral("exports"));
    // nextOpen is what the stubbed open dialog returns, so the load remembers the photos folder.
    nextOpen = writeImage(dir, QStringLiteral("photos/cat.png"), solidImage({64, 48}, 0xFF336699));
    window->LoadImageFile();
    ASSERT_EQ(window->FSkImage.size(), QSize(64, 48));
    // An empty suffix means the save dialog has not been shown yet.
    EXPECT_EQ(lastSaveSuffix, QString()) << "no save dialog yet";
    window->SaveImageFile();
    // nextSave is not set for this call, so the dialog is dismissed; the check concerns only the
    // suffix it was offered.
    EXPECT_EQ(lastSaveSuffix, QStringLiteral("jpg")) << "the first save proposes JPEG";
    nextSave = exports + QStringLiteral("/cat.webp");
    window->SaveImageFile();
    ASSERT_TRUE(QFile::exists(nextSave));
    // Opening the history strip is among the things the next window must remember.
    window->HistoryRect->HistoryToggleClick();
    ASSERT_TRUE(window->HistoryRect->isOpen());
    // What every start fixes: moved parameters (stored in the table), another effect, a restored
    // window.
    const double defaultFirst = window->TrackBars[0]->position();
    // The parameter is moved to 3 or 97, whichever lies far from its default, so that a changed
    // value would be visible after the next start.
    window->TrackBars[0]->setPosition(defaultFirst > 50 ? 3 : 97);
    window->UpdatePreviewTimerTimer();
    window->ListBoxItemClick(1, 0);
    // After this click FIsCustomMaximized is false; the next window must start with it true again.
    window->MaxButtonClick();
    ASSERT_FALSE(window->FIsCustomMaximized);
    window.reset();

    window = makeWindow();
    // The open folder comes from cat.png's folder and the save folder from the successful WebP
    // save.
    EXPECT_EQ(window->rememberedSettings().openFolder(), photos);
    EXPECT_EQ(window->rememberedSettings().saveFolder(), exports);
    EXPECT_TRUE(window->HistoryRect->isOpen());
    loadSolid({20, 20}, 0xFF808080);
    nextSave.clear(); // the dialog is cancelled: only what it was offered counts
    window->SaveImageFile();
    EXPECT_EQ(lastSaveSuffix, QStringLiteral("webp"));
    EXPECT_EQ(TForm1::filterForSuffix(lastSaveFilter, lastSaveSuffix), QStringLiteral("WebP Image (*.webp)"));
    // Row 1 was selected before, yet the new window starts on effect 300, and the parameter is
    // back at its default.
    EXPECT_EQ(window->SelectedEffectNumber, 300);
    EXPECT_EQ(window->TrackBars[0]->position(), defaultFirst);
    EXPECT_TRUE(window->FIsCustomMaximized);

    // Closing the strip is remembered too; a failed save keeps the format saved last.
    window->HistoryRect->HistoryToggleClick();
    // Saving to .bmp must fail with a message; the next window still proposes webp, the format of
    // the last successful save.
    nextSave = exports + QStringLiteral("/cat.bmp");
    window->SaveImageFile();
    ASSERT_FALSE(messages.isEmpty());
    window.reset();
    window = makeWindow();
    EXPECT_FALSE(window->HistoryRect->isOpen());
    nextSave.clear();
    window->SaveImageFile();
    EXPECT_EQ(lastSaveSuffix, QStringLiteral("webp"));
}

// The remembered folder reads as empty once it is gone, with no restart needed.
TEST_F(SettingsTest, AFolderThatVanishedLeavesTheDialogAtItsDefault) {
    const QString gone = folder(QStringLiteral("gone"));
    nextOpen = writeImage(dir, QStringLiteral("gone/a.png"), solidImage({8, 8}, 0xFF000000));
    window->LoadImageFile();
    EXPECT_EQ(window->rememberedSettings().openFolder(), gone);
    ASSERT_TRUE(QDir(gone).removeRecursively());
    EXPECT_EQ(window->rememberedSettings().openFolder(), QString());
}

TEST_F(SettingsTest, CustomBrushesLoadAgainWithoutTheFilesThatVanished) {
    // A black 48x32 bar on transparency; the second file is mirrored both ways, so the two brushes
    // differ.
    QImage stroke(64, 64, QImage::Format_ARGB32_Premultiplied);
    stroke.fill(Qt::transparent);
    for (int y = 16; y < 48; ++y)
        for (int x = 8; x < 56; ++x)
            stroke.setPixel(x, y, 0xFF000000);
    const QString kept = writeImage(dir, QStringLiteral("kept.png"), stroke);
    const QString vanishing = writeImage(dir, QStringLiteral("vanishing.png"), stroke.mirrored(true, true));

    // Each window gets a Repository the test owns, so brush state can be read after the window is
    // built.
    Repository first;
    window.reset();
    window = makeWindow({}, builtInEffects(), &first);
    // The stubbed multi-file dialog returns both brush files.
    nextOpenFiles = {kept, vanishing};
    window->TestBrushButtonClick();
    ASSERT_TRUE(first.CustomBrushesOn);
    EXPECT_EQ(first.GlobalBrushCount, 2);
    window.reset();

    // With one file gone the next window loads only the other. It keeps just that file's absolute
    // path and reports nothing.
    ASSERT_TRUE(QFile::remove(vanishing));
    Repository second;
    window = makeWindow({}, builtInEffects(), &second);
    EXPECT_TRUE(second.CustomBrushesOn);
    EXPECT_EQ(second.GlobalBrushCount, 1);
    EXPECT_EQ(window->rememberedSettings().customBrushFiles(),
              QStringList{QFileInfo(kept).absoluteFilePath()});
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(u'\n'));

    // "Reset brushes" forgets them.
    window->ResetBrushesButtonClick();
    window.reset();
    Repository third;
    window = makeWindow({}, builtInEffects(), &third);
    EXPECT_FALSE(third.CustomBrushesOn);
    // After a reset the next window loads the default set, which the test expects to hold 40
    // brushes.
    EXPECT_EQ(third.GlobalBrushCount, 40);
}

TEST_F(SettingsTest, BrushFilesThatAllVanishedAreForgottenSilently) {
    const QString file = writeImage(dir, QStringLiteral("brush.png"), solidImage({32, 32}, 0xFF000000));
    {
        // The settings object ends with its block, before the window opens the same settings file.
        RememberedSettings settings(settingsFile());
        settings.setCustomBrushFiles({file});
    }
    // When every listed file is missing, the brushes stay off, no message appears and the stored
    // list is cleared.
    ASSERT_TRUE(QFile::remove(file));
    Repository repository;
    window.reset();
    window = makeWindow({}, builtInEffects(), &repository);
    EXPECT_FALSE(repository.CustomBrushesOn);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(window->rememberedSettings().customBrushFiles().isEmpty());
}

TEST(DialogFilter, FindsTheEntryThatListsTheExtension) {
    const QString filter =
        QStringLiteral("JPEG Image (*.jpg *.jpeg);;PNG Image (*.png);;WebP Image (*.webp);;All Files (*)");
    EXPECT_EQ(TForm1::filterForSuffix(filter, QStringLiteral("jpeg")),
              QStringLiteral("JPEG Image (*.jpg *.jpeg)"));
    // Matching ignores case ("PNG"), needs the whole extension ("pn" finds nothing), and finds
    // "jpeg" as the second extension of its entry; an empty suffix gives an empty filter.
    EXPECT_EQ(TForm1::filterForSuffix(filter, QStringLiteral("PNG")), QStringLiteral("PNG Image (*.png)"));
    EXPECT_EQ(TForm1::filterForSuffix(filter, QStringLiteral("pn")), QString());
    EXPECT_EQ(TForm1::filterForSuffix(filter, QString()), QString());
}

} // namespace
} // namespace pictavo
