// The replay animation: which pictures a long run keeps (evenly spread, bounded), the frames and
// their timing as an outside reader sees them, the frame size, and a file that cannot be written.
#include "io/replay_animation.h"

#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace pictavo {
namespace {

constexpr QSize kFrame(48, 32);

// Arrival i as a solid grey far from its neighbours, so a lossy frame still tells its arrival.
QImage arrival(int i) {
    QImage image(kFrame, QImage::Format_ARGB32_Premultiplied);
    image.fill(qRgb(i * 12 % 240, 40, 200 - i * 12 % 200));
    return image;
}

int arrivalOf(const QImage& frame) {
    const QRgb p = frame.pixel(kFrame.width() / 2, kFrame.height() / 2);
    int best = -1, bestDistance = 1 << 30;
    for (int i = 0; i < 20; ++i) {
        const QRgb q = arrival(i).pixel(0, 0);
        const int d = std::abs(qRed(p) - qRed(q)) + std::abs(qBlue(p) - qBlue(q));
        if (d < bestDistance) bestDistance = d, best = i;
    }
    return best;
}

struct Decoded {
    std::vector<QImage> frames;
    std::vector<int> delays;
};

Decoded decode(const QString& file) {
    QImageReader reader(file, "webp");
    Decoded d;
    for (QImage frame; reader.read(&frame);) {
        d.frames.push_back(frame);
        d.delays.push_back(reader.nextImageDelay());
        if (!reader.canRead()) break;
    }
    return d;
}

// Offers `offered` arrivals to an animation of at most `maxFrames` frames; the last frame is a
// white picture.
struct ThinningCase {
    int maxFrames, offered;
    std::vector<int> kept; // arrivals in the animation, in order (the white closing frame follows)
    int built;             // pictures actually made (the skipped ones are never scaled)
};

class ReplayThinning : public ::testing::TestWithParam<ThinningCase> {};

TEST_P(ReplayThinning, KeepsEvenlySpreadArrivalsAndOnlyMakesThoseItKeeps) {
    const ThinningCase& c = GetParam();
    ReplayAnimation animation(c.maxFrames);
    int built = 0;
    for (int i = 0; i < c.offered; ++i)
        ASSERT_TRUE(animation.add([&] {
            ++built;
            return arrival(i);
        }));
    EXPECT_EQ(built, c.built);
    EXPECT_EQ(animation.keptFrames(), int(c.kept.size()));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("replay.webp"));
    QImage white(kFrame, QImage::Format_ARGB32_Premultiplied);
    white.fill(Qt::white);
    QString error;
    ASSERT_TRUE(animation.save(white, file, &error)) << error.toStdString();

    const Decoded d = decode(file);
    ASSERT_EQ(d.frames.size(), c.kept.size() + 1);
    for (std::size_t k = 0; k < c.kept.size(); ++k) {
        EXPECT_EQ(arrivalOf(d.frames[k]), c.kept[k]) << "frame " << k;
        EXPECT_EQ(d.delays[k], ReplayAnimation::kFrameMs) << "frame " << k;
        EXPECT_EQ(d.frames[k].size(), kFrame);
    }
    EXPECT_EQ(d.frames.back().pixel(5, 5), qRgb(255, 255, 255));
    // A lone picture is written as a still, which has no duration (the recorder always gives two).
    if (!c.kept.empty()) {
        EXPECT_EQ(d.delays.back(), ReplayAnimation::kFinalHoldMs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayThinning,
    ::testing::Values(ThinningCase{5, 0, {}, 0},           // the closing picture alone
                      ThinningCase{5, 4, {0, 1, 2, 3}, 4}, // exactly full
                      ThinningCase{5, 5, {0, 2, 4}, 5},    // one more: every other one
                      ThinningCase{5, 9, {0, 4, 8}, 7},    // thinned twice
                      ThinningCase{2, 6, {0}, 1},          // room for one picture: the first stays
                      ThinningCase{150, 12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 12}));

TEST(ReplayAnimation, AFrameOfAnotherSizeIsRefusedAndTheRestKept) {
    ReplayAnimation animation(10);
    ASSERT_TRUE(animation.add([] { return arrival(0); }));
    EXPECT_FALSE(animation.add([] { return arrival(1).scaled(20, 20); }));
    EXPECT_FALSE(animation.add([] { return QImage(); }));
    EXPECT_EQ(animation.keptFrames(), 1);
    QString error;
    EXPECT_TRUE(animation.encode(QImage(20, 20, QImage::Format_ARGB32)).isEmpty());
    EXPECT_FALSE(animation.encode(arrival(3), &error).isEmpty()) << error.toStdString();
}

TEST(ReplayAnimation, AnUnwritablePathFailsWithAMessageAndLeavesNoFile) {
    QTemporaryDir dir;
    ReplayAnimation animation;
    QString error;
    const QString file = dir.filePath(QStringLiteral("missing/replay.webp"));
    EXPECT_FALSE(animation.save(arrival(1), file, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(file));
}

// A reader we did not write agrees on the frame count and the canvas.
TEST(ReplayAnimation, WebpmuxReadsTheAnimation) {
    const QString webpmux = QStandardPaths::findExecutable(QStringLiteral("webpmux"));
    if (webpmux.isEmpty()) GTEST_SKIP() << "webpmux is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    ReplayAnimation animation;
    for (int i = 0; i < 3; ++i)
        animation.add([&] { return arrival(i); });
    const QString file = dir.filePath(QStringLiteral("replay.webp"));
    ASSERT_TRUE(animation.save(arrival(10), file, nullptr));
    QProcess p;
    p.start(webpmux, {QStringLiteral("-info"), file});
    ASSERT_TRUE(p.waitForFinished(10000));
    const QString info = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 0) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("Canvas size: 48 x 32"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("Number of frames: 4"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("Loop Count : 0"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral(" 2000 ")))
        << "the closing picture is held 2 s: " << info.toStdString();
}

TEST(ReplayFrameSize, FitsWithin1080WithoutEnlarging) {
    struct Case {
        QSize picture, expected;
    };
    for (const Case& c :
         {Case{{4000, 3000}, {1080, 810}}, Case{{3000, 4000}, {810, 1080}}, Case{{1080, 1080}, {1080, 1080}},
          Case{{500, 300}, {500, 300}}, Case{{20000, 10}, {1080, 1}}, Case{{4032, 3024}, {1080, 810}},
          Case{{1081, 7}, {1080, 7}}})
        EXPECT_EQ(replayFrameSize(c.picture), c.expected) << c.picture.width() << "x" << c.picture.height();
    EXPECT_TRUE(replayFrameSize(QSize()).isEmpty());
}

} // namespace
} // namespace pictavo
