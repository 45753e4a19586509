/*
 * Draws the splash as an animation driven by time alone. A 16 ms timer keeps repainting, and each
 * paint works out every element's opacity with fadeAt from the milliseconds since construction.
 * The swirls and their blurred copies are rendered once, in the constructor. A single-shot timer
 * ends the animation and emits handOver(), and showAgain() freezes the picture at its final state.
 */
#include "app/splash.h"
#include "core/version.h"

#include "app/logo.h"
#include "core/raster.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

namespace pictavo {

namespace {

constexpr int kFrameMs = 16;
const QString kVersionText = QStringLiteral("v") + QString::fromLatin1(kPictavoVersion);

} // namespace

TForm2::TForm2(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), frameTimer_(new QTimer(this)) {
    setObjectName(QStringLiteral("Form2"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(514, 513);
    // setFixedSize comes first because rect().center() needs the final size; with no primary
    // screen the window stays where Qt places it.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());

    const qreal dpr = devicePixelRatioF();
    FSkLogo = renderWideLogo(220, dpr);
    // Images are rendered at size() times the device pixel ratio and then tagged with that ratio,
    // so each one covers the logical 514 x 513 area at full device resolution.
    backgroundSwirl_ = renderBackgroundSwirl(size() * dpr);
    foregroundSwirl_ = renderForegroundSwirl(size() * dpr);
    // The foreground's inner glow: a blurred copy laid over it, fading as the glow softens.
    foregroundGlow_ = gaussianBlur(foregroundSwirl_, 6 * dpr, 6 * dpr);
    // The blur radii scale with the ratio, so the softness is the same in logical pixels on any
    // screen.
    swirlShadow_ = gaussianBlur(backgroundSwirl_, 14 * dpr, 14 * dpr);
    for (QImage* image : {&backgroundSwirl_, &foregroundSwirl_, &foregroundGlow_, &swirlShadow_})
        image->setDevicePixelRatio(dpr);

    clock_.start();
    frameTimer_->setInterval(kFrameMs);
    // qOverload<> picks the parameterless QWidget::update; each tick schedules one repaint, about
    // 60 a second.
    connect(frameTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    frameTimer_->start();

    handOverTimer = new QTimer(this);
    handOverTimer->setObjectName(QStringLiteral("Timer1"));
    handOverTimer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the hand-over must not come before the fade has ended.
    handOverTimer->setTimerType(Qt::PreciseTimer);
    handOverTimer->setInterval(kHandOverMs);
    connect(handOverTimer, &QTimer::timeout, this, [this] {
        handOverTimer->stop();
        // Both timers stop before the signal, so no further frames are scheduled; the window hides
        // only after handOver() has been emitted.
        frameTimer_->stop();
        emit handOver();
        hide();
    });
    handOverTimer->start();
}

int TForm2::elapsedMs() const {
    // At 3600 ms every fade-in has just ended and the fade-out has not begun: the logo's fade (100
    // + 3500) and the label's (1100 + 2500) both end exactly there.
    return still_ ? 3600 : int(clock_.elapsed());
}

double TForm2::fadeAt(int ms, int delayMs, int durationMs, double from, double to) {
    // For example, fadeAt(1500, 500, 2000, 0, 0.8) is 1000 of 2000 ms past the delay and gives
    // 0.4. A durationMs of 0 never divides, because any ms past the delay already returns `to`.
    if (ms <= delayMs) return from;
    if (ms >= delayMs + durationMs) return to;
    return from + (to - from) * double(ms - delayMs) / durationMs;
}

double TForm2::panelOpacityAt(int ms) {
    // At 4750 ms the panel is 1 - 750 / 1500 = 0.5; it reaches 0 at 5500, the moment of the
    // hand-over.
    return fadeAt(ms, kFadeOutStartMs, kFadeOutMs, 1, 0);
}

void TForm2::showAgain(QWidget* over) {
    still_ = true;
    frameTimer_->stop();
    if (over) move(over->geometry().center() - rect().center());
    show();
    raise();
    activateWindow();
    update();
}

void TForm2::paintEvent(QPaintEvent*) {
    const int t = elapsedMs();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double panel = still_ ? 1.0 : panelOpacityAt(t);
    if (panel <= 0) return;

    // Background swirl and its shadow.
    painter.setOpacity(panel * fadeAt(t, 500, 2000, 0, 0.8));
    // The shadow sits 6 pixels below the swirl and is drawn first, so the swirl covers it.
    painter.drawImage(QPointF(0, 6), swirlShadow_);
    painter.setOpacity(panel * fadeAt(t, 500, 2000, 0.4, 1));
    painter.drawImage(QPointF(0, 0), backgroundSwirl_);

    // Foreground swirl whose inner glow softens from 2 to 0.
    const double glow = fadeAt(t, 0, 2500, 2, 0);
    painter.setOpacity(panel);
    painter.drawImage(QPointF(0, 0), foregroundSwirl_);
    if (glow > 0) {
        // A glow of 2 maps to opacity 1; at 1250 ms the glow is 1, so the additive layer is at
        // half strength.
        painter.setOpacity(panel * glow / 2);
        painter.setCompositionMode(QPainter::CompositionMode_Plus);
        painter.drawImage(QPointF(0, 0), foregroundGlow_);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    // A dark disc behind the logo keeps it readable over the swirls.
    const QPointF centre = QRectF(rect()).center();
    QRadialGradient disc(centre, 150);
    disc.setColorAt(0, QColor(17, 24, 39, 245));
    disc.setColorAt(0.75, QColor(17, 24, 39, 220));
    disc.setColorAt(1, QColor(17, 24, 39, 0));
    painter.setOpacity(panel * fadeAt(t, 0, 800, 0.5, 1));
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(centre, 150, 150);

    // The logo, 220 pixels wide, centred.
    const QSizeF logoSize = QSizeF(FSkLogo.size()) / FSkLogo.devicePixelRatio();
    painter.setOpacity(panel * fadeAt(t, 100, 3500, 0, 1));
    painter.drawImage(QPointF(centre.x() - logoSize.width() / 2, centre.y() - logoSize.height() / 2 - 8),
                      FSkLogo);

    // The version label and its shadow.
    QFont font = painter.font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    painter.setFont(font);
    const QRectF label(0, centre.y() + logoSize.height() / 2, width(), 24);
    painter.setOpacity(panel * fadeAt(t, 1100, 2500, 0, 0.85));
    painter.setPen(QColor(0, 0, 0));
    // The black shadow copy goes first, 1 right and 2 down, at a lower peak opacity than the
    // label.
    painter.drawText(label.translated(1, 2), Qt::AlignCenter, kVersionText);
    painter.setOpacity(panel * fadeAt(t, 1100, 2500, 0, 1));
    painter.setPen(QColor(0xD5, 0xD5, 0xD5));
    painter.drawText(label, Qt::AlignCenter, kVersionText);
}

void TForm2::mouseReleaseEvent(QMouseEvent* event) {
    if (mainWindowExists_ && event->button() == Qt::LeftButton) hide();
}

void TForm2::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && mainWindowExists_ && !isActiveWindow() && isVisible())
        hide();
    QWidget::changeEvent(event);
}

} // namespace pictavo
