// The program's logo and the splash window's swirl artwork, drawn in code.
//
// The mark is a swirl of three painted strokes that wind into the centre, in the colours of a
// palette (amber, rose, violet, blue); the word mark is "Pictavo" in the window's font.
#pragma once

#include <QImage>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace pictavo {

// The mark alone, fitted into the square centred in `box`.
void paintLogoMark(QPainter& painter, const QRectF& box);

// The wide text logo (mark, then "Pictavo"), `width` logical pixels wide; height in proportion
// (a quarter of the width).
QImage renderWideLogo(int width, qreal devicePixelRatio);

// The splash window's background swirl: many translucent brush marks along a widening spiral.
QImage renderBackgroundSwirl(QSize size);
// The foreground swirl: fewer, brighter strokes on a tighter spiral.
QImage renderForegroundSwirl(QSize size);

// The toolbar's logo `PVLogo`: the wide logo, clickable.
class LogoWidget : public QWidget {
    Q_OBJECT
public:
    explicit LogoWidget(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(112, 28); }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage logo_; // drawn once per device pixel ratio
};

} // namespace pictavo
