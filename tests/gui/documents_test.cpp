// Pictures into and out of the window: files, drops, the default picture, the clipboard, saving.
#include "gui_support.h"

#include "app/widgets.h"
#include "app/workspace_view.h"
#include "engine/effect_runner.h"
#include "history/image_history.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImageWriter>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QTimer>

namespace pictavo {
namespace {

using DocumentsTest = WindowTest;

// The CRC-32 of PNG chunks (reflected polynomial EDB88320).
quint32 pngCrc(const QByteArray& bytes) {
    // Starts from all ones and inverts at the end, as the PNG CRC requires.
    quint32 crc = 0xFFFFFFFFu;
    for (char byte : bytes) {
        // Each byte is mixed into the low eight bits before they are shifted out one by one.
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray bigEndian32(quint32 v) {
    QByteArray bytes(4, '\0');
    // Most significant byte first: 13 becomes 00 00 00 0D. char() keeps only the low eight bits of
    // each shifted value.
    for (int k = 0; k < 4; ++k)
        bytes[k] = char(v >> (24 - 8 * k));
    return bytes;
}

// A PNG that claims `width` x `height` pixels but carries no picture data.
QByteArray pngHeaderOnly(quint32 width, quint32 height) {
    // The CRC covers the chunk type and its data but not its length, so "IHDR" is part of the
    // hashed bytes.
    QByteArray ihdr =
        QByteArray("IHDR") + bigEndian32(width) + bigEndian32(height) + QByteArray("\x08\x06\x00\x00\x00", 5);
    // The eight-byte PNG signature.
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // The length 13 counts the IHDR data only: 4 for width, 4 for height and 5 for the remaining
    // fields.
    png += bigEndian32(13) + ihdr + bigEndian32(pngCrc(ihdr));
    const QByteArray iend("IEND");
    // IEND carries no data, so its length is 0 and its CRC covers just the four type letters.
    png += bigEndian32(0) + iend + bigEndian32(pngCrc(iend));
    return png;
}

QString writeBytes(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    // EXPECT rather than ASSERT, because ASSERT cannot return from a function with a value; on
    // failure the path is still returned, and the file is left absent or empty.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

void sendDrop(QWidget* target, const QStringList& files, bool* enterAccepted = nullptr) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& f : files)
        urls << QUrl::fromLocalFile(f);
    mime.setUrls(urls);
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (enterAccepted) *enterAccepted = enter.isAccepted();
    // A refused enter event sends no drop, just as a real drag would go no further.
    if (!enter.isAccepted()) return;
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
}

TEST_F(DocumentsTest, LoadingAFileMakesItBothImagesAndOneHistoryState) {
    EXPECT_TRUE(window->DropZoneRect->isVisible());
    nextOpen = writeImage(dir, QStringLiteral("small.png"), solidImage({150, 90}, 0xFF336699));
    window->LoadImageFile();
    EXPECT_EQ(window->FSkImage.size(), QSize(150, 90));
    // A matching cacheKey means that display and source share one QImage rather than two copies.
    EXPECT_EQ(window->FSkImage.cacheKey(), window->FSkSourceImage.cacheKey()) << "the same picture";
    EXPECT_EQ(window->FSkImage.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(window->FHistory->Count(), 1);
    EXPECT_FALSE(window->DropZoneRect->isVisible());
    EXPECT_EQ(window->FZoomFactor, 1.0f);
    EXPECT_EQ(window->ZoomLabel->text(), "100%");
    // The preview start (-25, -55) is clamped by the raw preview drawn right after.
    EXPECT_EQ(window->runner().previewStart().x(), 0);
    EXPECT_EQ(window->runner().previewStart().y(), 0);
    EXPECT_EQ(window->previewPane->picture().size(), QSize(200, 200));
    EXPECT_TRUE(window->UpdatePreviewTimer->isActive());
}

TEST_F(DocumentsTest, PhotosAreTurnedTheWayTheCameraMeantThem) {
    QImage landscape = solidImage({40, 20}, 0xFF000000);
    landscape.setPixel(0, 0, 0xFFFFFFFF); // marks the top-left corner
    const QString path = dir.filePath(QStringLiteral("turned.jpg"));
    QImageWriter writer(path);
    // The rotation flag is stored in the file, so the loader has to apply it for the size to swap.
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(landscape.convertToFormat(QImage::Format_RGB32)));
    window->LoadLargeImage(path);
    ASSERT_EQ(window->FSkImage.size(), QSize(20, 40)) << "Exif orientation 'rotate 90' applied";
    // A 90° clockwise turn of a 40 x 20 picture moves pixel (0, 0) to (19, 0) of the 20 x 40
    // result. The grey threshold allows for JPEG loss.
    EXPECT_GT(qGray(window->FSkImage.pixel(19, 0)), 128) << "the old top-left is now top-right";
}

TEST_F(DocumentsTest, BrokenOrHugeFilesAreRefusedWithTheirNameAndChangeNothing) {
    loadSolid({40, 30}, 0xFFFF0000);
    const qint64 shown = window->FSkImage.cacheKey();
    // Three ways to fail: bytes that are no picture, a picture too large to load, and a missing
    // file. The first file is 18 bytes long: the 8-byte signature plus "not really".
    const QString files[] = {
        writeBytes(dir, QStringLiteral("broken.png"), QByteArray("\x89PNG\r\n\x1a\nnot really", 18)),
        writeBytes(dir, QStringLiteral("huge.png"), pngHeaderOnly(30000, 30000)), // 900 megapixels
        dir.filePath(QStringLiteral("missing.jpg")),
    };
    for (const QString& file : files) {
        window->LoadLargeImage(file);
        ASSERT_FALSE(messages.isEmpty());
        // Each message names the file that failed.
        EXPECT_EQ(messages.last(), QStringLiteral("Failed to load image: ") + file);
    }
    EXPECT_EQ(messages.size(), 3);
    // The picture on show and the history are unchanged after all three failures.
    EXPECT_EQ(window->FSkImage.cacheKey(), shown);
    EXPECT_EQ(window->FHistory->Count(), 1);
}

TEST_F(DocumentsTest, DroppedFilesLoadTheFirstAcceptableExistingOne) {
    const QString text = writeBytes(dir, QStringLiteral("notes.txt"), "hello");
    const QString missing = dir.filePath(QStringLiteral("gone.png"));
    const QString photo = writeImage(dir, QStringLiteral("PHOTO.JPG"), solidImage({64, 48}, 0xFF00AA00));
    // The text file is skipped for its extension and the missing file because it is absent; the
    // upper-case .JPG is accepted and loaded.
    sendDrop(window->workspaceView, {text, missing, photo});
    EXPECT_EQ(window->FSkImage.size(), QSize(64, 48));
    EXPECT_EQ(window->FHistory->Count(), 1);

    bool accepted = true;
    sendDrop(window->workspaceView, {text}, &accepted);
    EXPECT_FALSE(accepted) << "a .txt file may not be dropped";
    // Only names are checked while dragging, so a missing file still lets the drag in.
    EXPECT_TRUE(window->DropZoneRectDragOver({text, missing})) << "the drag test looks at extensions only";
    EXPECT_TRUE(TForm1::isAcceptedImageName(QStringLiteral("a.TiFf")));
    EXPECT_FALSE(TForm1::isAcceptedImageName(QStringLiteral("a.webp")));
    // A name without a dot has no extension and is refused.
    EXPECT_FALSE(TForm1::isAcceptedImageName(QStringLiteral("png")));
}

TEST_F(DocumentsTest, PasteWithAnEmptyClipboardChangesNothing) {
    loadSolid({80, 60}, 0xFFFF0000);
    window->FZoomFactor = 2.5f;
    const qint64 shown = window->FSkImage.cacheKey();
    const QPointF pan = window->FPanOffset;
    QGuiApplication::clipboard()->clear();
    // Ctrl+V is sent to the window, so it is the paste shortcut that gets tested.
    QTest::keyClick(window.get(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(window->FSkImage.cacheKey(), shown);
    EXPECT_EQ(window->FHistory->Count(), 1);
    EXPECT_EQ(window->FZoomFactor, 2.5f);
    EXPECT_EQ(window->FPanOffset, pan);

    // Text on the clipboard is no picture, so paste changes nothing here either.
    QGuiApplication::clipboard()->setText(QStringLiteral("words are no picture"));
    window->SpeedButton4Click();
    EXPECT_EQ(window->FSkImage.cacheKey(), shown);
}

TEST_F(DocumentsTest, PasteTakesTwoCopiesEndsAtFullSizeAndCopyGivesTheResultBack) {
    QGuiApplication::clipboard()->setImage(solidImage({300, 200}, 0xFF2040FF));
    window->SpeedButton4Click();
    ASSERT_EQ(window->FSkImage.size(), QSize(300, 200));
    // Unlike a loaded file, a paste gives display and source separate copies with equal pixels.
    EXPECT_NE(window->FSkImage.cacheKey(), window->FSkSourceImage.cacheKey()) << "two separate copies";
    EXPECT_EQ(window->FSkImage, window->FSkSourceImage);
    EXPECT_EQ(window->FZoomFactor, 1.0f);
    EXPECT_EQ(window->FHistory->Count(), 1);
    EXPECT_FALSE(window->DropZoneRect->isVisible());

    // The display is replaced directly, so the copy below must come from the displayed picture,
    // not from the source.
    window->FSkImage = solidImage({30, 20}, 0xFFFFFF00);
    QTest::keyClick(window.get(), Qt::Key_C, Qt::ControlModifier);
    const QImage copied = QGuiApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(30, 20));
    EXPECT_EQ(copied.pixel(3, 3), 0xFFFFFF00u);
}

TEST_F(DocumentsTest, SavingUsesTheEncoderOfTheExtension) {
    loadSolid({50, 40}, 0xFF884422);
    nextSave = dir.filePath(QStringLiteral("out.bmp"));
    window->SaveImageFile();
    // .bmp is refused with a message, and nothing is written.
    EXPECT_EQ(messages, QStringList{"Error saving image: Invalid extension"});
    EXPECT_FALSE(QFile::exists(nextSave));

    nextSave = dir.filePath(QStringLiteral("out.jpg"));
    window->SaveImageFile();
    // Still the one message from the refused save.
    EXPECT_EQ(messages.size(), 1) << "no message after a good save";
    EXPECT_EQ(QImage(nextSave).size(), QSize(50, 40));
    EXPECT_EQ(window->FHistory->Count(), 1) << "saving does not touch the history";

    // An empty path stands for a cancelled dialog, which posts no message.
    nextSave.clear();
    window->SaveImageFile(); // cancelled dialog
    EXPECT_EQ(messages.size(), 1);
}

TEST_F(DocumentsTest, DefaultImageIsFittedAndStored) {
    setWorkspaceSize({1000, 600});
    window->DefaultImageButtonClick();
    ASSERT_EQ(window->FSkImage.size(), QSize(960, 1440));
    const float z = window->FZoomFactor;
    // The fit is limited by height: 600 / 1440 ≈ 0.4167 is below 1000 / 960, and the label rounds
    // it to 42%.
    EXPECT_FLOAT_EQ(z, 600.0f / 1440.0f);
    EXPECT_EQ(window->ZoomLabel->text(), "42%");
    // The divider sits at the horizontal centre of the picture as drawn: the pan offset plus half
    // of 960 × zoom.
    EXPECT_NEAR(window->FDividerX, window->FPanOffset.x() + 960 * z / 2, 1e-3);
    EXPECT_EQ(window->FHistory->Count(), 1);
    // The preview start lies 110 pixels above and to the left of the picture's centre: 480 − 110 =
    // 370 and 720 − 110 = 610.
    EXPECT_EQ(window->runner().previewStart().x(), 480 - 110);
    EXPECT_EQ(window->runner().previewStart().y(), 720 - 110);
    EXPECT_FALSE(window->DropZoneRect->isVisible());
}

class CommandLineTest : public WindowTest {
protected:
    // No window is made here; each test builds its own with the arguments under test.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
};

TEST_F(CommandLineTest, FirstArgumentNamingAFileIsOpened) {
    const QString photo = writeImage(dir, QStringLiteral("start.png"), solidImage({33, 22}, 0xFF123456));
    // Only the first argument counts, so "ignored" is never tried.
    window = makeWindow({photo, QStringLiteral("ignored")});
    EXPECT_EQ(window->FSkImage.size(), QSize(33, 22));
    window.reset();

    // An argument that starts with a dash is taken as no file, and the photo after it is not
    // opened, since only the first argument counts; a missing file or a directory opens nothing
    // either.
    for (const QStringList& args :
         {QStringList{QStringLiteral("-psn_0_1234"), photo},
          QStringList{dir.filePath(QStringLiteral("absent.png"))}, QStringList{dir.path()}}) {
        window = makeWindow(args);
        EXPECT_TRUE(window->FSkImage.isNull()) << qPrintable(args.join(' '));
        window.reset();
    }
    // None of these arguments posts an error message.
    EXPECT_TRUE(messages.isEmpty());
}

} // namespace
} // namespace pictavo
