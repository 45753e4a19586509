/*
 * Tests the brush and built-in picture repository: composing brush sheets from PNG files and ZIP
 * archives, reading cells back out of a sheet, installing sheets, building the watercolour
 * luminance grid, decoding built-in pictures on first read, and the contents and export of the
 * built-in pictures. The fixtures are made in code: helpers encode PNGs into memory, write
 * archives with libzip, and patch archive bytes by hand to damage data or forge declared sizes.
 * BrushLoading gives each test a fresh temporary folder and a repository whose sheet holds a known
 * fill, so a test can tell whether a load installed anything. FirstUse counts decodes through a
 * substitute decoder, while BuiltIn builds one real repository for its whole suite and only reads
 * from it.
 */
#include "core/pixel.h"
#include "engine/repository.h"
#include "io/brush_archive.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <thread>

namespace pictavo {
namespace {

// ---- fixtures made in code ----

QByteArray pngBytes(const QImage& image) {
    // The PNG is encoded into this array through a QBuffer, so fixtures never touch the disk until
    // a test writes them out on purpose.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage solid(int w, int h, QRgb color) {
    // ARGB32 is a 32-bit format, so pixel() below can read its words directly.
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

struct Entry {
    QString name;
    QByteArray data;
};

// Writes a ZIP archive with libzip: deflated entries, or stored ones when `store` is set.
void writeZip(const QString& path, const std::vector<Entry>& entries, bool store = false) {
    int code = 0;
    // ZIP_TRUNCATE lets a test rebuild an archive at the same path, as
    // ArchiveWithTooManyEntriesIsSkippedWhole does with a second archive.
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    // ASSERT in a void helper only returns from the helper, so the calling test goes on running
    // after a failure here.
    ASSERT_NE(archive, nullptr) << code;
    for (const Entry& e : entries) {
        // A freep of 0 means libzip neither copies nor frees the bytes; it reads them when
        // zip_close writes the archive, so the caller's entries must stay alive until then.
        zip_source_t* source = zip_source_buffer(archive, e.data.constData(), zip_uint64_t(e.data.size()), 0);
        ASSERT_NE(source, nullptr);
        const zip_int64_t index =
            zip_file_add(archive, e.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0);
        // The method is set per entry after adding it; stored entries keep the raw bytes, which is
        // what lets damageFirstEntry break a CRC without breaking a deflate stream.
        ASSERT_EQ(
            zip_set_file_compression(archive, zip_uint64_t(index), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0),
            0);
    }
    // zip_close is where the file is actually written; a nonzero result means the archive on disk
    // is incomplete.
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// Reads an n-byte little-endian unsigned number at `at`, walking from the highest byte down; for
// example bytes 0x34 0x12 with n = 2 give 0x1234.
quint32 le(const QByteArray& bytes, qsizetype at, int n) {
    quint32 v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | quint8(bytes[at + i]);
    return v;
}

// Flips one byte in the middle of the first entry's data.
void damageFirstEntry(QByteArray& zip) {
    // Per the ZIP format, a local header is 30 fixed bytes followed by the file name (length at
    // offset 26) and the extra field (length at offset 28); the entry's data starts right after
    // them. libzip writes the first entry's local header at offset 0.
    const qsizetype data = 30 + le(zip, 26, 2) + le(zip, 28, 2);
    // Offset 18 of the local header holds the compressed size, so the byte flipped below lies
    // inside the entry's data.
    const quint32 compressed = le(zip, 18, 4);
    // More than 8 bytes keeps the middle byte well inside the data, away from a short deflate
    // stream's edges.
    ASSERT_GT(compressed, 8u);
    // XOR with a nonzero constant always changes the byte; for a stored entry this breaks the CRC,
    // and for a deflated one it corrupts the stream or its CRC.
    zip[data + compressed / 2] = char(zip[data + compressed / 2] ^ 0x5a);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // a failed open yields an empty array.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A short write would leave a truncated fixture that quietly changes what the test checks.
    ASSERT_EQ(f.write(bytes), bytes.size());
}

void putLe32(QByteArray& bytes, qsizetype at, quint32 v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((v >> (8 * i)) & 0xff);
}

// Rewrites the uncompressed size that the local and central headers declare for every entry.
void forgeDeclaredSize(QByteArray& zip, quint32 size) {
    int patched = 0;
    // Scans every offset for header signatures; the bound of 46, the fixed size of a central
    // directory header, keeps both patch positions inside the array.
    for (qsizetype at = 0; at + 46 <= zip.size(); ++at) {
        if (zip.mid(at, 4) == QByteArray("PK\x03\x04", 4)) {
            // The local file header keeps the uncompressed size at offset 22.
            putLe32(zip, at + 22, size);
            ++patched;
        } else if (zip.mid(at, 4) == QByteArray("PK\x01\x02", 4)) {
            // The central directory header keeps the uncompressed size at offset 24; both copies
            // are patched so the reader sees one consistent forged size.
            putLe32(zip, at + 24, size);
            ++patched;
        }
    }
    // With a single entry this asks for at least one local and one central header, so a forgery
    // that missed either shows up here.
    ASSERT_GE(patched, 2);
}

TAlphaColor pixel(const QImage& image, int x, int y) {
    // Reads the raw 32-bit word, so the image must have a 32-bit format; tests compare that word
    // straight against packed colour constants.
    return reinterpret_cast<const TAlphaColor*>(image.constScanLine(y))[x];
}

class BrushLoading : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // A full-width sheet of one row with a known fill; brushesUntouched() checks for exactly
        // this to prove a failed or empty load installed nothing.
        repo.Brushes = solid(2048, 256, 0xff123456);
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    QString pngFile(const QString& name, const QImage& image) { return file(name, pngBytes(image)); }
    QString file(const QString& name, const QByteArray& bytes) {
        writeFile(path(name), bytes);
        return path(name);
    }
    // The sheet was left as SetUp made it.
    bool brushesUntouched() const {
        // Checking one pixel as well as the size tells an untouched sheet from a newly composed
        // one-row sheet of the same size.
        return repo.Brushes->size() == QSize(2048, 256) && pixel(repo.Brushes, 5, 5) == 0xff123456;
    }

    QTemporaryDir dir;
    Repository repo;
};

// ---- composing a sheet ----

TEST_F(BrushLoading, NineBrushesFillOneRowAndTheLeftCellOfTheNext) {
    QStringList files;
    for (int i = 0; i < 9; ++i)
        files << pngFile(QStringLiteral("b%1.png").arg(i), solid(64, 64, qRgba(i * 20, 10, 200, 255)));
    ASSERT_EQ(repo.LoadBrushesToRepository(files), 9);
    // Cells are 256 pixels square, 8 to a row in 2048 pixels, so nine brushes need two rows: 512
    // high.
    ASSERT_EQ(repo.Brushes->size(), QSize(2048, 512));
    for (int i = 0; i < 9; ++i) {
        // Brush i sits in column i % 8 and row i / 8; for example brush 8 is centred at (128,
        // 384).
        const int cx = (i % 8) * 256 + 128, cy = (i / 8) * 256 + 128;
        EXPECT_EQ(redOf(pixel(repo.Brushes, cx, cy)), i * 20) << "cell " << i << " holds picture " << i;
    }
    // Sampling every 17th pixel covers the seven empty cells of the second row without reading all
    // of them.
    for (int cell = 9; cell < 16; ++cell)
        for (int y = 256; y < 512; y += 17)
            for (int x = (cell % 8) * 256; x < (cell % 8 + 1) * 256; x += 17)
                ASSERT_EQ(pixel(repo.Brushes, x, y), 0u) << "cell " << cell << " stays transparent";
}

TEST_F(BrushLoading, WidePictureIsEnlargedAndCentredVertically) {
    // A 100 x 50 picture is scaled up to fit the 256 cell, giving 256 x 128, and centred with (256
    // - 128) / 2 = 64 rows above, so it fills rows 64 to 191.
    ASSERT_EQ(repo.LoadBrushesToRepository({pngFile("wide.png", solid(100, 50, 0xff00ff00))}), 1);
    ASSERT_EQ(repo.Brushes->size(), QSize(2048, 256));
    for (int x : {0, 1, 128, 254, 255}) {
        EXPECT_EQ(alphaOf(pixel(repo.Brushes, x, 63)), 0) << x;
        EXPECT_EQ(pixel(repo.Brushes, x, 64), 0xff00ff00u) << x;
        EXPECT_EQ(pixel(repo.Brushes, x, 191), 0xff00ff00u) << x;
        EXPECT_EQ(alphaOf(pixel(repo.Brushes, x, 192)), 0) << x;
    }
    // Column 256 is the first column of cell 1, which must stay empty with only one brush loaded.
    EXPECT_EQ(alphaOf(pixel(repo.Brushes, 256, 128)), 0) << "nothing spills into the next cell";
}

TEST_F(BrushLoading, TallPictureIsReducedAndCentredHorizontally) {
    ASSERT_EQ(repo.LoadBrushesToRepository({pngFile("tall.png", solid(400, 1600, 0xffff0000))}), 1);
    // Scale 0.16: 64 x 256, columns 96 .. 159.
    EXPECT_EQ(alphaOf(pixel(repo.Brushes, 95, 128)), 0);
    EXPECT_EQ(pixel(repo.Brushes, 96, 0), 0xffff0000u);
    EXPECT_EQ(pixel(repo.Brushes, 159, 255), 0xffff0000u);
    EXPECT_EQ(alphaOf(pixel(repo.Brushes, 160, 128)), 0);
}

TEST_F(BrushLoading, ZipContributesItsPngEntriesWhateverTheCaseOfTheExtension) {
    // The text entry is skipped for its extension, and the upper-case .PNG is still taken, so the
    // load counts only one brush.
    writeZip(path("set.zip"),
             {{"BRUSH.PNG", pngBytes(solid(32, 32, 0xff0000ff))}, {"readme.txt", "not a picture"}});
    EXPECT_EQ(repo.LoadBrushesToRepository({path("set.zip")}), 1);
    EXPECT_EQ(repo.Brushes->size(), QSize(2048, 256));
    EXPECT_EQ(pixel(repo.Brushes, 128, 128), 0xff0000ffu);
}

TEST_F(BrushLoading, FilesAndArchivesKeepTheirOrder) {
    // An entry in a subfolder and a mixed-case extension are both taken, in the archive's own
    // order.
    writeZip(path("two.zip"), {{"a/one.png", pngBytes(solid(8, 8, 0xff000001))},
                               {"two.Png", pngBytes(solid(8, 8, 0xff000002))}});
    const QStringList files = {pngFile("zero.png", solid(8, 8, 0xff000000)), path("two.zip"),
                               pngFile("three.PNG", solid(8, 8, 0xff000003)), path("ignored.bmp")};
    // The .bmp file holds valid PNG bytes, so it is left out for its extension alone, not for its
    // content.
    writeFile(path("ignored.bmp"), pngBytes(solid(8, 8, 0xff000009)));
    // Brush i is given blue value i, so the blue check below proves the order zero.png, the two
    // archive entries, three.PNG.
    ASSERT_EQ(repo.LoadBrushesToRepository(files), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(blueOf(pixel(repo.Brushes, i * 256 + 128, 128)), i);
}

TEST_F(BrushLoading, UndecodablePicturesAreSkipped) {
    const QByteArray good = pngBytes(solid(16, 16, 0xffffffff));
    // A half PNG, text named .png and an empty entry are all inside one archive, so skipping
    // happens per entry and not per archive.
    writeZip(path("mixed.zip"),
             {{"half.png", good.left(good.size() / 2)}, {"text.png", "hello"}, {"empty.png", ""}});
    // A missing plain file is skipped and counted as nothing, unlike a missing archive, which
    // fails the whole load with -1.
    const QStringList files = {file("garbage.png", "not a png at all"), path("missing.png"),
                               path("mixed.zip"),
                               pngFile("toowide.png", solid(kMaxBrushSide + 1, 1, 0xffffffff)),
                               pngFile("tootall.png", solid(1, kMaxBrushSide + 1, 0xffffffff))};
    // A load that yields no brush returns 0 and leaves the current sheet as it was.
    EXPECT_EQ(repo.LoadBrushesToRepository(files), 0);
    EXPECT_TRUE(brushesUntouched()) << "nothing loaded, nothing installed";
    // The same set plus one good picture gives exactly that one brush.
    EXPECT_EQ(
        repo.LoadBrushesToRepository(QStringList(files) << pngFile("good.png", solid(16, 16, 0xffffffff))),
        1);
    // A side exactly at kMaxBrushSide passes; one more in either direction is rejected above.
    EXPECT_EQ(repo.LoadBrushesToRepository({pngFile("edge.png", solid(kMaxBrushSide, 1, 0xffffffff))}), 1)
        << "the limit itself is accepted";
}

// Entries that are unsafe or corrupt never reach the decoder.
TEST_F(BrushLoading, ArchiveHandsOnOnlyIntactEntriesWithinTheLimits) {
    const QByteArray good = pngBytes(solid(16, 16, 0xffffffff));
    // All zeros deflate to very little, so only the declared uncompressed size, one byte over
    // kMaxBrushEntryBytes, can cause the rejection.
    const QByteArray zeros(qsizetype(kMaxBrushEntryBytes + 1), '\0');
    // Writes the archive, then if a damage step is given, rewrites the file with the patched
    // bytes.
    auto build = [&](const QString& name, const std::vector<Entry>& entries, bool store,
                     const std::function<void(QByteArray&)>& damage) {
        writeZip(path(name), entries, store);
        if (damage) {
            QByteArray bytes = readFile(path(name));
            damage(bytes);
            writeFile(path(name), bytes);
        }
        return path(name);
    };
    struct Case {
        QString file;
        int visits;
    };
    // Each case gives the number of times the good PNG should reach the visitor; only the intact
    // archive delivers it.
    const Case cases[] = {
        {build("intact.zip", {{"x.png", good}}, false, {}), 1},
        {build("stored-bad-crc.zip", {{"x.png", good}}, true, damageFirstEntry), 0},
        {build("deflate-damaged.zip", {{"x.png", good}}, false, damageFirstEntry), 0},
        {build("declared-huge.zip", {{"x.png", zeros}}, false, {}), 0},
        {build("inflates-past-declared.zip", {{"x.png", zeros}}, false,
               [](QByteArray& z) { forgeDeclaredSize(z, 1000); }),
         0},
        {build("shorter-than-declared.zip", {{"x.png", good}}, false,
               [&](QByteArray& z) { forgeDeclaredSize(z, quint32(good.size() * 2)); }),
         0},
    };
    for (const Case& c : cases) {
        int visits = 0;
        QString error;
        // forEachPngEntry is expected to succeed on every one of these archives: bad entries are
        // skipped, not reported as a failure of the archive.
        EXPECT_TRUE(forEachPngEntry(
            c.file,
            [&](const QByteArray& bytes) {
                ++visits;
                // Whatever is handed on must be the exact original bytes, so a damaged entry
                // cannot slip through half-decoded.
                EXPECT_EQ(bytes, good);
            },
            &error))
            << c.file.toStdString();
        EXPECT_EQ(visits, c.visits) << QFileInfo(c.file).fileName().toStdString();
    }
}

TEST_F(BrushLoading, EncryptedEntryIsSkipped) {
    const QByteArray good = pngBytes(solid(16, 16, 0xffffffff));
    int code = 0;
    zip_t* archive =
        zip_open(QFile::encodeName(path("secret.zip")).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    zip_source_t* source = zip_source_buffer(archive, good.constData(), zip_uint64_t(good.size()), 0);
    const zip_int64_t index = zip_file_add(archive, "secret.png", source, 0);
    ASSERT_GE(index, 0);
    // Traditional PKWARE encryption with a password; the repository has no password to offer, so
    // the entry must be skipped.
    ASSERT_EQ(zip_file_set_encryption(archive, zip_uint64_t(index), ZIP_EM_TRAD_PKWARE, "password"), 0)
        << zip_strerror(archive);
    ASSERT_EQ(zip_close(archive), 0);
    // An encrypted entry gives 0 brushes, not -1: the archive itself opens.
    EXPECT_EQ(repo.LoadBrushesToRepository({path("secret.zip")}), 0);
}

TEST_F(BrushLoading, ArchiveWithTooManyEntriesIsSkippedWhole) {
    // kMaxArchiveEntries - 1 text entries plus one PNG give exactly kMaxArchiveEntries entries,
    // the largest count still read.
    std::vector<Entry> entries(std::size_t(kMaxArchiveEntries - 1), Entry{"", "text"});
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].name = QStringLiteral("%1.txt").arg(i);
    entries.push_back({"brush.png", pngBytes(solid(4, 4, 0xffffffff))});
    writeZip(path("enough.zip"), entries);
    EXPECT_EQ(repo.LoadBrushesToRepository({path("enough.zip")}), 1) << "4096 entries are still read";
    entries.push_back({"one-more.txt", "text"});
    writeZip(path("many.zip"), entries);
    // One entry more and the whole archive is skipped, including the PNG it holds.
    EXPECT_EQ(repo.LoadBrushesToRepository({path("many.zip")}), 0);
}

TEST_F(BrushLoading, ComposedSheetIsCapped) {
    const QByteArray tiny = pngBytes(solid(1, 1, 0xffffffff));
    std::vector<Entry> entries;
    // One PNG more than the cap, to show the surplus is dropped rather than growing the sheet.
    for (int i = 0; i <= kMaxComposedBrushes; ++i)
        entries.push_back({QStringLiteral("%1.png").arg(i), tiny});
    writeZip(path("lots.zip"), entries);
    EXPECT_EQ(repo.LoadBrushesToRepository({path("lots.zip")}), kMaxComposedBrushes);
    // With 8 cells a row the capped sheet is kMaxComposedBrushes / 8 rows of 256 pixels.
    EXPECT_EQ(repo.Brushes->size(), QSize(2048, kMaxComposedBrushes / 8 * 256));
}

TEST_F(BrushLoading, ArchiveThatCannotBeOpenedInstallsNothing) {
    writeFile(path("broken.zip"), "this is not an archive");
    // A file that is not an archive and a path that does not exist both fail the same way.
    for (const QString& bad : {path("broken.zip"), path("absent.zip")}) {
        QString error;
        // The good PNG before the bad archive is not installed on its own: the load fails whole
        // with -1 and an error message.
        EXPECT_EQ(repo.LoadBrushesToRepository({pngFile("fine.png", solid(8, 8, 0xffffffff)), bad}, &error),
                  -1)
            << bad.toStdString();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(brushesUntouched());
    }
}

TEST_F(BrushLoading, NothingToLoadReturnsZero) {
    EXPECT_EQ(repo.LoadBrushesToRepository({}), 0);
    // A .jpg extension is not loaded even though the content is a valid PNG, so the result is 0.
    EXPECT_EQ(repo.LoadBrushesToRepository({pngFile("brush.jpg", solid(8, 8, 0xffffffff))}), 0);
    EXPECT_TRUE(brushesUntouched());
}

// ---- reading a sheet ----

TEST(ReadBrushCells, FivePointTestKeepsVisibleCellsInOrder) {
    QImage sheet = makeSurface(2048, 256);
    auto put = [&](int cell, int y, int alpha) {
        // Writes one pixel in the middle column (x = 128) of the given cell, with alpha and red
        // equal.
        reinterpret_cast<TAlphaColor*>(sheet.scanLine(y))[cell * 256 + 128] = makeColor(alpha, alpha, 0, 0);
    };
    // Probes are taken at rows 64, 96, 128, 160 and 192 of column 128; alpha 11 at the last one is
    // enough.
    put(0, 192, 11); // visible at the last probe only
    for (int y : {64, 96, 128, 160, 192})
        put(1, y, 10); // alpha 10 is not enough
    put(2, 100, 255);  // between the probes
    put(3, 64, 255);
    put(5, 128, 200);
    const std::vector<QImage> cells = readBrushCells(sheet, true);
    // Cells 0, 3 and 5 pass; cell 1 is too faint, cell 2's pixel lies between probes, and cells 4,
    // 6 and 7 are empty.
    ASSERT_EQ(cells.size(), 3u);
    // The cells come back in sheet order and keep their pixels in place inside the 256 x 256 cell.
    EXPECT_EQ(alphaOf(pixel(cells[0], 128, 192)), 11);
    EXPECT_EQ(alphaOf(pixel(cells[1], 128, 64)), 255);
    EXPECT_EQ(alphaOf(pixel(cells[2], 128, 128)), 200);
    for (const QImage& c : cells)
        EXPECT_EQ(c.size(), QSize(256, 256));
}

TEST(ReadBrushCells, StopsAtTheFirstCellOutsideTheSheet) {
    // 1000 wide: cells 0 .. 2 fit, cell 3 does not; the second row is never reached.
    QImage sheet(1000, 512, kPremultiplied);
    sheet.fill(0xffffffff);
    // 1000 / 256 leaves room for three full cells (up to x = 768); cell 3 would reach x = 1023, so
    // reading stops there even though every pixel is opaque.
    EXPECT_EQ(readBrushCells(sheet, true).size(), 3u);
}

TEST(ReadBrushCells, WithoutTheTestReadsExactlyTheCount) {
    QImage sheet = makeSurface(2048, 256);
    // Without the visibility test the count is taken as given, even past the sheet's 8 cells.
    const std::vector<QImage> cells = readBrushCells(sheet, false, 10);
    ASSERT_EQ(cells.size(), 10u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(cells[i].size(), QSize(256, 256)) << i;
    // Cells beyond the sheet come back as null images rather than being dropped, so the list still
    // has the requested length.
    EXPECT_TRUE(cells[8].isNull());
    EXPECT_TRUE(cells[9].isNull());
    EXPECT_TRUE(readBrushCells(sheet, false, 0).empty());
}

// ---- the current brush sheet ----

TEST(UseBrushSheet, InstallsTheSheetUnlessACustomSheetIsOn) {
    Repository r;
    const QImage sheet = solid(2048, 512, 0xff000002);
    const QImage other = solid(2048, 256, 0xff000009);
    // A sheet with a different fill and size from `sheet`, so cacheKey comparisons tell the two
    // apart.
    r.Brushes = other;
    r.GlobalBrushCount = 7;
    r.useBrushSheet(sheet);
    // Equal cache keys show the installed sheet shares the given picture rather than holding a
    // fresh one.
    EXPECT_EQ(r.Brushes->cacheKey(), sheet.cacheKey());
    EXPECT_EQ(r.GlobalBrushCount, 7) << "a negative count leaves the count alone";
    r.useBrushSheet(other, 40);
    EXPECT_EQ(r.Brushes->cacheKey(), other.cacheKey());
    EXPECT_EQ(r.GlobalBrushCount, 40);

    // While custom brushes are on, useBrushSheet changes neither the sheet nor the count.
    r.CustomBrushesOn = true;
    r.useBrushSheet(sheet, 12);
    EXPECT_EQ(r.Brushes->cacheKey(), other.cacheKey()) << "keeps the custom sheet";
    EXPECT_EQ(r.GlobalBrushCount, 40);
}

// ---- luminance grid ----

TEST(LoadTextures, GridHoldsRoundedLuminanceByRowAndColumn) {
    Repository r;
    QImage t(3, 2, QImage::Format_ARGB32);
    t.setPixel(0, 0, qRgb(10, 20, 30));    // 18.15
    t.setPixel(1, 0, qRgb(255, 255, 255)); // 255
    t.setPixel(2, 0, qRgb(0, 0, 0));
    t.setPixel(0, 1, qRgb(200, 0, 0)); // 59.8
    t.setPixel(1, 1, qRgb(0, 200, 0)); // 117.4
    t.setPixel(2, 1, qRgb(0, 0, 200)); // 22.8
    r.WatercolorTexture = t;
    r.LoadTextures();
    // Rows of the grid follow image rows and columns follow image columns, each value the rounded
    // luminance.
    EXPECT_EQ(r.WatercolorTexturePixels.get(), (T2DIntArray{{18, 255, 0}, {60, 117, 23}}));
    r.WatercolorTexture = QImage();
    r.LoadTextures();
    // An empty texture gives an empty grid rather than keeping the old one.
    EXPECT_TRUE(r.WatercolorTexturePixels->empty());
}

// ---- decoding on first use ----

// Stands in for the resources' decoder: counts decodes by file name and gives a 4 x 3 picture
// that names its file in its text "file".
class FirstUse : public ::testing::Test {
protected:
    // Rounded, this fill gives 29 in the luminance grid.
    static constexpr TAlphaColor kFill = 0xff102030; // luminance 29.04

    BuiltInDecoder decoder(std::chrono::milliseconds delay = {}) {
        // Captures this, so each Repository built from the decoder must not outlive the fixture;
        // every repository here is local to its test.
        return [this, delay](const QString& file) {
            {
                // The decoder may run on several threads at once, so the counts map is only
                // touched under the mutex.
                std::lock_guard<std::mutex> lock(mutex_);
                ++counts_[file];
            }
            // The optional delay holds a decode open so that threads asking at once really
            // overlap.
            std::this_thread::sleep_for(delay);
            QImage image = makeSurface(4, 3);
            image.fill(kFill);
            // The text "file" lets a test see which file any picture was decoded from without a
            // real resource.
            image.setText(QStringLiteral("file"), file);
            return image;
        };
    }
    std::map<QString, int> counts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy taken under the lock, so callers can compare it without racing a running
        // decode.
        return counts_;
    }

private:
    mutable std::mutex mutex_;
    std::map<QString, int> counts_;
};

TEST_F(FirstUse, APictureIsDecodedWhenFirstReadAndNeverBefore) {
    // builtInFrom only records what to decode; counts() confirms that nothing is read yet.
    Repository r = Repository::builtInFrom(decoder());
    Repository copy = r;
    copy.useBrushSheet(copy.PastelBrushes); // what the runner does before the oil pastel
    EXPECT_TRUE(counts().empty()) << "building, copying and installing a sheet decode nothing";

    // The first read of a field decodes its file, once.
    EXPECT_EQ(r.PencilTexture->text("file"), "pencil-texture.png");
    // The copy was made before this decode, yet it sees the same picture: copies share one decode.
    EXPECT_EQ(copy.PencilTexture->cacheKey(), r.PencilTexture->cacheKey()) << "a copy shares the picture";
    EXPECT_EQ(copy.Brushes->text("file"), "pastel-brushes.png");
    EXPECT_EQ(r.Brushes->text("file"), "default-brushes.png") << "the original keeps its sheet";
    EXPECT_EQ(r.Frame->text("file"), "frame-2.png");
    EXPECT_EQ(counts(), (std::map<QString, int>{{"default-brushes.png", 1},
                                                {"frame-2.png", 1},
                                                {"pastel-brushes.png", 1},
                                                {"pencil-texture.png", 1}}));

    // A picture a test installs is its own: it is read as installed, and decodes nothing.
    const QImage mine = solid(5, 5, 0xff00ff00);
    // Assigning a picture replaces the lazy one in this repository only; the copy keeps the
    // built-in photo.
    r.DefaultImage = mine;
    EXPECT_EQ(r.DefaultImage->cacheKey(), mine.cacheKey());
    EXPECT_EQ(counts().count("default-photo.jpg"), 0u);
    EXPECT_EQ(copy.DefaultImage->text("file"), "default-photo.jpg")
        << "the copy still has the built-in photo";
}

TEST_F(FirstUse, ThreadsAskingAtOnceDecodeOnceAndShareThePicture) {
    constexpr int kThreads = 8;
    const Repository r = Repository::builtInFrom(decoder(std::chrono::milliseconds(30)));
    // The latch releases all threads together after each has made its copy, so their first reads
    // race.
    std::latch start(kThreads);
    std::vector<qint64> keys(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Copying does not decode, so all eight copies still share the one undecoded picture.
            const Repository mine = r; // each thread reads its own copy, as the warm-up does
            start.arrive_and_wait();
            // Brushes starts as the default sheet: both fields are one picture.
            keys[std::size_t(i)] = (i % 2 ? mine.Brushes : mine.DefaultBrushes)->cacheKey();
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counts(), (std::map<QString, int>{{"default-brushes.png", 1}}));
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(keys[std::size_t(i)], keys[0]) << "thread " << i;
}

TEST_F(FirstUse, GridIsBuiltFromTheTextureWhenFirstRead) {
    Repository r = Repository::builtInFrom(decoder());
    const Repository before = r;
    EXPECT_TRUE(counts().empty());
    // The decoder gives 4 x 3 pictures, so the grid is 3 rows of 4 values, each 29.
    EXPECT_EQ(r.WatercolorTexturePixels.get(), T2DIntArray(3, std::vector<int>(4, 29)));
    // Reading the grid first has already decoded the texture; this read decodes nothing more, as
    // the count below shows.
    EXPECT_EQ(r.WatercolorTexture->text("file"), "watercolor-texture.png");
    EXPECT_EQ(counts(), (std::map<QString, int>{{"watercolor-texture.png", 1}}));

    // Another texture: the grid follows it after LoadTextures, and copies keep theirs.
    r.WatercolorTexture = solid(2, 1, 0xffffffff);
    r.LoadTextures();
    EXPECT_EQ(r.WatercolorTexturePixels.get(), (T2DIntArray{{255, 255}}));
    // before was copied ahead of the first read, yet keeps the built-in grid without a second
    // decode.
    EXPECT_EQ(before.WatercolorTexturePixels->size(), 3u);
    EXPECT_EQ(counts(), (std::map<QString, int>{{"watercolor-texture.png", 1}}));
}

TEST_F(FirstUse, DecodeAllDecodesEveryPictureOnceUnlessStopped) {
    const Repository r = Repository::builtInFrom(decoder());
    const std::atomic<bool> stop{true};
    // With the stop flag already set, decodeAll returns without decoding anything.
    r.decodeAll(&stop);
    EXPECT_TRUE(counts().empty());
    r.decodeAll();
    // The second call finds everything decoded, so each file's count stays at one.
    r.decodeAll();
    const std::map<QString, int> decoded = counts();
    // One decode per built-in file, 19 files in all.
    EXPECT_EQ(decoded.size(), 19u) << "7 pictures, 6 frames, 6 textures";
    for (const auto& [file, n] : decoded)
        EXPECT_EQ(n, 1) << file.toStdString();
    EXPECT_TRUE(r.WatercolorTexturePixels.ready());
    for (const NamedImage& t : r.TextureList)
        EXPECT_TRUE(t.image.ready()) << t.name.toStdString();
}

// ---- the built-in pictures ----

class BuiltIn : public ::testing::Test {
protected:
    // One real repository is built for the whole suite and shared by every BuiltIn test, which
    // only read from it.
    static void SetUpTestSuite() { repo = new Repository(Repository::builtIn()); }
    static void TearDownTestSuite() { delete repo; }
    static Repository* repo;
};
Repository* BuiltIn::repo = nullptr;

TEST_F(BuiltIn, PicturesHaveTheirSizes) {
    struct Case {
        const char* name;
        const QImage& image;
        QSize size;
    };
    const Case cases[] = {{"DefaultImage", repo->DefaultImage, {960, 1440}},
                          {"PencilTexture", repo->PencilTexture, {512, 166}},
                          {"WatercolorTexture", repo->WatercolorTexture, {1024, 1024}},
                          {"DefaultBrushes", repo->DefaultBrushes, {2048, 1536}},
                          {"PastelBrushes", repo->PastelBrushes, {2048, 512}},
                          {"WatercolorBrushes", repo->WatercolorBrushes, {2048, 768}},
                          {"TemplateMatchingBrushes", repo->TemplateMatchingBrushes, {1250, 2000}},
                          {"Frame", repo->Frame, {2244, 2424}},
                          {"Brushes", repo->Brushes, {2048, 1536}}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.image.size(), c.size) << c.name;
        // Every built-in picture is premultiplied, the format pixel() and the effects read.
        EXPECT_EQ(c.image.format(), kPremultiplied) << c.name;
    }
    EXPECT_EQ(repo->GlobalBrushCount, 40);
    EXPECT_FALSE(repo->CustomBrushesOn);
    // The grid matches the 1024 x 1024 watercolour texture: 1024 rows of 1024 values.
    ASSERT_EQ(repo->WatercolorTexturePixels->size(), 1024u);
    EXPECT_EQ(repo->WatercolorTexturePixels.get()[0].size(), 1024u);
}

TEST_F(BuiltIn, ListsHoldTheirItemsInOrder) {
    const std::vector<std::pair<QString, QSize>> frames = {
        {"Frame1", {2225, 2196}}, {"Frame2", {2244, 2424}},  {"Frame3", {1122, 1212}},
        {"Frame 4", {816, 1456}}, {"Frame 5", {2260, 3000}}, {"Frame 6", {1100, 1100}}};
    ASSERT_EQ(repo->FrameList.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(repo->FrameList[i].name, frames[i].first);
        EXPECT_EQ(repo->FrameList[i].image->size(), frames[i].second) << frames[i].first.toStdString();
    }
    // Equal cache keys show Frame is the second list entry itself, not a copy of its pixels.
    EXPECT_EQ(repo->Frame->cacheKey(), repo->FrameList[1].image->cacheKey()) << "the frame starts as Frame2";
    const QStringList textures = {"Canvas", "Paper", "Impasto", "watercolor", "cardboard", "fabric"};
    ASSERT_EQ(repo->TextureList.size(), std::size_t(textures.size()));
    for (int i = 0; i < textures.size(); ++i) {
        EXPECT_EQ(repo->TextureList[i].name, textures[i]);
        EXPECT_EQ(repo->TextureList[i].image->size(), QSize(1024, 1024)) << textures[i].toStdString();
    }
}

TEST_F(BuiltIn, EveryUsedBrushCellPassesTheVisibilityTest) {
    struct Case {
        const char* name;
        const QImage& sheet;
        int used;
    };
    for (const Case& c :
         {Case{"DefaultBrushes", repo->DefaultBrushes, 40}, Case{"PastelBrushes", repo->PastelBrushes, 16},
          Case{"WatercolorBrushes", repo->WatercolorBrushes, 24}}) {
        for (int k = 0; k < c.used; ++k)
            EXPECT_TRUE(brushCellVisible(c.sheet, k)) << c.name << " cell " << k;
        // With the test on, readBrushCells finds exactly the used cells, so no unused cell looks
        // visible.
        EXPECT_EQ(readBrushCells(c.sheet, true).size(), std::size_t(c.used)) << c.name;
    }
    // The 40 brushes of the default sheet are exactly cells 0 .. 39.
    for (int k = 40; k < 48; ++k)
        EXPECT_FALSE(brushCellVisible(repo->DefaultBrushes, k)) << k;
}

// Alpha-weighted second moments of a cell: the ratio of its principal axes.
double elongation(const QImage& img, QRect cell, bool darkOnWhite) {
    // Weighted sums of 1, x, y, x², y² and xy over the cell.
    double s = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x) {
            const TAlphaColor c = pixel(img, x, y);
            // Dark-on-white marks weigh each pixel by darkness (255 minus luminance); brushes
            // weigh it by alpha.
            const double w = darkOnWhite
                                 ? 255 - (redOf(c) * 299 + greenOf(c) * 587 + blueOf(c) * 114) / 1000.0
                                 : alphaOf(c);
            s += w, sx += w * x, sy += w * y, sxx += w * x * x, syy += w * y * y, sxy += w * x * y;
        }
    // An empty cell has no shape; 0 is below every threshold the tests use.
    if (s <= 0) return 0;
    const double mx = sx / s, my = sy / s;
    // a, b and c are the weighted variances and covariance, the entries of the 2 x 2 covariance
    // matrix.
    const double a = sxx / s - mx * mx, b = syy / s - my * my, c = sxy / s - mx * my;
    const double d = std::sqrt((a - b) * (a - b) / 4 + c * c);
    // l1 and l2 are that matrix's eigenvalues, the variances along the principal axes; the square
    // root of their ratio is the ratio of spreads, 1 for a round mark.
    const double l1 = (a + b) / 2 + d, l2 = (a + b) / 2 - d;
    // A zero spread across the short axis (a straight line) gives 1e9, longer than any threshold.
    return l2 > 0 ? std::sqrt(l1 / l2) : 1e9;
}

TEST_F(BuiltIn, TemplateAtlasHoldsDarkMarksOnWhite) {
    const QImage& atlas = repo->TemplateMatchingBrushes;
    for (int i = 0; i < 38; ++i) {
        // 5 cells of 250 to a row: 1250 wide, and cell 37 lies in row 7, within the 2000-pixel
        // height.
        const QRect cell((i % 5) * 250, (i / 5) * 250, 250, 250);
        // Opaque everywhere, white in the corners, a dark mark through the middle.
        EXPECT_EQ(pixel(atlas, cell.left() + 2, cell.top() + 2), 0xffffffffu) << "cell " << i;
        EXPECT_EQ(pixel(atlas, cell.right() - 2, cell.bottom() - 2), 0xffffffffu) << "cell " << i;
        int dark = 0, seeThrough = 0;
        // Every second pixel in each direction gives 125 x 125 samples a cell.
        for (int y = cell.top(); y <= cell.bottom(); y += 2)
            for (int x = cell.left(); x <= cell.right(); x += 2) {
                seeThrough += alphaOf(pixel(atlas, x, y)) != 255;
                dark += redOf(pixel(atlas, x, y)) < 100;
            }
        EXPECT_EQ(seeThrough, 0) << "cell " << i;
        // 125 * 125 / 20 is 781 samples, 5 % of those taken.
        EXPECT_GT(dark, 125 * 125 / 20) << "cell " << i << " has a mark covering at least 5 %";
    }
    for (int r : {5, 7})
        EXPECT_GT(elongation(atlas, QRect(250, r * 250, 250, 250), true), 2.5) << "template of row " << r;
}

TEST_F(BuiltIn, DefaultBrushesComeInManyAspectRatios) {
    double lo = 1e9, hi = 0;
    for (int k = 0; k < 40; ++k) {
        // Cells in default-sheet order, 8 a row; the 40 brushes fill rows 0 to 4.
        const double e =
            elongation(repo->DefaultBrushes, QRect((k % 8) * 256, (k / 8) * 256, 256, 256), false);
        lo = std::min(lo, e), hi = std::max(hi, e);
    }
    EXPECT_LT(lo, 2.0);
    EXPECT_GT(hi, 4.0);
}

TEST_F(BuiltIn, FramesAreOpaqueAroundAFullyTransparentRectangularHole) {
    for (const NamedImage& f : repo->FrameList) {
        const QImage& img = f.image;
        const int cx = img.width() / 2, cy = img.height() / 2;
        // The hole as the frame tool finds it: from the centre outwards to the first alpha > 250.
        int left = 0, right = img.width(), top = 0, bottom = img.height();
        // Walking left from the centre, the first opaque pixel ends the hole; its right neighbour
        // is the hole's left edge.
        for (int x = cx; x >= 0; --x)
            if (alphaOf(pixel(img, x, cy)) > 250) {
                left = x + 1;
                break;
            }
        for (int x = cx; x < img.width(); ++x)
            if (alphaOf(pixel(img, x, cy)) > 250) {
                right = x;
                break;
            }
        for (int y = cy; y >= 0; --y)
            if (alphaOf(pixel(img, cx, y)) > 250) {
                top = y + 1;
                break;
            }
        for (int y = cy; y < img.height(); ++y)
            if (alphaOf(pixel(img, cx, y)) > 250) {
                bottom = y;
                break;
            }
        // right and bottom are one past the hole, so the inclusive rectangle ends at right - 1 and
        // bottom - 1.
        const QRect hole(QPoint(left, top), QPoint(right - 1, bottom - 1));
        const std::string name = f.name.toStdString();
        // left stays 0 and right stays the width only when no opaque pixel was found, that is, no
        // frame on that side.
        ASSERT_GT(left, 0) << name;
        ASSERT_LT(right, img.width()) << name;
        EXPECT_GT(hole.width(), img.width() / 3) << name;
        EXPECT_GT(hole.height(), img.height() / 3) << name;
        int wrong = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                wrong += alphaOf(pixel(img, x, y)) != (hole.contains(x, y) ? 0 : 255);
        EXPECT_EQ(wrong, 0) << name << ": every pixel is either hole (alpha 0) or frame (alpha 255)";
    }
}

// Luminance of a picture as a float grid.
std::vector<double> luminance(const QImage& img) {
    // Row-major: the value for (x, y) sits at y * width + x.
    std::vector<double> l(std::size_t(img.width()) * img.height());
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const TAlphaColor c = pixel(img, x, y);
            l[std::size_t(y) * img.width() + x] = 0.299 * redOf(c) + 0.587 * greenOf(c) + 0.114 * blueOf(c);
        }
    return l;
}

TEST_F(BuiltIn, TexturesTileSeamlessly) {
    std::vector<NamedImage> textures = repo->TextureList;
    textures.push_back({"WatercolorTexture", repo->WatercolorTexture});
    for (const NamedImage& t : textures) {
        // The loops below take y % w as a column index, which covers each column once when the
        // texture is square, as every built-in texture is.
        const int w = t.image->width(), h = t.image->height();
        const std::vector<double> l = luminance(t.image);
        auto at = [&](int x, int y) { return l[std::size_t(y) * w + x]; };
        // Across the wrap seam neighbours differ no more than neighbours inside the picture do.
        double inside = 0, seam = 0;
        for (int y = 0; y < h; ++y) {
            // Inside: differences across the middle column and the middle row.
            inside +=
                std::abs(at(w / 2, y) - at(w / 2 - 1, y)) + std::abs(at(y % w, h / 2) - at(y % w, h / 2 - 1));
            // Seam: differences between the last and first column and the last and first row, the
            // pixels that meet when the texture repeats.
            seam += std::abs(at(0, y) - at(w - 1, y)) + std::abs(at(y % w, 0) - at(y % w, h - 1));
        }
        // The extra h allows up to one luminance step per row of headroom for near-flat textures.
        EXPECT_LT(seam, inside * 1.5 + h) << t.name.toStdString();
        // Not flat: a material has structure.
        double mean = 0, var = 0;
        for (double v : l)
            mean += v;
        mean /= double(l.size());
        for (double v : l)
            var += (v - mean) * (v - mean);
        // A standard deviation of luminance above 4 rules out a flat fill.
        EXPECT_GT(std::sqrt(var / double(l.size())), 4.0) << t.name.toStdString();
    }
}

TEST_F(BuiltIn, WatercolorPaperIsMidGrey) {
    double sum = 0;
    for (const auto& row : repo->WatercolorTexturePixels.get())
        for (int v : row)
            sum += v;
    // Mean of the 1024 x 1024 grid values.
    const double mean = sum / (1024.0 * 1024.0);
    EXPECT_GT(mean, 110);
    EXPECT_LT(mean, 146);
}

TEST_F(BuiltIn, PencilTextureIsAToneRampFromDarkToLight) {
    // The pencil effect reads (R + G + B) div 3 at column 2 x luminance.
    const QImage& t = repo->PencilTexture;
    int lo = 255, hi = 0;
    for (int x = 0; x < t.width(); ++x) {
        double sum = 0;
        for (int y = 0; y < t.height(); ++y) {
            const TAlphaColor c = pixel(t, x, y);
            const int v = (redOf(c) + greenOf(c) + blueOf(c)) / 3;
            sum += v;
            lo = std::min(lo, v), hi = std::max(hi, v);
        }
        // Column x must average about x / 2, so the 512 columns run from black to nearly white.
        EXPECT_NEAR(sum / t.height(), x / 2.0, 8.0) << "column " << x;
    }
    EXPECT_LT(lo, 10);
    EXPECT_GT(hi, 245);
}

TEST_F(BuiltIn, ExportWritesEveryPictureAtItsSize) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A nested folder that does not exist yet, so the export must create it.
    const QString out = dir.filePath("sub/dir");
    QString error;
    ASSERT_TRUE(exportBuiltInResources(out, &error)) << error.toStdString();
    const std::vector<std::pair<QString, QSize>> expected = {{"default-image.png", {960, 1440}},
                                                             {"pencil-texture.png", {512, 166}},
                                                             {"watercolor-texture.png", {1024, 1024}},
                                                             {"default-brushes.png", {2048, 1536}},
                                                             {"pastel-brushes.png", {2048, 512}},
                                                             {"watercolor-brushes.png", {2048, 768}},
                                                             {"template-matching-brushes.png", {1250, 2000}},
                                                             {"frame-Frame1.png", {2225, 2196}},
                                                             {"frame-Frame2.png", {2244, 2424}},
                                                             {"frame-Frame3.png", {1122, 1212}},
                                                             {"frame-Frame-4.png", {816, 1456}},
                                                             {"frame-Frame-5.png", {2260, 3000}},
                                                             {"frame-Frame-6.png", {1100, 1100}},
                                                             {"texture-Canvas.png", {1024, 1024}},
                                                             {"texture-Paper.png", {1024, 1024}},
                                                             {"texture-Impasto.png", {1024, 1024}},
                                                             {"texture-watercolor.png", {1024, 1024}},
                                                             {"texture-cardboard.png", {1024, 1024}},
                                                             {"texture-fabric.png", {1024, 1024}}};
    // Exactly the 19 pictures are written and nothing else; frame names with spaces become hyphens
    // in the file name.
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), qsizetype(expected.size()));
    for (const auto& [name, size] : expected) {
        QImageReader reader(QDir(out).filePath(name));
        EXPECT_EQ(reader.format(), "png") << name.toStdString();
        EXPECT_EQ(reader.size(), size) << name.toStdString();
    }
    // A frame keeps its transparent hole in the file.
    const QImage frame(QDir(out).filePath("frame-Frame2.png"));
    // PNG keeps alpha, so the frame's centre is still fully transparent after the round trip.
    EXPECT_EQ(qAlpha(frame.pixel(frame.width() / 2, frame.height() / 2)), 0);
}

TEST(ExportBuiltInResources, ReportsAFolderThatCannotBeMade) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A plain file named "file" blocks making a folder beneath it.
    writeFile(dir.filePath("file"), "x");
    QString error;
    EXPECT_FALSE(exportBuiltInResources(dir.filePath("file/sub"), &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
} // namespace pictavo
