// Recipes through the real window: an effect, a crop, a texture and a frame applied with the tools,
// saved as a recipe from the history, give the same file from "pictavo-cli run" on the same input
// as the window saves; "Apply recipe..." replays it with one history state per step.
#include "gui_support.h"

#include "engine/effect_runner.h"
#include "engine/repository.h"
#include "history/image_history.h"
#include "io/image_io.h"
#include "io/recipe.h"
#include "tools/crop_panel.h"
#include "tools/frame_panel.h"
#include "tools/panel_overlay.h"
#include "tools/texture_panel.h"
#include "tools/thumbnail_panel.h"

#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

namespace pictavo {
namespace {

class RecipeWindowTest : public WindowTest {
protected:
    // The shared stand-in repository gets the built-in textures, frames and Impasto's brushes for
    // this test only.
    void SetUp() override {
        // The built-in repository is built once and reused by every run of this test.
        static const Repository builtIn = Repository::builtIn();
        Repository& r = sharedRepository();
        // A copy of the shared repository is kept so TearDown can restore it; the lists are set
        // before WindowTest::SetUp so the window sees them when it is made.
        saved_ = r;
        r.TextureList = builtIn.TextureList;
        r.FrameList = builtIn.FrameList;
        r.Frame = builtIn.Frame;
        r.DefaultBrushes = builtIn.DefaultBrushes;
        WindowTest::SetUp();
    }
    void TearDown() override {
        // The window is torn down first, and only then is the repository put back.
        WindowTest::TearDown();
        sharedRepository() = saved_;
    }
    Repository saved_;

    template <class Panel> Panel* openPanel(Command command) {
        window->runCommand(command);
        // qobject_cast returns null when the overlay holds a panel of another type, which the
        // callers check.
        return qobject_cast<Panel*>(window->layOverlayContainer->panel());
    }

