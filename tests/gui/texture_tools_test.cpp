// Textures, frames and the brushstroke frame driven through the real window and its panels, and
// compared with the command line.
#include "gui_support.h"

#include "engine/effect_runner.h"
#include "engine/repository.h"
#include "history/image_history.h"
#include "io/image_io.h"
#include "tools/frame_panel.h"
#include "tools/panel_overlay.h"
#include "tools/texture_panel.h"
#include "tools/thumbnail_panel.h"

#include <QDoubleSpinBox>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace pictavo {
namespace {

// The window's repository holds the built-in textures, frames and brush sheet (decoded when read).
class TextureToolsTest : public WindowTest {
protected:
    void SetUp() override {
        static const Repository builtIn = Repository::builtIn();
        Repository& r = sharedRepository();
        r.TextureList = builtIn.TextureList;
        r.FrameList = builtIn.FrameList;
        r.Frame = builtIn.Frame;
        r.TemplateMatchingBrushes = builtIn.TemplateMatchingBrushes;
        WindowTest::SetUp();
    }
};

// Each channel wraps at 256, so neighbouring pixels differ and any shift or rescale between window
// and command line shows up; pixel (60, 10), for example, gets red 300 & 255 = 44, green 30 and
// blue 70.
QImage patterned(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 5) & 255, (y * 3) & 255, (x + y) & 255));
    return image;
}

// Runs the command and casts whatever panel the overlay container then holds; the result is null
// when no panel or one of another type is shown, which is why every caller asserts it before use.
template <class Panel> Panel* openPanel(TForm1& window, Command command) {
    window.runCommand(command);
    return qobject_cast<Panel*>(window.layOverlayContainer->panel());
}

