// The window's side of the gallery strip: the history feeds it, a double-click puts a tile's picture
// into the workspace, a tile dropped on the workspace loads or combines, and files are added by hand.
#include "app/main_window.h"

#include "app/gallery_strip.h"
#include "app/remembered_settings.h"
#include "app/widgets.h"
#include "app/workspace_view.h"
#include "history/image_history.h"
#include "io/image_io.h"

#include <QCheckBox>
#include <QFile>

namespace pictavo {

const QString TForm1::kGalleryOpenFilter =
    QStringLiteral("Image Files (*.jpg *.jpeg *.png *.bmp *.gif *.tiff *.webp);;All Files (*)");

void TForm1::buildGallery() {
    HistoryRect = new GalleryStrip(workspaceView, this);
    // The history's newest state holds the encoded bytes of what it reports: the gallery shares
    // them instead of keeping another copy of the pictures.
    connect(this, &TForm1::imageSaved, this,
            [this](const QImage& display, const QImage& source, bool sourceChange) {
                const TSnapshot newest = FHistory->Snapshot(FHistory->SaveIndex());
                HistoryRect->HistoryImageSaved(display, source, sourceChange, newest.DisplayData,
                                               sourceChange ? newest.SourceData : QByteArray());
            });
    connect(HistoryRect, &GalleryStrip::tileDoubleClicked, this, &TForm1::GalleryThumbnailDoubleClick);
    connect(HistoryRect, &GalleryStrip::dragStarting, this,
            [this](int index) { FDraggedThumbnailIndex = index; });
    // A drag that ended anywhere but the workspace leaves no index behind.
    connect(HistoryRect, &GalleryStrip::dragEnded, this, [this] { FDraggedThumbnailIndex = -1; });
    connect(this, &TForm1::thumbnailDropped, this, &TForm1::galleryThumbnailDropped);
    connect(HistoryRect, &GalleryStrip::addImageRequested, this, &TForm1::BtnAddToGalleryClick);
    connect(HistoryRect, &GalleryStrip::toggled, this, [this](bool open) {
        settings_->setGalleryOpen(open);
        UpdatePaintBoxSize();
        redrawWorkspace();
    });
}

void TForm1::GalleryThumbnailDoubleClick(int index) {
    // A run working on the current picture would land its result beside a source of another size:
    // the replacement waits for the run, as crop and rotate do.
    if (IsEffectRunning()) return;
    const QImage picture = HistoryRect->FGalleryItems.picture(index);
    if (picture.isNull()) {
        if (index >= 0 && index < HistoryRect->FGalleryItems.count())
            showMessage(QStringLiteral("Not enough memory to open the picture."));
        return;
    }
    FSkImage = picture;
    if (FSkSourceImage.isNull() || FSkSourceImage.size() != picture.size()) FSkSourceImage = picture;
    DropZoneRect->hide();
    CalculateBestFitAndCenter();
    if (isSplitViewOn()) {
        FDividerX = FPanOffset.x() + FSkImage.width() * viewScale() / 2;
        UpdateDivider();
    }
    redrawWorkspace();
    updateActions();
}

void TForm1::galleryThumbnailDropped(int index) {
    if (index < 0 || index >= HistoryRect->FGalleryItems.count()) return;
    const QImage picture = HistoryRect->FGalleryItems.picture(index);
    if (!FSkImage.isNull()) {
        ShowBlendDialog(picture);
        return;
    }
    if (picture.isNull()) {
        showMessage(QStringLiteral("Not enough memory to open the picture."));
        return;
    }
    FSkImage = picture;
    FSkSourceImage = picture;
    CalculateBestFitAndCenter();
    redrawWorkspace();
    FHistory->Save(FSkImage, FSkSourceImage, StateRecord::newPicture());
    DropZoneRect->hide();
    enablePreviewTimer();
}

void TForm1::BtnAddToGalleryClick() {
    const QString fileName =
        services_.openFileName(QStringLiteral("Add image to gallery"), kGalleryOpenFilter);
    if (fileName.isEmpty()) return;
    settings_->rememberOpenedFile(fileName);
    QFile file(fileName);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
    const QImage picture = bytes.isEmpty() ? QImage() : decodeImageBytes(bytes);
    if (picture.isNull()) {
        const QString reason = file.error() != QFileDevice::NoError
                                   ? file.errorString()
                                   : QStringLiteral("the file is not a picture");
        showMessage(QStringLiteral("Error loading image: ") + reason);
        return;
    }
    // The file's own bytes are the compressed copy: nothing is encoded again.
    HistoryRect->AddThumbnailToGallery(picture, bytes);
}

} // namespace pictavo
