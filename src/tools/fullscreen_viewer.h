// The full-screen viewer `TFullScreenForm`: the displayed result alone, fitted on white with a
// soft drop shadow, on the monitor that holds the main window. Any click or key release closes it.
#pragma once

#include <QDialog>
#include <QImage>

namespace pictavo {

// Where the picture goes in a viewer of `area`: the area less `margin` pixels on every side, the
// picture scaled to fit (up or down) and centred. Empty for an empty picture.
QRectF fullScreenImageRect(const QSizeF& area, const QSize& image, double margin = 50);

// The viewer's picture of `size` device pixels (white, the fitted image with its shadow) for a
// display of `devicePixelRatio` device pixels per logical pixel: margin and shadow keep their
// logical size, the picture is drawn at the display's own resolution.
QImage renderFullScreen(const QImage& image, const QSize& size, qreal devicePixelRatio = 1);

class TFullScreenForm : public QDialog {
    Q_OBJECT
public:
    TFullScreenForm(QWidget* owner, const QImage& image);
    QImage image() const { return FImage; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    QImage FImage;
    QImage frame_;
};

} // namespace pictavo
