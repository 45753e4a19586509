/*
 * Runs each parser of outside bytes on one input and tests what it promises. Decoded pictures must
 * stay within the pixel limit and in the engine's premultiplied form. Parameter tables and recipes
 * must survive being written and read back, resolution stamps may only insert their block, and
 * accepted recovery files must write back byte for byte. A parser refusing input is not a failure
 * unless a message is required. checkRecovery reuses checkPicture, so both stored pictures meet
 * the picture rules too.
 */
#include "fuzz_checks.h"

#include "core/pixel.h"
#include "history/recovery.h"
#include "io/brush_archive.h"
#include "io/image_io.h"
#include "io/parameters.h"
#include "io/recipe.h"
#include "io/resolution_stamp.h"

#include <QColorSpace>
#include <QImage>

namespace pictavo::fuzz {

namespace {

// The engine's form: premultiplied BGRA, no colour space left, no channel above its alpha.
QString engineFormProblem(const QImage& image) {
    // The format is tested first because the scan-line cast below reads each pixel as a
    // TAlphaColor laid out in kPremultiplied.
    if (image.format() != kPremultiplied) return QStringLiteral("format %1").arg(int(image.format()));
    if (image.colorSpace().isValid()) return QStringLiteral("a colour space is left on the picture");
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const TAlphaColor c = row[x];
            const int a = alphaOf(c);
            // A premultiplied channel cannot exceed its alpha: with alpha 128, red up to 128
            // passes, but red 200 marks a pixel whose colour was never scaled by alpha.
            if (redOf(c) > a || greenOf(c) > a || blueOf(c) > a)
                return QStringLiteral("pixel (%1, %2) is not premultiplied").arg(x).arg(y);
        }
    }
    return {};
}

bool sameTable(const ParameterTable& a, const ParameterTable& b) {
    // Only indices 0 to 9, 0 to 19 and slots 1 to 5 are compared, and the first differing name or
    // value ends the walk with false.
    for (int c = 0; c < 10; ++c)
        for (int i = 0; i < 20; ++i)
            for (int k = 1; k <= 5; ++k)
                if (a[c][i].name(k) != b[c][i].name(k) || a[c][i].value(k) != b[c][i].value(k)) return false;
    return true;
}

} // namespace

QString checkPicture(const QByteArray& bytes) {
    const QImage image = decodeImageBytesWithin(bytes, kFuzzMaxPixels);
    // A null image means the decoder refused the bytes, which is an allowed outcome.
    if (image.isNull()) return {};
    // The product is taken in qint64 so two large int sides cannot overflow: 70000 x 70000 is 4.9
    // billion, past the int range.
    if (qint64(image.width()) * image.height() > kFuzzMaxPixels)
        return QStringLiteral("%1 x %2 is above the pixel limit").arg(image.width()).arg(image.height());
    return engineFormProblem(image);
}

QString checkBrushArchive(const QByteArray& bytes) {
    QString failure;
    forEachPngEntryInBytes(
        bytes,
        [&](const QByteArray& entry) {
            // Only the first failure is kept; later entries are still handed out but are ignored.
            if (!failure.isEmpty()) return;
            // The archive reader must never hand out an empty entry or one above
            // kMaxBrushEntryBytes, even if the archive claims such sizes.
            if (entry.isEmpty() || entry.size() > kMaxBrushEntryBytes) {
                failure = QStringLiteral("an entry of %1 bytes was handed out").arg(entry.size());
                return;
            }
            const QImage brush = decodeBrushPicture(entry);
            // A brush that does not decode is allowed; only decoded brushes must meet the size and
            // format rules.
            if (brush.isNull()) return;
            if (brush.width() > kMaxBrushSide || brush.height() > kMaxBrushSide)
                failure = QStringLiteral("brush of %1 x %2").arg(brush.width()).arg(brush.height());
            else if (brush.format() != kPremultiplied)
                failure = QStringLiteral("brush in format %1").arg(int(brush.format()));
        },
        nullptr);
    return failure;
}

QString checkParameters(const QByteArray& bytes) {
    ParameterTable table;
    if (!applyParameterBytes(table, bytes, nullptr)) return {};
    // Whatever was read must survive being written and read again unchanged.
    QByteArray saved = parameterFileLines(table).join(QStringLiteral("\r\n")).toUtf8();
    ParameterTable again;
    // The written lines are the reader's own output, so a refusal here counts as a failure rather
    // than a rejected input.
    if (!applyParameterBytes(again, saved, nullptr)) return QStringLiteral("the written table is not UTF-8");
    if (!sameTable(table, again)) return QStringLiteral("the table changed when written and read back");
    return {};
}

