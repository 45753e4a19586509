#include "history/image_history.h"

#include "core/pixel.h"
#include "io/image_io.h"

#include <QColorSpace>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace pictavo {
namespace {

// State k gets a solid colour far enough from every other (32 levels apart) that a JPEG round trip
// cannot turn one into another.
QRgb colourOf(int k) {
    return qRgb(16 + (k % 8) * 32, 16 + ((k / 8) % 8) * 32, 16 + ((k / 64) % 4) * 64);
}

QImage picture(int k, int w = 16, int h = 16) {
    QImage image(w, h, kPremultiplied);
    image.fill(colourOf(k));
    return image;
}

constexpr int kJpegTolerance = 10;

::testing::AssertionResult looksLike(const QImage& image, int k, int w = 16, int h = 16) {
    if (image.isNull()) return ::testing::AssertionFailure() << "null image, expected state " << k;
    if (image.width() != w || image.height() != h)
        return ::testing::AssertionFailure() << "size " << image.width() << "x" << image.height()
                                             << ", expected " << w << "x" << h << " (state " << k << ")";
    if (image.format() != kPremultiplied) return ::testing::AssertionFailure() << "not premultiplied";
    const QRgb want = colourOf(k);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const TAlphaColor p = row[x];
            if (alphaOf(p) != 255 || std::abs(int(redOf(p)) - qRed(want)) > kJpegTolerance ||
                std::abs(int(greenOf(p)) - qGreen(want)) > kJpegTolerance ||
                std::abs(int(blueOf(p)) - qBlue(want)) > kJpegTolerance)
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") = " << std::hex << p << ", expected ~" << want
                       << std::dec << " (state " << k << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

struct Notification {
    QImage display, source;
    bool isSourceChange;
    int countSeen; // the handler reads the history: it runs after the state is stored, unlocked
};

struct Recorder {
    std::vector<Notification> calls;
    void attach(TImageHistory& history) {
        history.SetOnImageSaved([this, &history](const QImage& d, const QImage& s, bool change) {
            calls.push_back({d, s, change, history.Count()});
        });
    }
};

bool isPng(const QByteArray& bytes) {
    return bytes.startsWith("\x89PNG");
}
bool isJpeg(const QByteArray& bytes) {
    return bytes.startsWith("\xFF\xD8");
}

// Load a photo (state 0, its own source) and apply three effects (states 1..3).
TEST(ImageHistory, LoadAndThreeEffectsUndoBackToThePhoto) {
    TImageHistory history;
    Recorder recorder;
    recorder.attach(history);
    const QImage photo = picture(0);
    const std::vector<QImage> effects = {picture(1), picture(2), picture(3)};
    history.Save(photo, photo);
    for (const QImage& effect : effects)
        history.Save(effect, photo);

    ASSERT_EQ(history.Count(), 4);
    // The photo's bytes serve as display and source of the first state, and count once.
    std::int64_t expectedBytes = encodeImage(photo, ImageFormat::Jpeg, 92).size();
    for (const QImage& effect : effects)
        expectedBytes += encodeImage(effect, ImageFormat::Jpeg, 92).size();
    EXPECT_EQ(history.MemoryUsedBytes(), expectedBytes);
    EXPECT_EQ(history.Snapshot(0).SnapshotType, TSnapshotType::stSourceChange);
    EXPECT_FALSE(history.Snapshot(0).SourceData.isEmpty());
    EXPECT_LE(std::abs(history.Snapshot(3).Timestamp.secsTo(QDateTime::currentDateTime())), 60);
    for (int slot = 1; slot <= 3; ++slot) {
        EXPECT_EQ(history.Snapshot(slot).SnapshotType, TSnapshotType::stEffectChange) << slot;
        EXPECT_TRUE(history.Snapshot(slot).SourceData.isEmpty()) << slot;
    }
    ASSERT_EQ(recorder.calls.size(), 4u);
    EXPECT_TRUE(recorder.calls[0].isSourceChange);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(recorder.calls[i].countSeen, i + 1);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(recorder.calls[i].isSourceChange) << i;
        EXPECT_EQ(recorder.calls[i].display.cacheKey(), effects[i - 1].cacheKey())
            << "the saved picture itself";
        EXPECT_EQ(recorder.calls[i].source.cacheKey(), photo.cacheKey());
    }

    QImage display, source;
    for (int expected : {2, 1, 0, 0}) {
        ASSERT_TRUE(history.Undo(display, source)) << "undo to state " << expected;
        EXPECT_TRUE(looksLike(display, expected));
        EXPECT_TRUE(looksLike(source, 0));
    }
    EXPECT_EQ(history.Cursor(), 0);
    EXPECT_EQ(recorder.calls.size(), 4u) << "restoring a state must not notify";
}

// S1..S4, undo twice (S2 shown), a new state S5 goes after S4; undo then walks S4, S3, S2, S1.
TEST(ImageHistory, SaveAfterUndoGoesAfterTheNewestState) {
    TImageHistory history;
    const QImage photo = picture(1);
    history.Save(photo, photo);
    for (int k = 2; k <= 4; ++k)
        history.Save(picture(k), photo);

    QImage display, source;
    ASSERT_TRUE(history.Undo(display, source));
    ASSERT_TRUE(history.Undo(display, source));
    ASSERT_TRUE(looksLike(display, 2));
    history.Save(picture(5), source); // an effect on the restored document

    EXPECT_EQ(history.Count(), 5);
    EXPECT_EQ(history.SaveIndex(), 4);
    EXPECT_EQ(history.Cursor(), 4);
    for (int expected : {4, 3, 2, 1}) {
        ASSERT_TRUE(history.Undo(display, source)) << expected;
        EXPECT_TRUE(looksLike(display, expected));
        EXPECT_TRUE(looksLike(source, 1));
    }
    for (int expected : {2, 3, 4, 5, 5}) {
        ASSERT_TRUE(history.Redo(display, source)) << expected;
        EXPECT_TRUE(looksLike(display, expected));
        EXPECT_TRUE(looksLike(source, 1));
    }
}

TEST(ImageHistory, UndoAndRedoNeedTwoStates) {
    TImageHistory history;
    QImage display = picture(7), source = picture(7);
    EXPECT_FALSE(history.Undo(display, source));
    EXPECT_TRUE(display.isNull() && source.isNull()) << "outputs start empty";
    history.Save(picture(1), picture(1));
    EXPECT_FALSE(history.Undo(display, source));
    EXPECT_FALSE(history.Redo(display, source));
    EXPECT_EQ(history.Cursor(), 0);
}

// 105 states of one photo: the ring keeps the newest 100, and the photo's source survives the loss
// of the state that stored it.
TEST(ImageHistory, FullRingKeepsTheNewestHundredAndTheirSource) {
    TImageHistory history;
    const QImage photo = picture(200, 12, 10);
    history.Save(photo, photo);
    for (int k = 1; k < 105; ++k)
        history.Save(picture(k), photo);

    EXPECT_EQ(history.Count(), 100);
    EXPECT_EQ(history.SaveIndex(), 4);
    // The kept displays are states 5..104; the photo's bytes now belong to the oldest of them.
    std::int64_t expected = encodeImage(photo, ImageFormat::Jpeg, 92).size();
    for (int k = 5; k < 105; ++k)
        expected += encodeImage(picture(k), ImageFormat::Jpeg, 92).size();
    EXPECT_EQ(history.MemoryUsedBytes(), expected);

    QImage display, source;
    for (int k = 103; k >= 5; --k) {
        ASSERT_TRUE(history.Undo(display, source)) << k;
        ASSERT_TRUE(looksLike(display, k));
        ASSERT_TRUE(looksLike(source, 200, 12, 10)) << "undo to state " << k;
    }
    ASSERT_TRUE(history.Undo(display, source));
    EXPECT_TRUE(looksLike(display, 5)) << "the oldest kept state stays";
    for (int k = 6; k < 105; ++k) {
        ASSERT_TRUE(history.Redo(display, source)) << k;
        ASSERT_TRUE(looksLike(source, 200, 12, 10)) << "redo to state " << k;
    }
    EXPECT_TRUE(looksLike(display, 104));
}

// A decoded source is cached per slot; when the ring reuses that slot for a state with another
// source, undo must not serve the old picture.
TEST(ImageHistory, RingReuseNeverServesAStaleCachedSource) {
    TImageHistory history;
    const QImage photoA = picture(300), photoB = picture(302), photoC = picture(301, 12, 10);
    history.Save(photoA, photoA); // slot 0
    history.Save(photoB, photoB); // slot 1, with its own source
    QImage display, source;
    ASSERT_TRUE(history.Undo(display, source)); // caches photo A decoded from slot 0
    ASSERT_TRUE(looksLike(source, 300));
    for (int k = 2; k < 100; ++k)
        history.Save(picture(k), photoB); // slots 2..99, no source stored
    history.Save(photoC, photoC);         // a new photo overwrites slot 0

    ASSERT_TRUE(history.Redo(display, source)); // stays at the newest state
    EXPECT_TRUE(looksLike(display, 301, 12, 10));
    EXPECT_TRUE(looksLike(source, 301, 12, 10));
    ASSERT_TRUE(history.Undo(display, source));
    EXPECT_TRUE(looksLike(display, 99));
    EXPECT_TRUE(looksLike(source, 302));
}

// A state whose source was never stored (the document had none) gets its own picture as source.
TEST(ImageHistory, StateWithoutAnyStoredSourceUsesItsPictureAsSource) {
    TImageHistory history;
    Recorder recorder;
    recorder.attach(history);
    history.Save(picture(1), QImage());
    history.Save(picture(2), QImage());
    EXPECT_EQ(history.Snapshot(0).SnapshotType, TSnapshotType::stEffectChange);
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_FALSE(recorder.calls[0].isSourceChange);

    QImage display, source;
    ASSERT_TRUE(history.Undo(display, source));
    EXPECT_TRUE(looksLike(display, 1));
    EXPECT_TRUE(looksLike(source, 1));

    // A later missing source borrows the stored one.
    history.Clear();
    history.Save(picture(3), picture(3));
    history.Save(picture(4), QImage());
    history.Save(picture(5), QImage());
    ASSERT_TRUE(history.Undo(display, source));
    EXPECT_TRUE(looksLike(display, 4));
    EXPECT_TRUE(looksLike(source, 3));
}

// A crop replaces both pictures: the new source is stored, and each state gets back its own.
TEST(ImageHistory, SourceChangesAreStoredAndRestoredPerState) {
    TImageHistory history;
    Recorder recorder;
    recorder.attach(history);
    const QImage photo = picture(10, 16, 16);
    const QImage effect = picture(11, 16, 16);
    const QImage cropped = picture(12, 12, 10);
    history.Save(photo, photo);
    history.Save(effect, photo);
    history.Save(cropped, cropped);
    history.Save(picture(13, 12, 10), cropped);

    ASSERT_EQ(recorder.calls.size(), 4u);
    const bool expectedFlags[] = {true, false, true, false};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(recorder.calls[i].isSourceChange, expectedFlags[i]) << i;
    // A load shares its display bytes as source bytes, and counts them once.
    const TSnapshot load = history.Snapshot(0);
    EXPECT_EQ(load.SourceData, load.DisplayData);

    QImage display, source;
    ASSERT_TRUE(history.Undo(display, source));
    EXPECT_TRUE(looksLike(display, 12, 12, 10));
    EXPECT_TRUE(looksLike(source, 12, 12, 10));
    ASSERT_TRUE(history.Undo(display, source));
    EXPECT_TRUE(looksLike(display, 11));
    EXPECT_TRUE(looksLike(source, 10)) << "the state before the crop keeps the uncropped source";
    // Consecutive steps within one source hand back the same decoded picture.
    QImage display2, source2;
    ASSERT_TRUE(history.Undo(display2, source2));
    EXPECT_EQ(source2.cacheKey(), source.cacheKey());
}

// Engine pixels are plain sRGB values; a colour-space tag left on a picture must not make the
// decoder convert them when the state comes back.
TEST(ImageHistory, ColourSpaceTagDoesNotAlterRestoredPixels) {
    TImageHistory history;
    QImage tagged(16, 16, kPremultiplied);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            tagged.setPixel(x, y, qPremultiply(qRgba(x * 16, y * 16, 128, y < 8 ? 255 : 100)));
    tagged.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    history.Save(tagged, tagged);
    history.Save(picture(1), tagged);

    QImage display, source;
    ASSERT_TRUE(history.Undo(display, source));
    ASSERT_EQ(display.size(), tagged.size());
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(display.pixel(x, y), tagged.pixel(x, y)) << x << "," << y;
    EXPECT_FALSE(display.colorSpace().isValid());
}

TEST(ImageHistory, EmptyPicturesAreIgnoredWithoutNotification) {
    TImageHistory history;
    Recorder recorder;
    recorder.attach(history);
    history.Save(QImage(), picture(1));
    history.Save(QImage(0, 0, kPremultiplied), QImage());
    EXPECT_EQ(history.Count(), 0);
    EXPECT_EQ(history.SaveIndex(), -1);

    history.Save(picture(1), picture(1));
    const std::int64_t memory = history.MemoryUsedBytes();
    history.Save(QImage(), picture(2));
    EXPECT_EQ(history.Count(), 1);
    EXPECT_EQ(history.MemoryUsedBytes(), memory);
    EXPECT_EQ(recorder.calls.size(), 1u);
}

TEST(ImageHistory, ClearEmptiesAndForgetsTheStoredSource) {
    TImageHistory history;
    const QImage photo = picture(1);
    history.Save(photo, photo);
    history.Save(picture(2), photo);
    history.Clear();
    EXPECT_EQ(history.Count(), 0);
    EXPECT_EQ(history.MemoryUsedBytes(), 0);
    EXPECT_EQ(history.Cursor(), -1);
    QImage display, source;
    EXPECT_FALSE(history.Undo(display, source));

    // The same source object again: after a Clear it must be stored, or no state would hold it.
    history.Save(picture(3), photo);
    history.Save(picture(4), photo);
    EXPECT_EQ(history.Snapshot(0).SnapshotType, TSnapshotType::stSourceChange);
    ASSERT_TRUE(history.Undo(display, source));
    EXPECT_TRUE(looksLike(display, 3));
    EXPECT_TRUE(looksLike(source, 1));
}

// --- Transparency: PNG only when at least one pixel in a thousand is not opaque ------------------

struct TransparencyCase {
    const char* name;
    int width, height, transparentPixels;
    QImage::Format format;
    bool expectPng;
};

class HistoryTransparency : public ::testing::TestWithParam<TransparencyCase> {};

QImage partlyTransparent(const TransparencyCase& c) {
    QImage image(c.width, c.height, QImage::Format_ARGB32);
    image.fill(qRgb(40, 160, 220));
    // Spread over the rows, so that the count crosses row boundaries.
    for (int i = 0; i < c.transparentPixels; ++i) {
        const int x = (i * 37) % c.width, y = (i * 13) % c.height;
        image.setPixel(x, y, qRgba(200, 100, 50, i % 2 ? 0 : 128));
    }
    return image.convertToFormat(c.format);
}

TEST_P(HistoryTransparency, ChoosesTheEncoderAndRestoresAlphaOnlyFromPng) {
    const TransparencyCase& c = GetParam();
    const QImage image = partlyTransparent(c);
    EXPECT_EQ(hasRealTransparency(image), c.expectPng);

    TImageHistory history;
    history.Save(image, image);
    history.Save(picture(1), image);
    const TSnapshot stored = history.Snapshot(0);
    EXPECT_EQ(isPng(stored.DisplayData), c.expectPng);
    EXPECT_EQ(isJpeg(stored.DisplayData), !c.expectPng);

    QImage display, source;
    ASSERT_TRUE(history.Undo(display, source));
    ASSERT_EQ(display.size(), image.size());
    ASSERT_EQ(display.format(), kPremultiplied);
    const QImage original = image.convertToFormat(kPremultiplied);
    int changedAlpha = 0, wrongPixels = 0, notOpaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* got = reinterpret_cast<const TAlphaColor*>(display.constScanLine(y));
        const auto* want = reinterpret_cast<const TAlphaColor*>(original.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            changedAlpha += alphaOf(got[x]) != alphaOf(want[x]);
            wrongPixels += got[x] != want[x];
            notOpaque += alphaOf(got[x]) != 255;
        }
    }
    if (c.expectPng) {
        EXPECT_EQ(wrongPixels, 0) << "PNG must restore the premultiplied pixels exactly";
    } else {
        EXPECT_EQ(notOpaque, 0) << "JPEG restores an opaque picture";
        EXPECT_EQ(changedAlpha, c.transparentPixels);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryTransparency,
    ::testing::Values(
        // 100 x 50 = 5000 pixels: the threshold is 5.
        TransparencyCase{"Opaque", 100, 50, 0, QImage::Format_ARGB32_Premultiplied, false},
        TransparencyCase{"BelowThreshold", 100, 50, 4, QImage::Format_ARGB32_Premultiplied, false},
        TransparencyCase{"AtThreshold", 100, 50, 5, QImage::Format_ARGB32_Premultiplied, true},
        TransparencyCase{"StraightAlpha", 100, 50, 5, QImage::Format_ARGB32, true},
        TransparencyCase{"OtherAlphaLayout", 100, 50, 5, QImage::Format_RGBA8888, true},
        // Under 1000 pixels a single one is enough.
        TransparencyCase{"TinyOnePixel", 16, 16, 1, QImage::Format_ARGB32_Premultiplied, true},
        TransparencyCase{"NoAlphaChannel", 16, 16, 0, QImage::Format_RGB32, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Codec failures never escape and leave the history as it was ----------------------------------

enum class Failure { None, Throw, Empty };

// The real codecs, made to fail on demand: always, or only for pictures of one width.
struct FaultyCodec {
    std::atomic<Failure> encode{Failure::None}, decode{Failure::None};
    std::atomic<int> onlyWidth{0};
    std::atomic<int> encodeCalls{0}, decodeCalls{0};
    std::function<void()> duringEncode; // runs inside the next encoding, once

    bool hits(int width) const { return onlyWidth == 0 || onlyWidth == width; }
    THistoryCodec codec() {
        THistoryCodec c;
        c.Encode = [this](const QImage& image, ImageFormat format, int quality) {
            ++encodeCalls;
            if (duringEncode) std::exchange(duringEncode, nullptr)();
            if (hits(image.width())) {
                if (encode == Failure::Throw) throw std::runtime_error("encoder");
                if (encode == Failure::Empty) return QByteArray();
            }
            return encodeImage(image, format, quality);
        };
        c.Decode = [this](const QByteArray& bytes) {
            ++decodeCalls;
            QImage image = decodeImageBytes(bytes);
            if (hits(image.width())) {
                if (decode == Failure::Throw) throw std::bad_alloc();
                if (decode == Failure::Empty) return QImage();
            }
            return image;
        };
        return c;
    }
};

// A loaded picture is stored once for display and source: undo to it decodes those bytes once,
// and not at all while they are the cached source; the pixels are those of the stored bytes.
TEST(ImageHistory, UndoToALoadDecodesItsSharedBytesOnce) {
    FaultyCodec counting;
    TImageHistory history(counting.codec());
    const QImage photo = picture(1, 20, 12);
    history.Save(photo, photo);
    history.Save(picture(2, 20, 12), photo);
    const QImage stored = toPremultiplied(decodeImageBytes(history.Snapshot(0).DisplayData));

    QImage display, source;
    ASSERT_TRUE(history.Undo(display, source));
    EXPECT_EQ(counting.decodeCalls, 1);
    EXPECT_EQ(display, stored);
    EXPECT_EQ(source, stored);
    ASSERT_TRUE(history.Redo(display, source));
    EXPECT_EQ(counting.decodeCalls, 2); // the effect's display; the source is cached
    EXPECT_TRUE(looksLike(display, 2, 20, 12));
    EXPECT_EQ(source, stored);
    ASSERT_TRUE(history.Undo(display, source));
    EXPECT_EQ(counting.decodeCalls, 2);
    EXPECT_EQ(display, stored);
    EXPECT_EQ(source, stored);
}

// Comparing a result with the picture before it, undo and redo again and again: each display is
// decoded once, and what comes back is still exactly what its stored bytes decode to, also once
// the ring has moved on and the slots hold other states.
TEST(ImageHistory, SteppingBackAndForthDecodesEachDisplayOnce) {
    FaultyCodec counting;
    TImageHistory history(counting.codec());
    const QImage photo = picture(1);
    history.Save(photo, photo);
    history.Save(picture(2), photo);
    history.Save(picture(3), photo);
    auto storedDisplay = [&](int slot) {
        return toPremultiplied(decodeImageBytes(history.Snapshot(slot).DisplayData));
    };

    QImage display, source;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(history.Undo(display, source));
        EXPECT_EQ(display, storedDisplay(1));
        ASSERT_TRUE(history.Redo(display, source));
        EXPECT_EQ(display, storedDisplay(2));
    }
    EXPECT_EQ(counting.decodeCalls, 3); // the photo as source, then states 2 and 3 once each

    // A full ring later every slot holds another state: nothing decoded before may come back.
    for (int k = 0; k < TImageHistory::kCapacity; ++k)
        history.Save(picture(10 + k % 20), photo);
    ASSERT_TRUE(history.Undo(display, source));
    EXPECT_EQ(display, storedDisplay(history.Cursor()));
    EXPECT_TRUE(looksLike(display, 10 + (TImageHistory::kCapacity - 2) % 20));
}

class HistoryCodecFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(HistoryCodecFailure, FailedDisplayEncodingSkipsTheSave) {
    FaultyCodec faulty;
    TImageHistory history(faulty.codec());
    Recorder recorder;
    recorder.attach(history);
    history.Save(picture(1), picture(1));
    faulty.encode = GetParam();
    history.Save(picture(2), picture(1));
    EXPECT_EQ(history.Count(), 1);
    EXPECT_EQ(history.SaveIndex(), 0);
    EXPECT_EQ(recorder.calls.size(), 1u);
}

// Stored without its own source, the cropped state would come back with the uncropped photo.
TEST_P(HistoryCodecFailure, FailedSourceEncodingSkipsTheSave) {
    FaultyCodec faulty;
    TImageHistory history(faulty.codec());
    Recorder recorder;
    recorder.attach(history);
    const QImage photo = picture(1);
    history.Save(photo, photo);
    faulty.onlyWidth = 13;
    faulty.encode = GetParam();
    const QImage newSource = picture(2, 13, 13);
    history.Save(picture(3), newSource);
    EXPECT_EQ(history.Count(), 1);
    EXPECT_EQ(recorder.calls.size(), 1u);

    // Once the encoder works again the source is stored: the failure did not mark it as stored.
    faulty.encode = Failure::None;
    history.Save(picture(3), newSource);
    ASSERT_EQ(history.Count(), 2);
    EXPECT_EQ(history.Snapshot(1).SnapshotType, TSnapshotType::stSourceChange);
}

TEST_P(HistoryCodecFailure, FailedDecodingLeavesTheCursorWhereItWas) {
    FaultyCodec faulty;
    TImageHistory history(faulty.codec());
    const QImage photo = picture(1);
    history.Save(photo, photo);
    history.Save(picture(2), photo);
    history.Save(picture(3), photo);

    faulty.decode = GetParam();
    QImage display = picture(9), source = picture(9);
    EXPECT_FALSE(history.Undo(display, source));
    EXPECT_TRUE(display.isNull() && source.isNull());
    EXPECT_EQ(history.Cursor(), 2);
    EXPECT_FALSE(history.Redo(display, source));
    EXPECT_EQ(history.Cursor(), 2);

    faulty.decode = Failure::None;
    ASSERT_TRUE(history.Undo(display, source));
    EXPECT_TRUE(looksLike(display, 2)) << "the step lost to the failure must not be skipped";
    EXPECT_TRUE(looksLike(source, 1));
}

// Only the source fails to decode: a restored state without a source would break the document.
TEST_P(HistoryCodecFailure, FailedSourceDecodingFailsTheWholeStep) {
    FaultyCodec faulty;
    TImageHistory history(faulty.codec());
    const QImage photo = picture(1, 13, 13);
    history.Save(photo, photo);
    history.Save(picture(2), photo);
    history.Save(picture(3), photo);

    faulty.onlyWidth = 13;
    faulty.decode = GetParam();
    QImage display, source;
    EXPECT_FALSE(history.Undo(display, source));
    EXPECT_TRUE(display.isNull() && source.isNull());
    EXPECT_EQ(history.Cursor(), 2);

    faulty.decode = Failure::None;
    ASSERT_TRUE(history.Undo(display, source));
    EXPECT_TRUE(looksLike(display, 2));
    EXPECT_TRUE(looksLike(source, 1, 13, 13));
}

INSTANTIATE_TEST_SUITE_P(Modes, HistoryCodecFailure, ::testing::Values(Failure::Throw, Failure::Empty),
                         [](const auto& info) { return info.param == Failure::Throw ? "Throws" : "Empty"; });

// Another thread changes the stored source while a save of an unchanged source is encoding: the
// save must then store its source itself, or its state would borrow a foreign one (or none).
TEST(ImageHistory, SourceChangedDuringEncodingIsStoredAfterAll) {
    for (const bool clear : {true, false}) {
        SCOPED_TRACE(clear ? "Clear meanwhile" : "other photo saved meanwhile");
        FaultyCodec faulty;
        TImageHistory history(faulty.codec());
        const QImage photo = picture(1), other = picture(2, 12, 10);
        history.Save(photo, photo);
        faulty.duringEncode = [&] {
            if (clear)
                history.Clear();
            else
                history.Save(other, other);
        };
        history.Save(picture(3), photo);

        EXPECT_EQ(history.Count(), clear ? 1 : 3);
        const TSnapshot newest = history.Snapshot(history.SaveIndex());
        ASSERT_EQ(newest.SnapshotType, TSnapshotType::stSourceChange);
        EXPECT_TRUE(looksLike(decodeImageBytes(newest.DisplayData), 3));
        EXPECT_TRUE(looksLike(decodeImageBytes(newest.SourceData), 1));
    }
}

// The real JPEG encoder refuses pictures wider than 65500 pixels.
TEST(ImageHistory, PictureTheEncoderRefusesIsSkipped) {
    TImageHistory history;
    Recorder recorder;
    recorder.attach(history);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio.jpeg.warning=false")); // expected refusal
    QImage wide(70000, 1, kPremultiplied);
    wide.fill(0xFF336699);
    ASSERT_TRUE(encodeImage(wide, ImageFormat::Jpeg, 92).isEmpty()) << "the fixture no longer fails";
    history.Save(wide, wide);
    EXPECT_EQ(history.Count(), 0);
    EXPECT_TRUE(recorder.calls.empty());
}

// --- Threads ----------------------------------------------------------------------------------------

// Two threads each save, step and read. Every state is saved with a source of its own size, so a
// restored pair of different sizes means a state got another state's source. Meant to run under
// the thread sanitizer too, where an unguarded member shows up as a race.
TEST(ImageHistory, SavesAndUndosFromTwoThreads) {
    TImageHistory history;
    std::atomic<int> notifications{0};
    const auto countNotification = [&](const QImage&, const QImage&, bool) { ++notifications; };
    history.SetOnImageSaved(countNotification);
    const QImage photo = picture(1);
    history.Save(photo, photo);

    constexpr int kRounds = 400;
    std::atomic<int> badSteps{0};
    auto worker = [&](int id) {
        QImage source = photo, display, restored;
        for (int i = 0; i < kRounds; ++i) {
            if (i % 10 == 0) source = picture(400 + i, 8 + id * 5 + (i / 10) % 5, 8); // a crop now and then
            history.Save(picture(i, source.width(), source.height()), source);
            const bool ok = i % 3 == 2 ? history.Redo(display, restored) : history.Undo(display, restored);
            if (ok && (display.isNull() || display.size() != restored.size())) ++badSteps;
            if (history.MemoryUsedBytes() <= 0 || history.Count() < 1 || history.Count() > 100) ++badSteps;
            (void)history.Snapshot(i % 100);
            if (i % 5 == 0) history.SetOnImageSaved(countNotification);
        }
    };
    std::thread first(worker, 0), second(worker, 1);
    first.join();
    second.join();

    EXPECT_EQ(badSteps, 0);
    EXPECT_EQ(notifications, 2 * kRounds + 1);
    EXPECT_EQ(history.Count(), 100);
    QImage display, source;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(history.Undo(display, source));
        ASSERT_EQ(display.size(), source.size()) << "each state keeps the source it was saved with";
    }
}

} // namespace
} // namespace pictavo
