// The modal overlay in which the window shows its tool panels (resize, textures, frames,
// combining): the panel, centred, over a blurred and darkened picture of the window taken when it
// opened, with rounded corners. The picture swallows the mouse, so the window behind is inert.
#pragma once

#include <QImage>
#include <QRegion>
#include <QWidget>

namespace pictavo {

// The overlay's background from a grab of the window (device pixels, `scale` device pixels per
// window pixel): clipped to a rounded rectangle of radius 15 x scale, blurred with sigma 10,
// darkened with black at alpha 100 of 255.
QImage overlayBackground(const QImage& windowPicture, qreal scale);

// `layOverlayContainer`: covers its parent's client area, above every other control.
class OverlayContainer : public QWidget {
    Q_OBJECT
public:
    explicit OverlayContainer(QWidget* window);

    // ShowOverlayPanel: frees what the container held, grabs the window, and shows `panel` centred
    // over the blurred picture. The container takes ownership of the panel.
    void showPanel(QWidget* panel);
    // A panel that lies over the window without the picture behind it (the manual brush): it fills
    // the container, and the container takes mouse hits only inside `setHitRegion`'s region.
    void showClearPanel(QWidget* panel);
    void setHitRegion(const QRegion& region) { setMask(region); }
    // CloseOverlay: hides the container and frees its children.
    void close();
    QWidget* panel() const { return panel_; }
    QImage background() const { return background_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void clear();
    QImage background_;
    QWidget* panel_ = nullptr;
    bool clear_ = false; // the panel fills the container, with no background
};

} // namespace pictavo