QString checkRecipe(const QByteArray& bytes) {
    QString error;
    const std::optional<Recipe> recipe = parseRecipe(bytes, &error);
    // A refusal passes only when it comes with a message; the error string is reused below for the
    // reread.
    if (!recipe) return error.isEmpty() ? QStringLiteral("refused without a message") : QString();
    const QByteArray written = recipeToJson(*recipe);
    const std::optional<Recipe> again = parseRecipe(written, &error);
    if (!again || again->steps.size() != recipe->steps.size())
        return QStringLiteral("a written recipe does not read back: ") + error;
    for (std::size_t i = 0; i < recipe->steps.size(); ++i)
        if (!(again->steps[i] == recipe->steps[i]))
            return QStringLiteral("step %1 changed on the way through a file").arg(i + 1);
    // Writing the reread recipe must give the same bytes as the first write.
    if (recipeToJson(*again) != written) return QStringLiteral("writing is not stable");
    return {};
}

QString checkStamps(const QByteArray& bytes) {
    // The expected Exif block and pHYs chunk are built from their constant byte arrays so the
    // stamped output can be searched for their exact bytes.
    const QByteArray exif(reinterpret_cast<const char*>(kExifDpi300Segment), sizeof kExifDpi300Segment);
    const QByteArray phys(reinterpret_cast<const char*>(kPngPhys300Chunk), sizeof kPngPhys300Chunk);

    const QByteArray jpeg = jpegWithDpi300(bytes);
    // Without the two-byte start-of-image marker, the JPEG stamp must leave the bytes untouched.
    if (!bytes.startsWith("\xFF\xD8")) {
        if (jpeg != bytes) return QStringLiteral("JPEG stamp changed bytes without a start of image");
    } else {
        if (!jpeg.startsWith("\xFF\xD8")) return QStringLiteral("JPEG stamp lost the start of image");
        // A stamped file stamped again is unchanged: the old block is replaced, never doubled.
        if (jpegWithDpi300(jpeg) != jpeg) return QStringLiteral("JPEG stamp is not idempotent");
        // Without an old Exif block nothing is dropped: the block is inserted in one place (or not
        // at all, in bytes with no marker to put it before).
        if (!bytes.contains(QByteArray("Exif\0\0", 6)) && jpeg != bytes) {
            const qsizetype at = jpeg.indexOf(exif);
            // The block must sit after the two-byte start marker, and cutting it out must give
            // back the input exactly.
            if (jpeg.size() != bytes.size() + exif.size() || at < 2 ||
                jpeg.left(at) + jpeg.mid(at + exif.size()) != bytes)
                return QStringLiteral("JPEG stamp lost or reordered bytes");
        }
    }

    const QByteArray png = pngWithDpi300(bytes);
    if (png != bytes) {
        // Exactly the chunk inserted after the first chunk; every input byte kept in order.
        if (png.size() != bytes.size() + phys.size())
            return QStringLiteral("PNG stamp changed the size wrongly");
        const qsizetype at = png.indexOf(phys, 8);
        // 8 is the PNG signature and 12 the length, type and CRC of a chunk with no data, so the
        // inserted chunk must start past at least one whole chunk.
        if (at < 8 + 12) return QStringLiteral("PNG stamp not after the first chunk");
        if (png.left(at) + png.mid(at + phys.size()) != bytes) {
            // indexOf may hit an earlier copy of the chunk inside the first one; look at every place.
            bool found = false;
            // The loop starts at the first match and moves forward through each later match until
            // indexOf returns -1 or cutting out a match gives back the input.
            for (qsizetype p = at; p >= 0 && !found; p = png.indexOf(phys, p + 1))
                found = png.left(p) + png.mid(p + phys.size()) == bytes;
            if (!found) return QStringLiteral("PNG stamp lost or reordered bytes");
        }
    }
    return {};
}

QString checkRecovery(const QByteArray& bytes) {
    QString error;
    const std::optional<RecoveryContents> contents = parseRecovery(bytes, &error);
    if (!contents) return error.isEmpty() ? QStringLiteral("refused without a message") : QString();
    if (contents->DisplayData.isEmpty() || contents->SourceData.isEmpty())
        return QStringLiteral("a file without a picture was accepted");
    // The format has one spelling of every file: what was accepted is exactly what would be written.
    if (serializeRecovery(*contents) != bytes)
        return QStringLiteral("accepted bytes that do not write back the same");
    // Each stored picture goes through the same decoder checks, and the first problem found is
    // returned.
    for (const QByteArray* block : {&contents->DisplayData, &contents->SourceData}) {
        const QString problem = checkPicture(*block);
        if (!problem.isEmpty()) return problem;
    }
    return {};
}

} // namespace pictavo::fuzz
