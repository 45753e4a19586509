/*
 * Tests the recovery file format, its writer and how the image history supplies the current state
 * for it. A recovery file carries two encoded pictures, display and source: serializeRecovery
 * writes one, and parseRecovery must refuse any damaged or truncated form with an error message.
 * RecoveryWriter queues updates and writes only the newest; flush waits for it, remove deletes the
 * file, and the destructor completes a pending write. CurrentEncoded reports the encoded pair at
 * the history cursor, including a source borrowed from an earlier state.
 */
#include "history/recovery.h"

#include "core/pixel.h"
#include "history/image_history.h"
#include "io/image_io.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pictavo {
namespace {

// Two distinct non-empty payloads, so that swapped or dropped fields show up in a comparison.
RecoveryContents sample() {
    return {QByteArrayLiteral("display bytes"), QByteArrayLiteral("source")};
}

TEST(RecoveryFile, RoundTripsItsContents) {
    const QByteArray bytes = serializeRecovery(sample());
    QString error;
    const auto parsed = parseRecovery(bytes, &error);
    ASSERT_TRUE(parsed) << qPrintable(error);
    EXPECT_EQ(parsed->DisplayData, sample().DisplayData);
    EXPECT_EQ(parsed->SourceData, sample().SourceData);
}

TEST(RecoveryFile, RefusesEveryDamagedForm) {
    const QByteArray good = serializeRecovery(sample());
    // Lengths sit at the end of the 17-byte magic plus the 4-byte version.
    QByteArray hugeLength = good;
    hugeLength.replace(21, 8, QByteArray(8, '\xFF'));
    QByteArray otherVersion = good;
    // Alters the first byte of the version field, right after the magic, so the version no longer
    // matches the written one.
    otherVersion[17] = 2;
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"another file", QByteArrayLiteral("\x89PNG\r\n\x1a\n").append(good.mid(8))},
        {"length beyond the end (and beyond 63 bits)", hugeLength},
        {"unknown version", otherVersion},
        {"trailing bytes", good + "x"},
        {"no pictures", serializeRecovery({})},
    };
    // Each form must fail and also leave a reason in the error string.
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(parseRecovery(c.bytes, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
    // A file cut short anywhere (a crash while writing without the atomic rename) is refused.
    for (qsizetype cut = 0; cut < good.size(); ++cut)
        EXPECT_FALSE(parseRecovery(good.left(cut))) << "cut at " << cut;
}

TEST(RecoveryWriter, KeepsTheNewestAndRemovesOnRequest) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cache/pictavo/recovery.pictavo"));
    {
        RecoveryWriter writer(path);
        // Fifty quick updates: after flush only the last one, "49", may be on disk.
        for (int i = 0; i < 50; ++i)
            writer.update({QByteArray::number(i), QByteArrayLiteral("s")});
        writer.flush();
        const auto stored = readRecoveryFile(path);
        ASSERT_TRUE(stored) << "the missing folders are made";
        EXPECT_EQ(stored->DisplayData, "49");

        writer.update({QByteArrayLiteral("last"), QByteArrayLiteral("s")});
        // The update queued just before remove must not recreate the file once it is deleted.
        writer.remove();
        EXPECT_FALSE(QFile::exists(path)) << "a queued update must not bring the file back";
        // After remove, updates work again; this one is still pending when the destructor runs.
        writer.update({QByteArrayLiteral("after"), QByteArrayLiteral("s")});
    } // the destructor finishes the queued update
    const auto stored = readRecoveryFile(path);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->DisplayData, "after");
}

QImage solid(QRgb colour) {
    QImage image(8, 8, kPremultiplied);
    image.fill(colour);
    return image;
}

// The red level of a stored picture (opaque pictures are stored as JPEG: near, not exact).
int redOf(const QByteArray& bytes) {
    // The pictures are solid, so the top-left pixel gives the red level of the whole picture.
    return qRed(decodeImageBytes(bytes).convertToFormat(QImage::Format_ARGB32).pixel(0, 0));
}

TEST(RecoveryFromHistory, CurrentStateCarriesTheSourceItBorrows) {
    TImageHistory history;
    QByteArray display, source;
    // An empty history has no current state to report.
    EXPECT_FALSE(history.CurrentEncoded(display, source));

    const QImage photo = solid(0xFF102030);
    history.Save(photo, photo);             // stores its source
    history.Save(solid(0xFFF0E0D0), photo); // an effect change borrows it
    ASSERT_TRUE(history.CurrentEncoded(display, source));
    EXPECT_NEAR(redOf(display), 0xF0, 3);
    EXPECT_NEAR(redOf(source), 0x10, 3);

    QImage shownDisplay, shownSource;
    ASSERT_TRUE(history.Undo(shownDisplay, shownSource));
    ASSERT_TRUE(history.CurrentEncoded(display, source));
    // After the undo the cursor is on the loaded photo; the bytes must decode to exactly what Undo
    // handed back.
    EXPECT_EQ(decodeImageBytes(display), shownDisplay) << "follows the cursor, not the newest state";
    EXPECT_EQ(decodeImageBytes(source), shownSource);
}

} // namespace
} // namespace pictavo
