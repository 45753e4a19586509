// The texture panel `TFrameTextureSelector`: the thumbnails of the repository's textures (and of
// custom ones loaded from files), strength and scale, a live preview with zoom and pan, Apply and
// Cancel. It reports the choice through OnTextureSelected; the window applies it.
#pragma once

#include "engine/repository.h"
#include "tools/texture.h"

#include <QImage>
#include <QPointF>
#include <QWidget>

#include <functional>

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace pictavo {

class ThumbnailGrid;

// The panel's choices, kept by the window between openings (also after Cancel).
struct StoredTextureSettings {
    bool StoredTextureSettingsValid = false;
    QString StoredTextureName;
    double StoredTextureStrength = 50;
    double StoredTextureScale = 1;
};

class TFrameTextureSelector : public QWidget {
    Q_OBJECT
public:
    // `textures` is the repository's list (custom textures are appended to it); `displayed` the
    // picture the preview shows; `stored` the window's settings memory. All outlive the panel.
    TFrameTextureSelector(ImageList* textures, const QImage& displayed, StoredTextureSettings* stored,
                          QWidget* parent = nullptr);

    std::function<void(TFrameTextureSelector* sender, const QImage& ATextureBitmap, int AStrength,
                       float AScale)>
        OnTextureSelected;
    std::function<void()> OnClose; // posts CloseOverlay
    // The file dialog (an empty name: cancelled) and the message box.
    std::function<QString()> OpenDialog1;
    std::function<void(const QString&)> showMessage;

    void LoadTextures();
    void SelectTextureThumbnail(int index);
    void StoreTextureSettings();
    void RestoreTextureSettings();
    double GetStrengthValue() const;
    double GetScaleValue() const;
    void Button1Click();
    void Button2Click();
    void BtnLoadCustomClick();
    // Draws the preview box (pbPreviewTextureDraw).
    void pbPreviewTextureDraw(class QPainter& painter, const QRect& box);
    // The preview's wheel: zoom around the box's centre, with Ctrl also the scale.
    void previewWheel(int delta, bool ctrl);

    QLabel* TitleLabel;
    ThumbnailGrid* ScrollBoxTextures;
    QSpinBox* NumberBoxStrength;
    QDoubleSpinBox* NumberBoxScale;
    QWidget* pbPreviewTexture;
    QPushButton *BtnLoadCustom, *Button1, *Button2;

    float FPanOffsetX = 0, FPanOffsetY = 0;
    float FPreviewZoom = 1;
    bool FIsPanning = false;
    QPointF FLastMousePos;
    QImage FCustomTextureBitmap;

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ImageList* textures_;
    QImage displayed_;
    StoredTextureSettings* stored_;
    LuminanceMap selectedMap_; // of the selected texture, for the preview
};

} // namespace pictavo
