// Pictures into and out of the document: the open dialog, dropped files, the built-in picture,
// the clipboard, saving; undo and redo.
#include "app/main_window.h"
#include "app/remembered_settings.h"
#include "app/widgets.h"
#include "app/workspace_view.h"
#include "engine/effect_runner.h"
#include "engine/repository.h"
#include "history/image_history.h"
#include "io/image_io.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>

#include <cstring>
#include <exception>

namespace pictavo {

namespace {

const QString kOpenFilter = QStringLiteral("Image Files (*.jpg *.jpeg *.png *.bmp);;All Files (*)");
const QString kSaveFilter =
    QStringLiteral("JPEG Image (*.jpg *.jpeg);;PNG Image (*.png);;WebP Image (*.webp);;All Files (*)");

// Restores the cursor on every way out of a load.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Copies the region of `image` at (x, y), of the bitmap's size (clipped to the image), into the
// top-left of `bitmap`, row by row. Nothing happens for a missing image or bitmap or a region
// that starts outside the image.
void CopyImageRegionToBitmap(const QImage& image, QImage& bitmap, int x, int y) {
    if (image.isNull() || bitmap.isNull() || bitmap.width() == 0 || bitmap.height() == 0) return;
    if (x < 0 || y < 0) return;
    const int w = std::min(bitmap.width(), image.width() - x),
              h = std::min(bitmap.height(), image.height() - y);
    if (w <= 0 || h <= 0) return;
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    bitmap = bitmap.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int row = 0; row < h; ++row)
        std::memcpy(bitmap.scanLine(row), source.constScanLine(y + row) + size_t(x) * 4, size_t(w) * 4);
}

} // namespace

const QStringList TForm1::kDropExtensions = {QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                             QStringLiteral(".png"), QStringLiteral(".bmp"),
                                             QStringLiteral(".gif"), QStringLiteral(".tiff")};

bool TForm1::isAcceptedImageName(const QString& fileName) {
    const QString suffix = QFileInfo(fileName).suffix();
    return !suffix.isEmpty() && kDropExtensions.contains(QLatin1Char('.') + suffix.toLower());
}

void TForm1::LoadImageFile() {
    const QString fileName = services_.openFileName(QStringLiteral("Select image file"), kOpenFilter);
    if (fileName.isEmpty()) return;
    settings_->rememberOpenedFile(fileName);
    try {
        LoadLargeImage(fileName);
    } catch (const std::exception& e) {
        showMessage(QStringLiteral("Error loading image: ") + QString::fromLocal8Bit(e.what()));
    }
}

// A newly loaded picture: 100 %, centred, single view.
void TForm1::showNewPictureAtFullSize() {
    FZoomFactor = 1;
    FPanOffset = QPointF(0, 0);
    FullSizeAndCenter();
    UpdatePaintBoxSize();
    Splitter->hide();
    redrawWorkspace();
}

void TForm1::LoadLargeImage(const QString& fileName) {
    showOriginalCheckBox->setChecked(false);
    QImage picture;
    {
        WaitCursor wait;
        // Decoding applies the Exif orientation, converts a profiled picture to sRGB and refuses
        // pictures beyond the decoder's size limit, all without throwing.
        picture = decodeImageFile(fileName);
    }
    if (picture.isNull()) {
        showMessage(QStringLiteral("Failed to load image: ") + fileName);
        return;
    }
    {
        WaitCursor wait;
        DropZoneRect->hide();
        FSkSourceImage = picture;
        FSkImage = FSkSourceImage;

        showNewPictureAtFullSize();

        // The pane shows the picture's centre (its size counts device pixels: 200 on a display of
        // normal density).
        const QSize pane = previewPane->deviceSize();
        runner_->setPreviewStart(
            {picture.width() / 2 - pane.width() / 2, picture.height() / 2 - pane.height() / 2});
        runner_->setPreviewZoom(1.0f);
        showPreviewZoomLabel();
        DrawZoomedPreview();

        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        FHistory->Save(FSkImage, FSkSourceImage, StateRecord::newPicture());
    }
    enablePreviewTimer();
}

void TForm1::LoadLargeImageFromTImage() {
    showOriginalCheckBox->setChecked(false);
    const QImage picture = repository_ ? repository_->DefaultImage.get() : QImage();
    if (picture.isNull()) {
        showMessage(QStringLiteral("Failed to create Skia image from DefaultImage.Bitmap"));
        return;
    }
    DropZoneRect->hide();
    FSkImage = picture;
    FSkSourceImage = picture;

    showNewPictureAtFullSize();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    // 10 pixels further up and left than for a file (110 at normal density).
    const QSize device = previewPane->deviceSize();
    runner_->setPreviewStart(
        {picture.width() / 2 - device.width() / 2 - 10, picture.height() / 2 - device.height() / 2 - 10});
    QImage pane = previewPane->picture();
    if (pane.size() != device) {
        pane = QImage(device, QImage::Format_ARGB32_Premultiplied);
        pane.fill(Qt::white);
    }
    CopyImageRegionToBitmap(FSkSourceImage, pane, runner_->previewStart().x(), runner_->previewStart().y());
    previewPane->setPicture(pane);

    FHistory->Save(FSkImage, FSkSourceImage, StateRecord::newPicture());
    enablePreviewTimer();
}

