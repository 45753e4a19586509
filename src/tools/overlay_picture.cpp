/*
 * Loads a picture for the tool panels and checks its size against the side limits twice: first
 * from the size the file's header announces, then from the decoded image. A failure returns a null
 * image and puts the reason in the optional error string. toolPictureRefusal gives the same
 * reasons for pictures already in memory.
 */
#include "tools/overlay_picture.h"

#include "io/image_io.h"

#include <QFileInfo>
#include <QImageReader>

namespace pictavo {

QString toolPictureRefusal(const QSize& size) {
    // Both sides must be in range, so a 1 x 5000 picture is refused for its width even though its
    // height fits.
    if (size.width() < kMinToolPictureSide || size.height() < kMinToolPictureSide ||
        size.width() > kMaxToolPictureSide || size.height() > kMaxToolPictureSide)
        return QStringLiteral("The picture is %1 x %2 pixels; it must be %3 to %4 pixels on each side.")
            .arg(size.width())
            .arg(size.height())
            .arg(kMinToolPictureSide)
            .arg(kMaxToolPictureSide);
    return {};
}

QImage loadToolPicture(const QString& fileName, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return QImage();
    };
    if (!QFileInfo(fileName).isFile()) return fail(QStringLiteral("Cannot open file ") + fileName);
    // The header's size first: a picture beyond the limit is refused before its pixels are made.
    QImageReader reader(fileName);
    const QSize announced = reader.size();
    // An invalid size means the reader could not tell the size from the header, so the check waits
    // for the decoded image.
    if (announced.isValid())
        if (const QString why = toolPictureRefusal(announced); !why.isEmpty()) return fail(why);
    const QImage image = decodeImageFile(fileName);
    if (image.isNull())
        return fail(QStringLiteral("The file %1 is not a picture that can be read.").arg(fileName));
    // Checked again after decoding, because the header may have announced no size at all.
    if (const QString why = toolPictureRefusal(image.size()); !why.isEmpty()) return fail(why);
    return image;
}

} // namespace pictavo
