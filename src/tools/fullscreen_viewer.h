// The full-screen viewer `TFullScreenForm`: the displayed result alone, fitted on white with a
// soft drop shadow, on the monitor that holds the main window. Any click or key release closes it.
#pragma once

#include <QDialog>
#include <QImage>

namespace pictavo {

// Where the picture goes in a viewer of `area`: the area less 50 pixels on every side, the
// picture scaled to fit (up or down) and centred. Empty for an empty picture.
QRectF fullScreenImageRect(const QSizeF& area, const QSize& image);

// The viewer's picture of `size` (white, the fitted image with its shadow).
QImage renderFullScreen(const QImage& image, const QSize& size);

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