    static QByteArray fileBytes(const QString& path) {
        QFile f(path);
        // A file that cannot be opened gives empty bytes, which the test treats as a failure.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

QImage patterned(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 5) & 255, (y * 3) & 255, (x + y) & 255));
    return image;
}

TEST_F(RecipeWindowTest, SavedRecipeGivesTheWindowsPictureOnTheCommandLineAndReplaysInTheWindow) {
    setWorkspaceSize({800, 500});
    const QString input = writeImage(dir, QStringLiteral("in.png"), patterned({160, 120}));
    window->LoadLargeImage(input);
    const int start = window->FHistory->Count();

    // Impasto with a seed the run draws itself and bands from this machine's cores.
    window->ListBoxItemClick(3, 3);
    // ListBoxItemClick(3, 3) must select effect 303, the one the recipe is checked for below.
    ASSERT_EQ(window->SelectedEffectNumber, 303);
    // Stopping the preview timer keeps a preview from starting while the effect is applied and
    // waited on.
    window->UpdatePreviewTimer->stop();
    ASSERT_TRUE(window->runCommand(Command::ApplyEffect));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->IsEffectRunning(); }, 120000));
    ASSERT_EQ(window->FHistory->Count(), start + 1);

    window->Label5Click(); // crop
    ASSERT_TRUE(window->cropTool->isShowing());
    const QPoint pan = window->FPanOffset.toPoint();
    // The selection is placed in workspace coordinates, so the pan offset is added to start the
    // crop 13 x 7 pixels into the picture with a size of 101 x 77.
    window->cropTool->Selection1->setGeometry(QRect(pan + QPoint(13, 7), QSize(101, 77)));
    window->Check1Click();
    ASSERT_EQ(window->FHistory->Count(), start + 2);
    ASSERT_LT(window->FSkImage.width(), 160);

    auto* texture = openPanel<TFrameTextureSelector>(Command::AddTexture);
    ASSERT_NE(texture, nullptr);
    QTest::mouseClick(texture->ScrollBoxTextures->tile(2), Qt::LeftButton);
    texture->NumberBoxStrength->setValue(40);
    QTest::mouseClick(texture->Button1, Qt::LeftButton);
    // The overlay hides once the texture has been applied, and QTRY_VERIFY polls until it does.
    QTRY_VERIFY(!window->layOverlayContainer->isVisible());
    ASSERT_EQ(window->FHistory->Count(), start + 3);

    auto* frame = openPanel<TFrame3>(Command::AddFrame);
    ASSERT_NE(frame, nullptr);
    QTest::mouseClick(frame->ScrollBoxFrames->tile(1), Qt::LeftButton);
    frame->NumberBox1->setValue(12);
    QTest::mouseClick(frame->Button1, Qt::LeftButton);
    // Applying the frame can take a while, so the history count is polled for up to 20 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(window->FHistory->Count(), start + 4, 20000);
    // The picture is copied here so the replay below can be compared with it.
    const QImage made = window->FSkImage;

    nextSave = dir.filePath(QStringLiteral("look.json"));
    ASSERT_TRUE(window->runCommand(Command::SaveRecipe));
    ASSERT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
    QString error;
    const std::optional<Recipe> recipe = readRecipeFile(nextSave, &error);
    ASSERT_TRUE(recipe) << error.toStdString();
    ASSERT_EQ(recipe->steps.size(), 4u);
    // std::get throws if step 0 is not an effect step, which also fails the test.
    const auto& effect = std::get<EffectStep>(recipe->steps[0]);
    EXPECT_EQ(effect.effect, 303);
    EXPECT_GE(effect.bands, 1) << "the band count the run used is recorded";
    EXPECT_TRUE(std::holds_alternative<CropStep>(recipe->steps[1]));
    EXPECT_TRUE(std::holds_alternative<TextureStep>(recipe->steps[2]));
    EXPECT_TRUE(std::holds_alternative<FrameStep>(recipe->steps[3]));

    nextSave = dir.filePath(QStringLiteral("window.png"));
    ASSERT_TRUE(window->runCommand(Command::SaveImage));
    QProcess process;
    const QString cliOut = dir.filePath(QStringLiteral("cli.png"));
    process.start(QStringLiteral(PICTAVO_CLI),
                  {"run", "--recipe", dir.filePath(QStringLiteral("look.json")), input, cliOut});
    ASSERT_TRUE(process.waitForFinished(120000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QByteArray windowFile = fileBytes(dir.filePath(QStringLiteral("window.png")));
    ASSERT_FALSE(windowFile.isEmpty());
    // The files are compared byte for byte, which is stricter than comparing their pixels.
    EXPECT_TRUE(windowFile == fileBytes(cliOut)) << "the command line's file differs from the window's";

    // The same recipe applied in the window to the photo: one state per step, the same picture.
    window->LoadLargeImage(input);
    const int before = window->FHistory->Count();
    nextOpen = dir.filePath(QStringLiteral("look.json"));
    ASSERT_TRUE(window->runCommand(Command::ApplyRecipe));
    // The command returns while the recipe is still running, and it occupies the same busy slot as
    // an effect.
    EXPECT_TRUE(window->IsEffectRunning()) << "the recipe holds the busy slot";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->IsEffectRunning(); }, 120000));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(window->FHistory->Count(), before + 4);
    EXPECT_EQ(window->FSkImage, made);
    // And the replayed picture has the recipe of its own steps.
    const std::optional<Recipe> again = window->FHistory->RecipeToCursor(&error);
    ASSERT_TRUE(again) << error.toStdString();
    EXPECT_EQ(again->steps.size(), 4u);
}

TEST_F(RecipeWindowTest, ABrokenRecipeIsReportedAndChangesNothing) {
    loadSolid({64, 48}, 0xFF336699);
    const QImage before = window->FSkImage;
    const int states = window->FHistory->Count();
    const QString file = dir.filePath(QStringLiteral("bad.json"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The crop step has only a left value, so loading fails at step 1 with that step's type in the
    // message.
    f.write(R"({"version": 1, "steps": [{"type": "crop", "left": 0}]})");
    f.close();
    nextOpen = file;
    window->runCommand(Command::ApplyRecipe);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Error loading recipe: Step 1 (crop):")))
        << messages[0].toStdString();
    // The failure comes before any run starts, so the busy slot stays free and neither the picture
    // nor the history changes.
    EXPECT_FALSE(window->IsEffectRunning());
    EXPECT_EQ(window->FSkImage, before);
    EXPECT_EQ(window->FHistory->Count(), states);

    // A freshly opened picture has no steps to save.
    nextSave = dir.filePath(QStringLiteral("none.json"));
    window->runCommand(Command::SaveRecipe);
    // Saving a recipe with no steps adds a second message and writes no file.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_FALSE(QFile::exists(nextSave));
}

} // namespace
} // namespace pictavo
