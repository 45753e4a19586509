// "Export painting replay..." in the window: disabled until a full run has finished, then the menu
// entry writes the last run's animation to the file the save dialog gives; a file that cannot be
// written gives the error message and no file.
#include "gui_support.h"

#include "app/widgets.h"
#include "core/pixel.h"
#include "core/raster.h"
#include "engine/effect_runner.h"
#include "io/replay_animation.h"

#include <QAction>
#include <QFile>
#include <QImageReader>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace pictavo {
namespace {

// The colour of the loaded photo.
constexpr QRgb kPhoto = 0xFF3060A0;

// i 0 gives (40, 200, 60) and i 1 gives (120, 140, 60). Their reds are 80 apart, well beyond the
// tolerance of 6 used on the frames.
QRgb pictureColour(int i) {
    return qRgb(40 + 80 * i, 200 - 60 * i, 60);
}

// Posts two pictures on its way, then paints a gradient.
void postsTwoPictures(const QImage& source, QImage& dest, int, int, int, int, int, bool preview,
                      EffectContext& ctx) {
    // Previews return at once and post nothing, so only a full run leaves intermediate pictures
    // for the replay.
    if (preview) return;
    for (int i = 0; i < 2; ++i) {
        QImage picture(source.size(), kPremultiplied);
        picture.fill(pictureColour(i));
        ctx.ShowIntermediateResult(picture, 40 * (i + 1));
    }
    // A gradient over the whole result gives the last frame structure, so a badly scaled frame
    // differs from the expected one.
    for (int y = 0; y < dest.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(dest.scanLine(y));
        for (int x = 0; x < dest.width(); ++x)
            row[x] = qRgb(x * 255 / dest.width(), y * 255 / dest.height(), 128);
    }
}

using P = EffectParameter;
constexpr std::array<P, 5> kParams{P{"a", 10}, P{"b", 20}, P{"c", 30}, P{"d", 40}, P{"e", 50}};
// One effect with five parameters; the effect reads none of their values.
const EffectEntry kEffects[] = {{300, "Watercolor", postsTwoPictures, kParams}};

// Reads frames until a read fails, or until canRead says none remain after the last. RGB32 drops
// alpha so the pixel checks compare colour only.
std::vector<QImage> framesOf(const QString& file) {
    QImageReader reader(file, "webp");
    std::vector<QImage> frames;
    for (QImage frame; reader.read(&frame);) {
        frames.push_back(frame.convertToFormat(QImage::Format_RGB32));
        if (!reader.canRead()) break;
    }
    return frames;
}

class ReplayExportTest : public WindowTest {
protected:
    // A 1600x400 photo, so the replay frames (1080x270 in the checks below) are scaled down by
    // about 1.48 on both axes.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        window = makeWindow({}, kEffects);
        window->CleanUpTimer->stop();
        loadSolid({1600, 400}, kPhoto);
    }
    QAction* exportAction() const { return window->action(Command::ExportReplay); }
    // Found by object name inside MenuContainer; null when the menu holds no such entry.
    HoverLabel* menuEntry() const {
        return window->MenuContainer->findChild<HoverLabel*>(QStringLiteral("ExportReplayMI"));
    }
    // Selects row 3, stops the preview timer so only the full run goes, and clicks the apply
    // button with the mouse. It waits up to 10 s, then 20 ms more for UI-thread calls that arrive
    // after IsEffectRunning turns false.
    void applyAndWait() {
        window->ListBoxItemClick(3, 0);
        window->UpdatePreviewTimer->stop();
        QTest::mouseClick(window->applyEffectButton, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->IsEffectRunning(); }, 10000));
        QTest::qWait(20); // the run's last hops
    }
    // Opens the main menu and clicks the entry as a user would, so the export goes through the
    // stubbed save dialog that returns nextSave.
    void exportFromMenu() {
        window->bnMainMenuClick();
        ASSERT_TRUE(window->MenuContainer->isVisible());
        ASSERT_NE(menuEntry(), nullptr);
        QTest::mouseClick(menuEntry(), Qt::LeftButton);
    }
};

TEST_F(ReplayExportTest, BeforeAnyRunTheEntryIsDisabledAndDoesNothing) {
    ASSERT_NE(menuEntry(), nullptr);
    EXPECT_EQ(menuEntry()->text(), QStringLiteral("Export painting replay..."));
    EXPECT_FALSE(exportAction()->isEnabled());
    EXPECT_FALSE(menuEntry()->isEnabled());
    EXPECT_EQ(window->commandRefusal(Command::ExportReplay), Refusal::NoReplay);
    nextSave = dir.filePath(QStringLiteral("early.webp"));
    // A refused command returns false and must not open the dialog or write the file.
    EXPECT_FALSE(window->runCommand(Command::ExportReplay));
    EXPECT_FALSE(QFile::exists(nextSave));
}

TEST_F(ReplayExportTest, AfterAFullRunTheMenuEntryWritesTheRunsReplay) {
    applyAndWait();
    ASSERT_TRUE(exportAction()->isEnabled());
    EXPECT_TRUE(menuEntry()->isEnabled());

    nextSave = dir.filePath(QStringLiteral("run.webp"));
    exportFromMenu();
    ASSERT_TRUE(QFile::exists(nextSave));
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(QLatin1Char('\n')));

    const std::vector<QImage> frames = framesOf(nextSave);
    // One frame for each ShowIntermediateResult call plus one for the result.
    ASSERT_EQ(frames.size(), 3u) << "two pictures on the way and the result";
    for (const QImage& frame : frames)
        EXPECT_EQ(frame.size(), QSize(1080, 270));
    // A tolerance of 6 allows for the lossy WebP codec.
    EXPECT_NEAR(qRed(frames[0].pixel(500, 100)), qRed(pictureColour(0)), 6);
    EXPECT_NEAR(qRed(frames[1].pixel(500, 100)), qRed(pictureColour(1)), 6);

    // The last frame is the document's result scaled with high-quality sampling (lossy codec).
    QImage expected(1080, 270, kPremultiplied);
    drawImageRect(expected, window->FSkImage, QRectF(window->FSkImage.rect()), QRectF(expected.rect()),
                  Sampling::High);
    double sum = 0;
    for (int y = 0; y < 270; ++y)
        for (int x = 0; x < 1080; ++x) {
            const QRgb p = frames.back().pixel(x, y), q = expected.pixel(x, y);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    // The sum runs over 3 channels of 1080*270 pixels, so this bounds the mean absolute error per
    // channel at 1.5.
    EXPECT_LE(sum / (3.0 * 1080 * 270), 1.5);
}

TEST_F(ReplayExportTest, AFileThatCannotBeWrittenGivesTheMessageAndNoFile) {
    applyAndWait();
    // The folder does not exist. The command still runs (true) but must report one error starting
    // with the given prefix and leave no file.
    nextSave = dir.filePath(QStringLiteral("no/such/folder/run.webp"));
    ASSERT_TRUE(window->runCommand(Command::ExportReplay));
    EXPECT_FALSE(QFile::exists(nextSave));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Error saving replay: "))) << qPrintable(messages[0]);

    // A cancelled dialog: nothing written, nothing said.
    nextSave.clear();
    // An empty nextSave stands for a cancelled dialog: the command runs, writes nothing and adds
    // no message.
    EXPECT_TRUE(window->runCommand(Command::ExportReplay));
    EXPECT_EQ(messages.size(), 1);
}

} // namespace
} // namespace pictavo
