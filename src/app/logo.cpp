/*
 * Draws the logo mark, the wide text logo and the splash's two swirl images with QPainter, without
 * any image files. The wide logo puts the mark in its left square and the word beside it. Both
 * swirls come from one routine that lays brush marks along a spiral, with randomness drawn from a
 * generator started with a fixed seed for each swirl. LogoWidget renders the wide logo lazily and
 * renders it again only when its device pixel ratio changes.
 */
#include "app/logo.h"

#include "core/random.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace pictavo {

namespace {

// Ordered amber, rose, violet, blue; the mark gives stroke k the colour at index k, and the swirls
// read the array from the end.
const QColor kStrokeColors[] = {QColor(0xF5, 0x9E, 0x0B), QColor(0xEC, 0x48, 0x99), QColor(0x8B, 0x5C, 0xF6),
                                QColor(0x3B, 0x82, 0xF6)};

// A point of the swirl: angle in radians, radius as a fraction of the outer radius.
QPointF polar(const QPointF& centre, double radius, double angle) {
    return centre + QPointF(std::cos(angle), std::sin(angle)) * radius;
}

// Colour along the splash swirls: blue -> violet -> rose -> amber as t goes 0 -> 1.
QColor swirlColor(double t, int alpha) {
    // For t = 0.5 this gives 1.5, so i = 1 and f = 0.5: halfway between violet and rose. At t = 1,
    // i is held at 2 and f = 1, which gives pure amber.
    t = std::clamp(t, 0.0, 1.0) * 3;
    const int i = std::min(int(t), 2);
    const double f = t - i;
    const QColor a = kStrokeColors[3 - i], b = kStrokeColors[2 - i];
    return QColor(int(a.red() + (b.red() - a.red()) * f), int(a.green() + (b.green() - a.green()) * f),
                  int(a.blue() + (b.blue() - a.blue()) * f), alpha);
}

} // namespace

void paintLogoMark(QPainter& painter, const QRectF& box) {
    const double side = std::min(box.width(), box.height());
    const QPointF c = box.center();
    const double R = side / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Three strokes, 120 degrees apart, each winding from the rim towards the centre and
    // thinning as it goes, like a brush running out of paint.
    for (int k = 0; k < 3; ++k) {
        // The first stroke starts at the top (-90 degrees); the others follow 120 degrees apart.
        const double start = -std::numbers::pi / 2 + k * 2 * std::numbers::pi / 3;
        const int steps = 24;
        for (int s = 0; s < steps; ++s) {
            const double t0 = double(s) / steps, t1 = double(s + 1) / steps;
            // Each stroke turns through 3.4 radians while its radius falls from 0.86 R to 0.24 R
            // and its pen narrows from 0.30 R to 0.10 R, drawn as 24 round-capped pieces.
            const double a0 = start + t0 * 3.4, a1 = start + t1 * 3.4;
            const double r0 = R * (0.86 - 0.62 * t0), r1 = R * (0.86 - 0.62 * t1);
            QColor color = kStrokeColors[k];
            // Each stroke grows lighter towards the centre, up to about 124 % at its last piece.
            color = color.lighter(100 + int(25 * t0));
            QPen pen(color, R * (0.30 - 0.20 * t0), Qt::SolidLine, Qt::RoundCap);
            painter.setPen(pen);
            painter.drawLine(polar(c, r0, a0), polar(c, r1, a1));
        }
    }
    // The dot in the eye of the swirl.
    painter.setPen(Qt::NoPen);
    painter.setBrush(kStrokeColors[3]);
    painter.drawEllipse(c, R * 0.13, R * 0.13);
    painter.restore();
}

