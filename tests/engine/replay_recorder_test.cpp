// The painting replay recorded from the runner: what a full run's animation holds (its pictures on
// the way, scaled, then the result), the two-frame replay of an effect that posts nothing, a long
// run thinned within the bound, and the runs that are not recorded or that keep the last replay.
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "engine/replay_recorder.h"

#include "core/pixel.h"
#include "core/raster.h"

#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace pictavo {
namespace {

using namespace std::chrono_literals;

std::atomic<bool> gPosted{false};

QRgb pictureColour(int i) {
    return qRgb(30 + i * 40 % 200, 220 - i * 40 % 200, 90);
}

// A smooth result with detail in both directions, so the scaled frame can be told from others.
QImage gradient(QSize size) {
    QImage image(size, kPremultiplied);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = qRgb(x * 255 / size.width(), y * 255 / size.height(),
                          (x + y) * 255 / (size.width() + size.height()));
    }
    return image;
}

// Posts P1 pictures of one colour each, then paints the gradient.
void postsPictures(const QImage& source, QImage& dest, int p1, int, int, int, int, bool, EffectContext& ctx) {
    for (int i = 0; i < p1; ++i) {
        QImage picture(source.size(), kPremultiplied);
        picture.fill(pictureColour(i));
        ctx.ShowIntermediateResult(picture, i);
    }
    dest = gradient(source.size());
}

// Posts one picture, then paints until cancelled.
void postsThenWaits(const QImage& source, QImage&, int, int, int, int, int, bool, EffectContext& ctx) {
    QImage picture(source.size(), kPremultiplied);
    picture.fill(Qt::red);
    ctx.ShowIntermediateResult(picture, 10);
    gPosted = true;
    for (;;) {
        ctx.CheckCancellation();
        std::this_thread::sleep_for(1ms);
    }
}

using P = EffectParameter;
constexpr std::array<P, 5> kParams{P{"a", 0}, P{"b", 0}, P{"c", 0}, P{"d", 0}, P{"e", 0}};
const EffectEntry kEffects[] = {
    {300, "Posts pictures", postsPictures, kParams},
    {301, "Posts then waits", postsThenWaits, kParams},
};

struct Decoded {
    std::vector<QImage> frames;
    std::vector<int> delays;
};

Decoded decode(const QString& file) {
    QImageReader reader(file, "webp");
    Decoded d;
    for (QImage frame; reader.read(&frame);) {
        d.frames.push_back(frame.convertToFormat(QImage::Format_RGB32));
        d.delays.push_back(reader.nextImageDelay());
        if (!reader.canRead()) break;
    }
    return d;
}

// Mean and largest channel difference of two opaque pictures of one size.
std::pair<double, int> difference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    int most = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c) {
            const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
            for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) {
                sum += std::abs(d);
                most = std::max(most, std::abs(d));
            }
        }
    return {sum / (3.0 * x.width() * x.height()), most};
}

QImage scaledHigh(const QImage& picture, QSize size) {
    QImage out(size, kPremultiplied);
    out.fill(Qt::transparent);
    drawImageRect(out, picture, QRectF(picture.rect()), QRectF(out.rect()), Sampling::High);
    return out;
}

class ReplayRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        gPosted = false;
    }
    void load(QSize size) {
        photo = QImage(size, kPremultiplied);
        photo.fill(qRgb(20, 60, 140));
        host.load(photo);
    }
    // A full run of effect 300 posting `pictures` pictures.
    void fullRun(EffectRunner& runner, int pictures) {
        runner.ProcessEffect(300, pictures, 0, 0, 0, 0, false);
        runner.waitForIdle();
    }
    Decoded saved() {
        const QString file = dir.filePath(QStringLiteral("replay.webp"));
        QString error;
        EXPECT_TRUE(recorder.save(file, &error)) << error.toStdString();
        return decode(file);
    }

    QTemporaryDir dir;
    HeadlessHost host;
    // These tests check which pictures a replay holds, not how fast: no picture is passed by for
    // time, however slow the build (sanitizers) or busy the machine.
    ReplayRecorder recorder{ReplayAnimation::kMaxFrames, 3'600'000};
    QImage photo;
};

