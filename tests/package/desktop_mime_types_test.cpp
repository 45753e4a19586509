// The desktop entry's MimeType list promises that Pictavo opens those pictures: each type must be
// one the program's decoder reads here, and the formats it saves must be among them.
#include "io/image_io.h"

#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QStringList desktopEntryMimeTypes() {
    QFile file(QStringLiteral(PICTAVO_DESKTOP_FILE));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1String("MimeType=")))
            return line.mid(9).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    return {};
}

TEST(DesktopEntry, ListsTheSaveFormatsAndOnlyDecodableTypes) {
    const QStringList types = desktopEntryMimeTypes();
    for (const char* saved : {"image/jpeg", "image/png", "image/webp"})
        EXPECT_TRUE(types.contains(QLatin1String(saved))) << saved;

    const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
    const QList<QByteArray> writable = QImageWriter::supportedMimeTypes();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int roundTrips = 0;
    for (const QString& type : types) {
        SCOPED_TRACE(type.toStdString());
        EXPECT_TRUE(readable.contains(type.toLatin1())) << "no reader for it";
        if (!writable.contains(type.toLatin1())) continue; // GIF: Qt reads it only
        // A file of that type, under a name without the type's extension: the decoder must
        // recognise the content, as it does for a file the desktop hands over.
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(QColor(200, 40, 60));
        const QString path = dir.filePath(QStringLiteral("picture-%1").arg(roundTrips));
        const QString suffix = QMimeDatabase().mimeTypeForName(type).preferredSuffix();
        QImageWriter writer(path, suffix.toLatin1());
        ASSERT_TRUE(writer.write(picture)) << writer.errorString().toStdString();
        const QImage decoded = pictavo::decodeImageFile(path);
        ASSERT_EQ(decoded.size(), QSize(40, 30));
        const QColor centre = decoded.pixelColor(20, 15);
        EXPECT_NEAR(centre.red(), 200, 12);
        EXPECT_NEAR(centre.green(), 40, 12);
        EXPECT_NEAR(centre.blue(), 60, 12);
        ++roundTrips;
    }
    EXPECT_GE(roundTrips, 5); // JPEG, PNG, WebP, BMP, TIFF
}

} // namespace