QImage renderWideLogo(int width, qreal devicePixelRatio) {
    // At least one pixel high, so widths below 4 still give a usable image.
    const int height = std::max(1, width / 4);
    QImage image(QSize(width, height) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintLogoMark(painter, QRectF(0, 0, height, height));
    QFont font = painter.font();
    font.setWeight(QFont::Bold);
    font.setPixelSize(std::max(1, int(height * 0.72)));
    font.setLetterSpacing(QFont::PercentageSpacing, 98);
    painter.setFont(font);
    // The word begins 0.22 of the height past the mark's square, which is height x height.
    const QRectF text(height * 1.22, 0, width - height * 1.22, height);
    painter.setPen(QColor(0xF3, 0xF4, 0xF6));
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Pictavo"));
    return image;
}

namespace {

QImage renderSwirl(QSize size, int marks, double turns, double innerRadius, double outerRadius,
                   double minWidth, double maxWidth, int minAlpha, int maxAlpha, std::uint32_t seed) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    RandomGenerator random(seed);
    const QPointF c(size.width() / 2.0, size.height() / 2.0);
    const double R = std::min(size.width(), size.height()) / 2.0;
    for (int i = 0; i < marks; ++i) {
        // t runs from 0 up to (marks - 1) / marks and sets angle, radius, width and colour along
        // the spiral.
        const double t = double(i) / marks;
        const double jitter = random.RandomReal() - 0.5;
        const double angle = t * turns * 2 * std::numbers::pi + jitter * 0.25;
        // The radius grows from innerRadius to outerRadius (as fractions of R) along t raised to
        // 0.8, then varies by up to 4 % either way.
        const double radius = R * (innerRadius + (outerRadius - innerRadius) * std::pow(t, 0.8)) *
                              (1 + (random.RandomReal() - 0.5) * 0.08);
        // Each mark is a short curved stroke along the spiral's direction of travel.
        const double length = 0.28 + random.RandomReal() * 0.35;
        QPainterPath path;
        const int segments = 6;
        for (int s = 0; s <= segments; ++s) {
            // A mark's length is an angle of 0.28 to 0.63 radians, split into six segments whose
            // radius shrinks by 5 % from start to end.
            const double a = angle + length * s / segments;
            const double r = radius * (1 - 0.05 * s / segments);
            const QPointF p = polar(c, r, a);
            if (s == 0)
                path.moveTo(p);
            else
                path.lineTo(p);
        }
        // Widths shrink by up to 40 % towards the outer end of the spiral.
        const double width =
            minWidth + (maxWidth - minWidth) * (0.4 + 0.6 * random.RandomReal()) * (1 - 0.4 * t);
        const int alpha = minAlpha + int((maxAlpha - minAlpha) * random.RandomReal());
        // Widths are given for R = 256 and scaled by R / 256, so a 512-pixel square uses them as
        // they stand. The jitter also shifts the mark's colour slightly.
        painter.setPen(QPen(swirlColor(t + jitter * 0.1, alpha), width * R / 256, Qt::SolidLine, Qt::RoundCap,
                            Qt::RoundJoin));
        painter.drawPath(path);
    }
    return image;
}

} // namespace

QImage renderBackgroundSwirl(QSize size) {
    // 420 faint marks (alpha 30 to 120) over 2.6 turns from 0.30 R to 0.97 R.
    return renderSwirl(size, 420, 2.6, 0.30, 0.97, 4, 16, 30, 120, 20240601u);
}

QImage renderForegroundSwirl(QSize size) {
    // 120 bolder marks (alpha 150 to 255) over 1.7 turns in a narrower ring, 0.52 R to 0.86 R.
    return renderSwirl(size, 120, 1.7, 0.52, 0.86, 2, 6, 150, 255, 19690420u);
}

// ---------------------------------------------------------------------------------------------
// LogoWidget

LogoWidget::LogoWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PVLogo"));
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
}

void LogoWidget::paintEvent(QPaintEvent*) {
    // The widget's size is fixed, so only a move to a screen with another ratio, or the first
    // paint, makes a new picture.
    if (logo_.isNull() || logo_.devicePixelRatio() != devicePixelRatioF())
        logo_ = renderWideLogo(width(), devicePixelRatioF());
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), logo_);
}

void LogoWidget::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is released outside the widget does not emit clicked.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

} // namespace pictavo