TEST_F(ReplayRecorderTest, AFullRunGivesItsPicturesScaledToFitThenTheScaledResultHeld) {
    load({2160, 1080});
    EffectRunner runner(host, kEffects);
    runner.setRunListener(&recorder);
    EXPECT_FALSE(recorder.hasReplay());
    fullRun(runner, 3);
    ASSERT_TRUE(recorder.hasReplay());

    const Decoded d = saved();
    ASSERT_EQ(d.frames.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.frames[std::size_t(i)].size(), QSize(1080, 540));
        const auto [mean, most] = difference(d.frames[std::size_t(i)], [&] {
            QImage solid(1080, 540, kPremultiplied);
            solid.fill(pictureColour(i));
            return solid;
        }());
        EXPECT_LE(most, 8) << "picture " << i;
        EXPECT_EQ(d.delays[std::size_t(i)], ReplayAnimation::kFrameMs);
    }
    // The last frame is the result scaled with high-quality sampling, within the lossy codec's error.
    const QImage expected = scaledHigh(host.displayedImage(), {1080, 540});
    const auto [mean, most] = difference(d.frames.back(), expected);
    EXPECT_LE(mean, 1.5);
    EXPECT_LE(most, 16);
    EXPECT_EQ(d.delays.back(), ReplayAnimation::kFinalHoldMs);
}

TEST_F(ReplayRecorderTest, AnEffectThatPostsNothingGivesThePhotoThenTheResult) {
    load({300, 200}); // smaller than the box: not enlarged
    EffectRunner runner(host, kEffects);
    runner.setRunListener(&recorder);
    fullRun(runner, 0);
    const Decoded d = saved();
    ASSERT_EQ(d.frames.size(), 2u);
    EXPECT_EQ(d.frames[0].size(), QSize(300, 200));
    EXPECT_LE(difference(d.frames[0], photo).second, 8);
    EXPECT_LE(difference(d.frames[1], host.displayedImage()).first, 1.5);
}

TEST_F(ReplayRecorderTest, ALongRunIsThinnedToAtMost150FramesSpreadOverTheRun) {
    load({64, 32});
    EffectRunner runner(host, kEffects);
    runner.setRunListener(&recorder);
    fullRun(runner, 700);
    // 149 pictures on the way at most, thinned by halves: never fewer than half of them.
    EXPECT_LE(recorder.replayFrames(), ReplayAnimation::kMaxFrames);
    EXPECT_GE(recorder.replayFrames(), ReplayAnimation::kMaxFrames / 2);
    const Decoded d = saved();
    EXPECT_EQ(int(d.frames.size()), recorder.replayFrames());
}

TEST_F(ReplayRecorderTest, PreviewsSurfaceRendersAndCancelledRunsLeaveTheLastReplay) {
    load({64, 32});
    EffectRunner runner(host, kEffects);
    runner.setRunListener(&recorder);
    fullRun(runner, 2);
    ASSERT_EQ(recorder.replayFrames(), 3);

    // Neither a preview nor a render onto a surface (the manual brush's way) is a run to replay.
    runner.ProcessEffect(300, 5, 0, 0, 0, 0, true);
    runner.waitForIdle();
    QImage dest = makeSurface(64, 32);
    runner.ProcessEffectOnSurface(photo, dest, 300, 7, 0, 0, 0, 0);
    EXPECT_EQ(recorder.replayFrames(), 3);

    // A cancelled run delivers nothing: the replay stays that of the last delivered run.
    runner.ProcessEffect(301, 0, 0, 0, 0, 0, false);
    for (int i = 0; i < 5000 && !gPosted; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(gPosted);
    runner.requestCancel();
    runner.waitForIdle();
    EXPECT_EQ(recorder.replayFrames(), 3);
}

TEST_F(ReplayRecorderTest, WithoutADeliveredRunThereIsNothingToSave) {
    QString error;
    EXPECT_FALSE(recorder.save(dir.filePath(QStringLiteral("replay.webp")), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("replay.webp"))));
}

} // namespace
} // namespace pictavo
