// Replaying recipe steps: a step made on one picture size fits another; an effect step replays the
// pixels of the run it was recorded from (its seed, also for looks seeded from the clock, and its
// band count, whatever the machine's cores); and failing steps are named.
#include "tools/recipe_replay.h"

#include "core/parallel.h"
#include "effects/effects.h"
#include "effects/painting/impasto.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "engine/repository.h"
#include "tools/geometry.h"
#include "tools/text.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace pictavo {
namespace {

QImage patterned(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, (x * 3 + y) & 255));
    return image;
}

class RecipeReplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Text steps need fonts, which need a GUI application (offscreen).
        if (QCoreApplication::instance()) return;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_tools";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
    }

    RecipeReplayTest() { host.setRepository(&repository); }

    // Replays `steps` on `picture` (as result and source).
    RecipeDocument replay(const std::vector<RecipeStep>& steps, const QImage& picture,
                          StepStatus expected = StepStatus::Done) {
        RecipeDocument doc{picture, picture};
        host.load(picture);
        EffectRunner runner(host, builtInEffects());
        RecipeReplayer replayer(runner, repository, QString());
        replayer.beforeEffect = [this](const RecipeDocument& d) { host.setDocument(d.display, d.source); };
        EXPECT_EQ(replayer.applyAll(Recipe{steps}, doc, &error), expected) << error.toStdString();
        return doc;
    }

    Repository repository = Repository::builtIn();
    HeadlessHost host;
    QString error;
};

TEST_F(RecipeReplayTest, GeometryMadeOnOneSizeFitsAnother) {
    // Made on 800 x 600: a crop of (80, 60, 400, 300), a resize to 600 x 300, text at (200, 450).
    const QSize made(800, 600);
    const CropStep crop = cropStepFor(QRect(80, 60, 400, 300), made);
    const ResizeStep resize = resizeStepFor(made, QSize(600, 300));
    TextStyle style;
    style.size = 60;
    const TextStep text = textStepFor(style, QStringLiteral("Ab"), QPointF(200, 450), made);

    // On 400 x 300 the same relative rectangle, the same relative size and place.
    const QImage small = patterned({400, 300});
    RecipeDocument doc = replay({crop}, small);
    EXPECT_EQ(doc.display, small.copy(40, 30, 200, 150));
    EXPECT_EQ(doc.source, doc.display);

    doc = replay({resize}, small);
    EXPECT_EQ(doc.display.size(), QSize(300, 150));
    EXPECT_EQ(doc.source.size(), QSize(300, 150));

    doc = replay({text}, small);
    TextStyle scaled = style;
    scaled.family = text.font;
    scaled.size = 30;
    EXPECT_EQ(doc.display, RasterizeText(small, scaled, QStringLiteral("Ab"), QPointF(100, 225)));
    EXPECT_EQ(doc.source, small) << "text changes the result only";

    // On the size it was made on, exactly the tools' rectangle.
    const QImage big = patterned(made);
    EXPECT_EQ(replay({crop}, big).display, big.copy(80, 60, 400, 300));
}

TEST_F(RecipeReplayTest, AnEffectStepReplaysItsRecordedRunEvenForClockSeededLooks) {
    // Watercolor seeds its look from the clock: a run with no fixed seed, recorded, then replayed.
    const QImage photo = patterned({120, 90});
    host.load(photo);
    {
        EffectRunner runner(host, builtInEffects());
        runner.ProcessEffect(300, 50, 50, 50, 50, 50, false);
        runner.waitForIdle();
    }
    const FinishedRun run = host.lastFinishedRun();
    ASSERT_EQ(run.effect, 300);
    const QImage original = host.displayedImage();
    const EffectStep step{run.effect, run.params, run.eraseBackground, run.seed, run.bands};
    EXPECT_EQ(replay({step}, photo).display, original);
    EffectStep other = step;
    other.seed = run.seed + 1;
    EXPECT_NE(replay({other}, photo).display, original) << "the seed is what pins the look";
}

TEST_F(RecipeReplayTest, ImpastoReplaysItsRecordedBandCountWhateverTheCores) {
    const QImage photo = patterned({160, 120});
    const std::array<int, 5> p{5, 20, 50, 30, 80};
    // The pixels of three bands, painted directly.
    QImage direct = photo.copy();
    {
        host.load(photo);
        EffectRunner runner(host, builtInEffects());
        EffectContext ctx(runner, false, 0, 99, true);
        QImage dest(photo.size(), QImage::Format_ARGB32_Premultiplied);
        dest.fill(0);
        const EffectEntry* entry = findEffect(builtInEffects(), 303);
        entry->prepare(repository);
        SystematicPaintingInBands(photo, dest, p[0], p[1], p[2], p[3], p[4], false, ctx, 3);
        direct = dest;
    }
    const QImage three = replay({EffectStep{303, p, true, 99, 3}}, photo).display;
    EXPECT_EQ(three, direct);
    EXPECT_NE(replay({EffectStep{303, p, true, 99, 1}}, photo).display, three) << "bands change the picture";

    // Without a pin the machine's rule decides, and the run says what it used.
    host.load(photo);
    EffectRunner runner(host, builtInEffects());
    QImage dest;
    const FinishedRun used = runner.ProcessEffectOnSurface(photo, dest, 303, p[0], p[1], p[2], p[3], p[4]);
    EXPECT_EQ(used.bands, std::max(1, parallelThreadCount() - 1));
    EXPECT_EQ(
        runner.ProcessEffectOnSurface(photo, dest, 303, p[0], p[1], p[2], p[3], p[4], RunPins{7, 5, true})
            .bands,
        5);
    EXPECT_EQ(runner.ProcessEffectOnSurface(photo, dest, 400, 50, 50, 50, 50, 50).bands, 0)
        << "an effect without bands records none";
}

TEST_F(RecipeReplayTest, FailingStepsAreNamedAndStopTheReplay) {
    const QImage photo = patterned({100, 80});
    replay({RotateStep{true}, TextureStep{PictureRef{QStringLiteral("No such"), {}, {}}, 50, 1, 0}}, photo,
           StepStatus::Failed);
    EXPECT_TRUE(error.startsWith(QStringLiteral("Step 2 (texture): there is no built-in texture")))
        << error.toStdString();
    replay({EffectStep{999, {}, true, 1, 0}}, photo, StepStatus::Failed);
    EXPECT_TRUE(error.contains(QStringLiteral("Step 1 (effect): there is no effect 999")))
        << error.toStdString();
    replay({CombineStep{PictureRef{{}, QStringLiteral("/nonexistent/blend.png"), {}}, 0, 0.5}}, photo,
           StepStatus::Failed);
    EXPECT_TRUE(error.contains(QStringLiteral("Step 1 (combine)"))) << error.toStdString();
}

} // namespace
} // namespace pictavo