// Input and output paths go after the given options, and the run may take up to 120 s. Failing to
// finish or a nonzero exit only records a failure with the tool's error output, so the output file
// is still decoded and made premultiplied ARGB to compare with the window's image converted the
// same way.
QImage runCli(const QTemporaryDir& dir, QStringList args, const QString& input, const QString& out) {
    args << input << dir.filePath(out);
    QProcess process;
    process.start(QStringLiteral(PICTAVO_CLI), args);
    EXPECT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return decodeImageFile(dir.filePath(out)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

TEST_F(TextureToolsTest, TextureAppliesOnceMatchesTheCommandLineAndIsRemembered) {
    const QImage picture = patterned({160, 90});
    const QString input = writeImage(dir, QStringLiteral("in.png"), picture);
    window->LoadLargeImage(input);
    // Seed 5 makes the window's run repeatable so it can equal the command line run with "--seed
    // 5".
    window->runner().setFixedSeed(5);
    const QImage source = window->FSkSourceImage;
    // Applying must add exactly one history state to this count.
    const int before = window->FHistory->Count();

    auto* panel = openPanel<TFrameTextureSelector>(*window, Command::AddTexture);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->ScrollBoxTextures->selectedIndex(), 0); // the first tile without a stored choice
    // Tile 2 differs from the default tile 0, so finding it selected after reopening shows the
    // choice was stored rather than defaulted.
    QTest::mouseClick(panel->ScrollBoxTextures->tile(2), Qt::LeftButton);
    const QString name = panel->ScrollBoxTextures->selectedName();
    panel->NumberBoxStrength->setValue(30);
    panel->NumberBoxScale->setValue(2);
    QTest::mouseClick(panel->Button1, Qt::LeftButton);
    // Polls until the overlay is hidden, which is how the test knows the apply finished.
    QTRY_VERIFY(!window->layOverlayContainer->isVisible());

    EXPECT_EQ(window->FHistory->Count(), before + 1);
    // The texture changes only the shown result; the source picture stays as loaded.
    EXPECT_EQ(window->FSkSourceImage, source);
    EXPECT_EQ(window->FSkImage.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              runCli(dir, {"texture", "--name", name, "--strength", "30", "--scale", "2", "--seed", "5"},
                     input, "texture.png"));

    // Reopened: texture, strength and scale as applied; Cancel keeps later changes too.
    panel = openPanel<TFrameTextureSelector>(*window, Command::AddTexture);
    ASSERT_NE(panel, nullptr);
    // The reopened panel must show the applied texture, strength and scale.
    EXPECT_EQ(panel->ScrollBoxTextures->selectedName(), name);
    EXPECT_EQ(panel->NumberBoxStrength->value(), 30);
    EXPECT_DOUBLE_EQ(panel->NumberBoxScale->value(), 2);
    panel->NumberBoxStrength->setValue(0);
    // Escape cancels without a history state, yet the strength 0 typed before it is still shown on
    // the next opening.
    QTest::keyClick(panel, Qt::Key_Escape);
    QTRY_VERIFY(!window->layOverlayContainer->isVisible());
    EXPECT_EQ(window->FHistory->Count(), before + 1);
    panel = openPanel<TFrameTextureSelector>(*window, Command::AddTexture);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->NumberBoxStrength->value(), 0);
    // Strength 0 through Enter: one more history state with the same pixels.
    const QImage shown = window->FSkImage;
    // Return in a number box applies just like Button1.
    QTest::keyClick(panel->NumberBoxScale, Qt::Key_Return);
    QTRY_VERIFY(!window->layOverlayContainer->isVisible());
    // Strength 0 leaves the pixels alone but still counts as a second applied state after the
    // first texture.
    EXPECT_EQ(window->FHistory->Count(), before + 2);
    EXPECT_EQ(window->FSkImage.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              shown.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

TEST_F(TextureToolsTest, CustomPicturesAreCheckedAndKept) {
    loadSolid({40, 30}, qRgb(100, 100, 100));
    // Lengths saved so rejected files can be shown to leave both lists unchanged.
    const std::size_t textures = window->repository()->TextureList.size();
    const std::size_t frames = window->repository()->FrameList.size();
    QFile bad(dir.filePath(QStringLiteral("bad.png")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a picture");
    bad.close();
    const QString tiny = writeImage(dir, QStringLiteral("tiny.png"), solidImage({1, 1}, qRgb(0, 0, 0)));

    auto* panel = openPanel<TFrameTextureSelector>(*window, Command::AddTexture);
    ASSERT_NE(panel, nullptr);
    for (const QString& file : {bad.fileName(), tiny}) {
        messages.clear();
        // nextOpen is the path handed to the next open-file request the panel makes.
        nextOpen = file;
        QTest::mouseClick(panel->BtnLoadCustom, Qt::LeftButton);
        // Both the undecodable file and the 1×1 picture must give exactly one message starting
        // with "Error: ".
        ASSERT_EQ(messages.size(), 1) << file.toStdString();
        EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Error: "))) << messages[0].toStdString();
        EXPECT_EQ(window->repository()->TextureList.size(), textures);
    }
    // A valid 64×48 picture is added under its file's base name, at the end of the tile list, and
    // selected.
    nextOpen = writeImage(dir, QStringLiteral("burlap.png"), patterned({64, 48}));
    QTest::mouseClick(panel->BtnLoadCustom, Qt::LeftButton);
    EXPECT_EQ(panel->ScrollBoxTextures->selectedName(), QStringLiteral("burlap"));
    EXPECT_EQ(panel->ScrollBoxTextures->selectedIndex(), panel->ScrollBoxTextures->count() - 1);
    // Button2 closes the panel without applying; the custom texture must still be listed and
    // selected on reopening, one tile more than before.
    QTest::mouseClick(panel->Button2, Qt::LeftButton);
    QTRY_VERIFY(!window->layOverlayContainer->isVisible());
    panel = openPanel<TFrameTextureSelector>(*window, Command::AddTexture);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->ScrollBoxTextures->count(), int(textures) + 1);
    EXPECT_EQ(panel->ScrollBoxTextures->selectedName(), QStringLiteral("burlap"));
    QTest::mouseClick(panel->Button2, Qt::LeftButton);
    QTRY_VERIFY(!window->layOverlayContainer->isVisible());

    // A frame file that is not a picture changes nothing either.
    auto* frames3 = openPanel<TFrame3>(*window, Command::AddFrame);
    ASSERT_NE(frames3, nullptr);
    messages.clear();
    nextOpen = bad.fileName();
    // The frame panel's own load button rejects the same bad file with one message.
    QTest::mouseClick(frames3->BtnLoadCustom, Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(window->repository()->FrameList.size(), frames);
}

TEST_F(TextureToolsTest, FrameFramesBothPicturesLikeTheCommandLineAndUndoes) {
    const QImage picture = patterned({120, 80});
    const QString input = writeImage(dir, QStringLiteral("in.png"), picture);
    window->LoadLargeImage(input);
    const int before = window->FHistory->Count();

    auto* panel = openPanel<TFrame3>(*window, Command::AddFrame);
    ASSERT_NE(panel, nullptr);
    // Unlike the texture panel, which starts on tile 0, no frame is selected until one is clicked.
    EXPECT_EQ(panel->ScrollBoxFrames->selectedIndex(), -1); // nothing chosen yet
    QTest::mouseClick(panel->ScrollBoxFrames->tile(1), Qt::LeftButton);
    const QString name = panel->ScrollBoxFrames->selectedName();
    panel->NumberBox1->setValue(20);
    // Opaque ARGB value that corresponds to the "#000080" given to the command line below.
    panel->setMarginColor(0xFF000080);
    QTest::mouseClick(panel->Button1, Qt::LeftButton);
    // Framing may be slow, so the wait for the new history state is raised to 20 s.
    QTRY_COMPARE_WITH_TIMEOUT(window->FHistory->Count(), before + 1, 20000);

    // Source and result are framed together, so their sizes stay equal.
    EXPECT_EQ(window->FSkImage.size(), window->FSkSourceImage.size());
    // More than 120 + 2 × 20 = 160 pixels wide, so the frame adds width beyond the two margins.
    EXPECT_GT(window->FSkImage.width(), 120 + 40);
    EXPECT_EQ(
        window->FSkImage.convertToFormat(QImage::Format_ARGB32_Premultiplied),
        runCli(dir, {"frame", "--name", name, "--margin", "20", "--color", "#000080"}, input, "frame.png"));

    panel = openPanel<TFrame3>(*window, Command::AddFrame);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->ScrollBoxFrames->selectedName(), name);
    EXPECT_EQ(panel->NumberBox1->value(), 20);
    // Margin, colour and frame are all recalled on reopening.
    EXPECT_EQ(panel->marginColor(), 0xFF000080u);
    QTest::keyClick(panel, Qt::Key_Escape);
    QTRY_VERIFY(!window->layOverlayContainer->isVisible());
    // Undoing returns the result to the unframed 120×80 size.
    window->SpeedButton5Click(); // undo
    EXPECT_EQ(window->FSkImage.size(), picture.size());
}

TEST_F(TextureToolsTest, BrushstrokesFrameHoldsTheBusySlotAndCanBeCancelled) {
    loadSolid({90, 70}, qRgb(200, 30, 30));
    const int before = window->FHistory->Count();
    auto* panel = openPanel<TFrame3>(*window, Command::AddFrame);
    ASSERT_NE(panel, nullptr);
    panel->NumberBox1->setValue(12);
    panel->setMarginColor(0xFF000000);
    QTest::mouseClick(panel->BtnApplyBrushstrokeFrame, Qt::LeftButton);
    // Directly after the click the runner reports effect 900 as running, before the polling below.
    EXPECT_EQ(window->runner().runningEffect(), 900);
    // While that effect runs, another command is refused and runCommand returns false.
    EXPECT_FALSE(window->runCommand(Command::AddTexture)); // refused while it runs
    QTRY_VERIFY_WITH_TIMEOUT(!window->IsEffectRunning(), 30000);
    EXPECT_EQ(window->FHistory->Count(), before + 1);
    // A 12-pixel margin on every side: 90 + 24 = 114 wide and 70 + 24 = 94 high.
    EXPECT_EQ(window->FSkImage.size(), QSize(90 + 24, 70 + 24));
    EXPECT_EQ(window->FSkSourceImage.size(), QSize(90 + 24, 70 + 24));
    // Columns 0 to 11 are margin; column 12, the photo's first column, is also black, and column
    // 13 keeps the photo's red.
    EXPECT_EQ(window->FSkSourceImage.pixel(3, 3), qRgb(0, 0, 0));   // the plain border
    EXPECT_EQ(window->FSkSourceImage.pixel(12, 40), qRgb(0, 0, 0)); // over the photo's outer ring
    EXPECT_EQ(window->FSkSourceImage.pixel(13, 40), qRgb(200, 30, 30));

    // Escape stops a run (on a picture large enough to be stopped half way): the pictures stay,
    // the slot and the bar are freed.
    loadSolid({1500, 1200}, qRgb(20, 120, 200), QStringLiteral("large.png"));
    // Saved so the stop can be shown to leave the result and history exactly as they were.
    const QImage shown = window->FSkImage;
    const int count = window->FHistory->Count();
    panel = openPanel<TFrame3>(*window, Command::AddFrame);
    ASSERT_NE(panel, nullptr);
    QTest::mouseClick(panel->BtnApplyBrushstrokeFrame, Qt::LeftButton);
    QTRY_VERIFY(!window->layOverlayContainer->isVisible());
    // Asserted rather than expected: if the run had already ended, stopping it could not be
    // tested.
    ASSERT_TRUE(window->IsEffectRunning());
    EXPECT_TRUE(window->runCommand(Command::Stop));
    QTRY_VERIFY_WITH_TIMEOUT(!window->IsEffectRunning(), 30000);
    EXPECT_EQ(window->FSkImage, shown);
    EXPECT_EQ(window->FHistory->Count(), count);
    // A tag of -1 means the progress bar is no longer held by any run.
    EXPECT_EQ(window->progressBarTag(), -1);
}

} // namespace
} // namespace pictavo