void TForm1::showDefaultImage() {
    DropZoneRect->hide();
    LoadLargeImageFromTImage();
    if (FSkImage.isNull()) return;
    CalculateBestFitAndCenter();
    FDividerX = FPanOffset.x() + FSkImage.width() * viewScale() / 2;
}

void TForm1::SaveImageFile() {
    if (FSkImage.isNull()) return;
    // The dialog proposes the format saved last (its filter and extension), JPEG the first time.
    const QString fileName = services_.saveFileName(QStringLiteral("Select Image File"), kSaveFilter,
                                                    settings_->saveSuffix(QStringLiteral("jpg")));
    if (fileName.isEmpty()) return;
    settings_->rememberSavedFile(fileName);
    // Encoder by extension, quality 80, the 300 dpi stamp for ".jpg" and ".png"; written atomically.
    QString error;
    if (saveImageFile(FSkImage, fileName, &error))
        settings_->rememberSaveSuffix(fileName);
    else
        showMessage(QStringLiteral("Error saving image: ") + error);
}

void TForm1::copyImage() {
    CopyFSKImageToClipboard(FSkImage);
}

void TForm1::CopyFSKImageToClipboard(const QImage& image) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (image.isNull() || !clipboard) return;
    clipboard->setImage(image.convertToFormat(QImage::Format_ARGB32));
}

bool TForm1::PasteFromClipboardToFSKSourceImage(QImage& image) {
    image = QImage();
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    const QMimeData* mime = clipboard->mimeData();
    if (!mime || !mime->hasImage()) return false;
    const QImage pasted = clipboard->image();
    if (pasted.isNull()) return false;
    image = normalizeDecoded(pasted);
    if (image.isNull()) return false;
    DropZoneRect->hide();
    return true;
}

void TForm1::pasteImage() {
    QImage source;
    if (!PasteFromClipboardToFSKSourceImage(source)) return;
    QImage result;
    // A second, separate copy; should the clipboard have changed meanwhile, both are the first.
    if (!PasteFromClipboardToFSKSourceImage(result) || result.size() != source.size() ||
        result.cacheKey() == source.cacheKey())
        result = source.copy();
    FSkSourceImage = source;
    FSkImage = result;

    FZoomFactor = 1;
    FPanOffset = QPointF(0, 0);
    CalculateBestFitAndCenter();
    FullSizeAndCenter();
    UpdatePaintBoxSize();
    if (isSplitViewOn()) {
        FDividerX = FPanOffset.x() + FSkImage.width() * viewScale() / 2;
        UpdateDivider();
    } else {
        Splitter->hide();
    }
    redrawWorkspace();
    FHistory->Save(FSkImage, FSkSourceImage, StateRecord::newPicture());
    enablePreviewTimer();
}

bool TForm1::DropZoneRectDragOver(const QStringList& fileNames) const {
    if (FDraggedThumbnailIndex >= 0) return true;
    return std::any_of(fileNames.begin(), fileNames.end(), isAcceptedImageName);
}

void TForm1::DropZoneRectDragDrop(const QStringList& fileNames) {
    if (FDraggedThumbnailIndex >= 0) {
        const int index = FDraggedThumbnailIndex;
        FDraggedThumbnailIndex = -1;
        emit thumbnailDropped(index);
        return;
    }
    for (const QString& name : fileNames) {
        if (isAcceptedImageName(name) && QFileInfo(name).isFile()) {
            LoadLargeImage(name);
            return;
        }
    }
}

// Restoring a state saves none and tells the gallery nothing.
void TForm1::undo() {
    QImage display, source;
    if (!FHistory->Undo(display, source)) return;
    FSkImage = display;
    FSkSourceImage = source;
    CenterImageInPaintBox();
    UpdateDivider();
    redrawWorkspace();
    keepForRecovery(); // the state shown is what a crash must not lose
}

void TForm1::redo() {
    QImage display, source;
    if (!FHistory->Redo(display, source)) return;
    FSkImage = display;
    FSkSourceImage = source;
    CenterImageInPaintBox();
    UpdateDivider();
    redrawWorkspace();
    keepForRecovery(); // the state shown is what a crash must not lose
}

} // namespace pictavo
