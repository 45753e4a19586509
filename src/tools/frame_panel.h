// The frame panel `TFrame3`: the thumbnails of the repository's frames (and custom ones loaded
// from files), margin size and colour, a preview of the frame around a grey stand-in for the photo,
// "Apply frame", "Cancel" and "Apply brushstrokes frame".
#pragma once

#include "engine/repository.h"

#include <QImage>
#include <QRectF>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;

namespace pictavo {

class ThumbnailGrid;

struct StoredFrameSettings {
    bool StoredSettingsValid = false;
    QString StoredFrameName;
    double StoredFrameSize = 150;
    QRgb StoredFrameColor = 0xFFFFFFFF;
};

class TFrame3 : public QWidget {
    Q_OBJECT
public:
    TFrame3(ImageList* frames, StoredFrameSettings* stored, QWidget* parent = nullptr);

    std::function<void(TFrame3* sender, const QImage& AFrameBitmap, int AMarginSize, QRgb AMarginColor)>
        OnFrameSelected;
    std::function<void(QRgb color, int borderWidth, int brushSize)> OnBrushstrokeFrame;
    std::function<void()> OnClose; // posts CloseOverlay
    std::function<QString()> OpenDialog1;
    std::function<void(const QString&)> showMessage;

    void LoadFrames();
    void SelectFrameThumbnail(int index);
    void StoreFrameSettings();
    void RestoreFrameSettings();
    double GetMarginSizeValue() const;
    QRgb marginColor() const;
    void setMarginColor(QRgb color); // picks the drop-down's entry, adding one for an unlisted colour
    void Button1Click();
    void Button2Click();
    void BtnLoadCustomClick();
    void BtnApplyBrushstrokeFrameClick();
    void pbPreviewFrameDraw(class QPainter& painter, const QRect& box);

    QLabel* Label1;
    ThumbnailGrid* ScrollBoxFrames;
    QSpinBox* NumberBox1;      // margin size
    QComboBox* ComboColorBox1; // margin colour
    QWidget* pbPreviewFrame;
    QPushButton *BtnLoadCustom, *Button1, *Button2, *BtnApplyBrushstrokeFrame;
    QTimer* FPreviewTimer;
    QRectF FApertureRect{0, 0, 1, 1};
    QImage FCustomFrameBitmap;

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ImageList* frames_;
    StoredFrameSettings* stored_;
};

} // namespace pictavo
