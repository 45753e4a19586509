// The fuzz targets' inputs replayed through the normal build: the committed seeds and every input
// a fuzzer once failed on (tests/fuzz/regressions/<target>/), each through the same check the
// fuzz target runs. Under scripts/test --sanitize address this also catches memory errors.
#include "fuzz/fuzz_checks.h"
#include "io/brush_archive.h"
#include "io/image_io.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace pictavo {
namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList filesIn(const QString& folder) {
    QStringList paths;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name))
        paths << folder + QLatin1Char('/') + name;
    return paths;
}

// Qt's image plugins need an application, as in the program.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "test_io";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QGuiApplication(argc, argv);
}

TEST(FuzzRegressions, EveryCommittedInputPassesItsTargetsCheck) {
    ensureApplication();
    int seeds = 0;
    for (const auto& target : fuzz::kTargets) {
        const QString root = QStringLiteral(PICTAVO_FUZZ_DIR);
        const QStringList paths =
            filesIn(root + QStringLiteral("/corpus/") + QLatin1String(target.name)) +
            filesIn(root + QStringLiteral("/regressions/") + QLatin1String(target.name));
        for (const QString& path : paths) {
            SCOPED_TRACE(path.toStdString());
            const QByteArray bytes = readFile(path);
            ASSERT_FALSE(bytes.isEmpty());
            EXPECT_EQ(target.check(bytes).toStdString(), "");
        }
        if (QLatin1String(target.name) != QLatin1String("stamps")) seeds += int(paths.size());
    }
    EXPECT_GT(seeds, 20); // the folders were found
}

// A PNG chunk whose length runs past the end of the file makes the PNG library allocate that length
// before it notices: a 300-byte file cost 1.2 GB and seconds. Such files are refused unread.
TEST(FuzzRegressions, PngWithAChunkPastTheEndIsRefusedUnread) {
    ensureApplication();
    const QByteArray bad =
        readFile(QStringLiteral(PICTAVO_FUZZ_DIR "/regressions/picture/png-text-chunk-runs-past-end.png"));
    ASSERT_FALSE(bad.isEmpty());
    const QByteArray good = encodePng(QImage(4, 3, QImage::Format_RGB32), 3);
    ASSERT_FALSE(good.isEmpty());
    QByteArray afterEnd = good + QByteArray("\x7F\xFF\xFF\xFFtEXt", 8); // ignored: after IEND
    QByteArray shortIdat = good;
    shortIdat.chop(12 + 1); // IEND and one byte of the IDAT's CRC gone

    const struct {
        const char* name;
        QByteArray bytes;
        bool runsPast;
    } cases[] = {
        {"found by the fuzzer", bad, true},
        {"whole PNG", good, false},
        {"garbage after IEND", afterEnd, false},
        {"IDAT cut short", shortIdat, true},
        {"not a PNG", QByteArray("GIF89a\0\0\0\0\0\0\0\0\0\0\0\0", 18), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray copy = c.bytes;
        QBuffer device(&copy);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        EXPECT_EQ(pngChunkRunsPastEnd(device), c.runsPast);
        EXPECT_EQ(device.pos(), 0);
    }
    EXPECT_TRUE(decodeImageBytes(bad).isNull());
    EXPECT_TRUE(decodeBrushPicture(bad).isNull());
    EXPECT_FALSE(decodeImageBytes(afterEnd).isNull());
}

} // namespace
} // namespace pictavo
