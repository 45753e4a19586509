/*
 * Small hand-painted widgets for the window, coloured from the theme palette. Most of them keep a
 * hover flag that enterEvent and leaveEvent set, and they repaint from it. Instead of acting on
 * clicks themselves, they report clicks, hovers and mouse moves as signals. Composite widgets
 * (ToolRow, EffectExpander, the preview's zoom box) tie their children's hover state together, and
 * they either make the children ignore the mouse or filter the children's events, so that the
 * parent decides what a click means. Animated parts (switch thumb, progress width) are driven by a
 * QVariantAnimation that restarts from the current value.
 */
#include "app/widgets.h"

#include "app/icons.h"
#include "core/pixel.h"

#include <QCursor>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <cmath>

namespace pictavo {

// ---------------------------------------------------------------------------------------------
// IconButton

IconButton::IconButton(const QString& iconName, QSize buttonSize, int iconSize, QWidget* parent)
    : QAbstractButton(parent), iconName_(iconName), buttonSize_(buttonSize), iconSize_(iconSize) {
    // A fixed size keeps layouts from stretching the button; paintEvent centres the icon inside
    // it.
    setFixedSize(buttonSize);
    // NoFocus keeps a click from taking the keyboard focus away from other widgets.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void IconButton::setIconName(const QString& iconName) {
    iconName_ = iconName;
    update();
}

void IconButton::setColors(const QColor& idle, const QColor& hover) {
    idle_ = idle;
    hover_ = hover;
    update();
}

void IconButton::setFills(const QColor& rest, const QColor& hover, int radius) {
    restFill_ = rest;
    hoverFill_ = hover;
    fillRadius_ = radius;
    update();
}

// A valid forced colour overrides the hover state; passing an invalid QColor to setForcedColor
// hands control back to hovering.
QColor IconButton::iconColor() const {
    if (forced_.isValid()) return forced_;
    return hovered_ ? hover_ : idle_;
}

void IconButton::setForcedColor(const QColor& color) {
    forced_ = color;
    update();
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = hovered_ ? hoverFill_ : restFill_;
    // A fully transparent fill is skipped, so only the icon is drawn.
    if (fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(rect(), fillRadius_, fillRadius_);
    }
    if (isDown()) painter.setOpacity(0.7);
    // setOpacity replaces rather than multiplies, so a disabled button shows at 0.35 even while it
    // is down.
    if (!isEnabled()) painter.setOpacity(0.35); // a command that cannot run now
    const QSize size(iconSize_, iconSize_);
    const QPixmap icon = tintedIcon(iconName_, size, iconColor(), devicePixelRatioF());
    // Integer centring: an 18-pixel icon in a 20-pixel button starts at 1, and 1 pixel lower while
    // it is pressed.
    const QPoint at((width() - iconSize_) / 2, (height() - iconSize_) / 2 + (isDown() ? 1 : 0));
    painter.drawPixmap(at, icon);
}

void IconButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    emit hoverChanged(true);
    QAbstractButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    emit hoverChanged(false);
    QAbstractButton::leaveEvent(event);
}

void IconButton::mousePressEvent(QMouseEvent* event) {
    // A right press is accepted here and never reaches QAbstractButton, so the button neither goes
    // down nor emits clicked().
    if (event->button() == Qt::RightButton) {
        emit rightPressed();
        event->accept();
        return;
    }
    QAbstractButton::mousePressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// HoverLabel

HoverLabel::HoverLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setFocusPolicy(Qt::NoFocus);
    // Sets the palette at once, so the label has its colours before any hover or setColors call.
    applyColor();
}

void HoverLabel::setColors(const QColor& idle, const QColor& hover) {
    idle_ = idle;
    hover_ = hover;
    applyColor();
}

void HoverLabel::setForcedHover(bool on) {
    forced_ = on;
    applyColor();
}

QColor HoverLabel::textColor() const {
    return (hovered_ || forced_) ? hover_ : idle_;
}

// Writes the active text colour from the hover state and a disabled colour of the idle colour at
// 40 % alpha (about 102 of 255).
void HoverLabel::applyColor() {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, textColor());
    QColor dimmed = idle_;
    dimmed.setAlphaF(0.4f);
    p.setColor(QPalette::Disabled, QPalette::WindowText, dimmed);
    setPalette(p);
}

void HoverLabel::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    applyColor();
    emit hoverChanged(true);
    QLabel::enterEvent(event);
}

void HoverLabel::leaveEvent(QEvent* event) {
    hovered_ = false;
    applyColor();
    emit hoverChanged(false);
    QLabel::leaveEvent(event);
}

void HoverLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Only a release inside the label counts, so pressing, dragging off and releasing cancels the
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
    QLabel::mouseReleaseEvent(event);
}

void HoverLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit doubleClicked();
    QLabel::mouseDoubleClickEvent(event);
}

// ---------------------------------------------------------------------------------------------
// ToolRow

ToolRow::ToolRow(const QString& iconName, const QString& text, QWidget* parent) : QWidget(parent) {
    setFixedSize(203, 36);
    setCursor(Qt::PointingHandCursor);
    icon_ = new IconButton(iconName, QSize(20, 20), 18, this);
    icon_->move(12, 8);
    label_ = new HoverLabel(text, this);
    label_->setGeometry(44, 0, 150, 36);
    // The row takes every mouse event, so that a click on the icon or the label is a click on it.
    icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Starts unhovered, which also gives the icon the label's idle colour.
    setHovered(false);
}

void ToolRow::setHovered(bool on) {
    hovered_ = on;
    // The label decides the colour and the icon copies it, so the two always match.
    label_->setForcedHover(on);
    icon_->setForcedColor(label_->textColor());
    update();
}

void ToolRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // lighter(118) makes the row about 18 % brighter under the mouse.
    painter.setBrush(theme::argb(theme::kFrameSolid).lighter(hovered_ ? 118 : 100));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

void ToolRow::enterEvent(QEnterEvent* event) {
    // A disabled row does not light up when the mouse enters.
    setHovered(isEnabled());
    QWidget::enterEvent(event);
}

void ToolRow::leaveEvent(QEvent* event) {
    setHovered(false);
    QWidget::leaveEvent(event);
}

void ToolRow::changeEvent(QEvent* event) {
    // A row disabled while under the mouse drops its highlight at once, instead of waiting for a
    // leave event.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) setHovered(false);
    QWidget::changeEvent(event);
}

void ToolRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
    QWidget::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------------------------------------
// ToggleSwitch

ToggleSwitch::ToggleSwitch(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this)) {
    setFixedSize(38, 18);
    setCursor(Qt::PointingHandCursor);
    // A 50 ms linear slide of the thumb; valueChanged feeds each step to setThumbX.
    animation_->setDuration(50);
    animation_->setEasingCurve(QEasingCurve::Linear);
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setThumbX(v.toReal()); });
}

void ToggleSwitch::setOn(bool on, bool animate) {
    on_ = on;
    const qreal target = on ? kThumbOnX : kThumbOffX;
    // Stopping first lets a toggle during a slide restart from the thumb's current place, so the
    // slide reverses without a jump.
    animation_->stop();
    if (animate) {
        animation_->setStartValue(thumbX_);
        animation_->setEndValue(target);
        animation_->start();
    } else {
        setThumbX(target);
    }
    // The track and thumb colours follow on_ rather than the thumb's position, so they change at
    // once while the thumb is still moving.
    update();
}

void ToggleSwitch::setThumbX(qreal x) {
    thumbX_ = x;
    update();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme::argb(on_ ? theme::kSwitchOn : theme::kSwitchOff));
    painter.drawRoundedRect(QRectF(rect()), 9, 9);
    painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
    painter.setBrush(Qt::NoBrush);
    // The 1-pixel outline is inset by half a pixel so the stroke falls on whole pixels inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8.5, 8.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme::argb(on_ ? theme::kThumbOn : theme::kThumbOff));
    painter.drawEllipse(QRectF(thumbX_, 1, 18, 16));
}

void ToggleSwitch::mouseReleaseEvent(QMouseEvent* event) {
    // The switch does not flip itself; whoever handles clicked() must call setOn.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
    QWidget::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------------------------------------
// TrackBar

TrackBar::TrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    // The slider works in integers scaled by kScale, so one unit of the 0 to 100 range holds
    // kScale steps.
    setRange(0, 100 * kScale);
    setSingleStep(kScale);
    setPageStep(10 * kScale);
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(22);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { height: 4px; background: #374151; border-radius: 2px; }"
        "QSlider::sub-page:horizontal { height: 4px; background: #3B82F6; border-radius: 2px; }"
        "QSlider::add-page:horizontal { height: 4px; background: #374151; border-radius: 2px; }"
        "QSlider::handle:horizontal { background: #F3F4F6; border: 2px solid #3B82F6; width: 10px;"
        " height: 10px; margin: -5px 0; border-radius: 7px; }"
        "QSlider::handle:horizontal:hover { background: #FFFFFF; border-color: #60A5FA; }"));
    // Every value change, from dragging or from setPosition, is passed on as tracking().
    connect(this, &QSlider::valueChanged, this, &TrackBar::tracking);
}

void TrackBar::setPosition(double value) {
    // Out-of-range input is clamped first, so 150 sets the maximum and -3 sets 0.
    setValue(int(std::lround(std::clamp(value, 0.0, 100.0) * kScale)));
}

int TrackBar::roundedValue() const {
    return roundHalfEven(position());
}

// ---------------------------------------------------------------------------------------------
// EffectExpander

EffectExpander::EffectExpander(const QString& iconName, const QString& caption, const QStringList& items,
                               QWidget* parent)
    : QWidget(parent), caption_(caption) {
    // Mouse tracking lets mouseMoveEvent follow the pointer with no button held, to light the
    // header.
    setMouseTracking(true);
    icon_ = new IconButton(iconName, QSize(20, 20), 18, this);
    icon_->move(10, 3);
    // Clicking the header icon counts the same as clicking the header text.
    connect(icon_, &QAbstractButton::clicked, this, &EffectExpander::headerClicked);
    connect(icon_, &IconButton::hoverChanged, this, [this](bool on) { setHeaderHovered(on); });

    list_ = new QListWidget(this);
    list_->setFocusPolicy(Qt::NoFocus);
    // Rows only light up on hover; no row stays selected.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMouseTracking(true);
    list_->setCursor(Qt::PointingHandCursor);
    list_->setStyleSheet(
        QStringLiteral("QListWidget { background: transparent; color: #D5D5D5; outline: none; }"
                       "QListWidget::item { padding-left: 30px; border-radius: 6px; }"
                       "QListWidget::item:hover { background: #1F2937; color: #FFFFFF; }"));
    for (const QString& text : items) {
        auto* item = new QListWidgetItem(text, list_);
        item->setSizeHint(QSize(0, theme::kListItemHeight));
    }
    // The list is exactly as tall as its rows and has no scroll bars: 5 items give 150 pixels
    // below the 25-pixel header.
    list_->setGeometry(0, theme::kExpanderHeader, 203, int(items.size()) * theme::kListItemHeight);
    list_->setVisible(false);
    setFixedWidth(203);
    setFixedHeight(theme::kExpanderHeader);
}

void EffectExpander::setExpanded(bool on) {
    expanded_ = on;
    list_->setVisible(on);
    // Expanded height is header plus rows, so 5 items give 175; collapsed it is the header alone.
    setFixedHeight(on ? list_->count() * theme::kListItemHeight + theme::kExpanderHeader
                      : theme::kExpanderHeader);
    update();
}

QColor EffectExpander::headerColor() const {
    return theme::argb(headerHovered_ ? theme::kHoverText : theme::kIdleText);
}

void EffectExpander::setHeaderHovered(bool on) {
    // The early return keeps every mouse move from forcing a repaint.
    if (headerHovered_ == on) return;
    headerHovered_ = on;
    icon_->setForcedColor(headerColor());
    update();
}

void EffectExpander::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The icon's colour is set again on each paint, so it follows the header even after
    // setHeaderHovered was skipped.
    icon_->setForcedColor(headerColor());
    QFont font = this->font();
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(headerColor());
    painter.drawText(QRect(40, 0, width() - 70, theme::kExpanderHeader), Qt::AlignVCenter | Qt::AlignLeft,
                     caption_);
    // Chevron: down when open, right when closed.
    const QPixmap chevron =
        tintedIcon(QStringLiteral("chevron"), QSize(16, 16), headerColor(), devicePixelRatioF());
    // Moving the origin to the chevron's centre makes the rotation turn it in place; -90 degrees
    // turns the open, downward chevron to the right.
    painter.translate(width() - 20, theme::kExpanderHeader / 2.0);
    if (!expanded_) painter.rotate(-90);
    painter.drawPixmap(QPointF(-8, -8), chevron);
}

void EffectExpander::mouseReleaseEvent(QMouseEvent* event) {
    // Releases over the list rows fall outside the header band and do not toggle the expander.
    if (event->button() == Qt::LeftButton && event->position().y() < theme::kExpanderHeader)
        emit headerClicked();
    QWidget::mouseReleaseEvent(event);
}

void EffectExpander::mouseMoveEvent(QMouseEvent* event) {
    setHeaderHovered(event->position().y() < theme::kExpanderHeader);
    // Below the header the cursor goes back to an arrow.
    setCursor(event->position().y() < theme::kExpanderHeader ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void EffectExpander::leaveEvent(QEvent* event) {
    // On leaving, the header stays lit only while the header icon still reports hover.
    setHeaderHovered(icon_->isHovered());
    QWidget::leaveEvent(event);
}

// ---------------------------------------------------------------------------------------------
// RoundedPanel

RoundedPanel::RoundedPanel(QWidget* parent, const QColor& fill, int radius)
    : QWidget(parent), fill_(fill), radius_(radius) {}

void RoundedPanel::setFill(const QColor& fill) {
    fill_ = fill;
    update();
}

void RoundedPanel::setBorder(const QColor& color, qreal width, bool dashed) {
    border_ = color;
    borderWidth_ = width;
    dashed_ = dashed;
    update();
}

void RoundedPanel::setRadius(int radius) {
    radius_ = radius;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by half the border width keeps the whole stroke inside the widget: a 2-pixel
    // border is inset by 1.
    const qreal inset = borderWidth_ / 2;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setBrush(fill_);
    // With width 0 or a transparent colour no outline is drawn, only the fill.
    if (borderWidth_ > 0 && border_.alpha() > 0) {
        QPen pen(border_, borderWidth_);
        // The dash pattern is measured in pen widths: 4 on, 3 off.
        if (dashed_) pen.setDashPattern({4, 3});
        painter.setPen(pen);
    } else {
        painter.setPen(Qt::NoPen);
    }
    painter.drawRoundedRect(r, radius_, radius_);
}

// ---------------------------------------------------------------------------------------------
// PreviewPane

PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent) {
    setFixedSize(200, 200);
    setCursor(Qt::SizeAllCursor);

    PreviewZoomRect = new RoundedPanel(this, theme::argb(theme::kPanel), 15);
    PreviewZoomRect->setObjectName(QStringLiteral("PreviewZoomRect"));
    // The zoom box is 100 x 36, centred across the 200-pixel pane and 8 pixels above its bottom
    // edge, so it sits at 50, 156.
    PreviewZoomRect->setGeometry((width() - 100) / 2, height() - 36 - 8, 100, 36);
    PreviewZoomRect->setCursor(Qt::PointingHandCursor);
    zoomBoxOpacity_ = new QGraphicsOpacityEffect(PreviewZoomRect);
    // At opacity 0 the box is invisible but still there, and it still takes the mouse.
    zoomBoxOpacity_->setOpacity(0);
    PreviewZoomRect->setGraphicsEffect(zoomBoxOpacity_);

    previewZoomOutIcon = new IconButton(QStringLiteral("zoom-out"), QSize(24, 24), 16, PreviewZoomRect);
    previewZoomOutIcon->setObjectName(QStringLiteral("zoomoutskvg"));
    previewZoomOutIcon->move(6, 6);
    previewZoomLabel = new HoverLabel(QStringLiteral("100%"), PreviewZoomRect);
    previewZoomLabel->setObjectName(QStringLiteral("Label22"));
    previewZoomLabel->setAlignment(Qt::AlignCenter);
    previewZoomLabel->setGeometry(30, 6, 40, 24);
    previewZoomLabel->setCursor(Qt::PointingHandCursor);
    QFont font = previewZoomLabel->font();
    font.setPixelSize(11);
    previewZoomLabel->setFont(font);
    previewZoomInIcon = new IconButton(QStringLiteral("zoom-in"), QSize(24, 24), 16, PreviewZoomRect);
    previewZoomInIcon->setObjectName(QStringLiteral("zoominskvg"));
    previewZoomInIcon->move(70, 6);
    // The pane watches the box and each of its parts, so entering any of them shows the box and
    // presses on them are kept from the picture.
    for (QWidget* part : {static_cast<QWidget*>(PreviewZoomRect), static_cast<QWidget*>(previewZoomOutIcon),
                          static_cast<QWidget*>(previewZoomLabel), static_cast<QWidget*>(previewZoomInIcon)})
        part->installEventFilter(this);
}

void PreviewPane::setPicture(const QImage& picture) {
    picture_ = picture;
    // The picture's pixel ratio is its width over the pane's: a 400-pixel picture on the 200-pixel
    // pane gets ratio 2, so it is drawn at full sharpness.
    if (!picture_.isNull() && width() > 0) picture_.setDevicePixelRatio(double(picture_.width()) / width());
    update();
}

QSize PreviewPane::deviceSize() const {
    const qreal dpr = devicePixelRatioF();
    // The pane's size in device pixels, rounded: at ratio 1.5 it is 300 x 300.
    return QSize(int(std::lround(width() * dpr)), int(std::lround(height() * dpr)));
}

qreal PreviewPane::zoomBoxOpacity() const {
    return zoomBoxOpacity_->opacity();
}

bool PreviewPane::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Enter:
        // Entering the box or any of its parts shows the box at 0.8.
        zoomBoxOpacity_->setOpacity(0.8);
        break;
    case QEvent::Leave:
        // Moving from the box onto one of its icons is no leaving.
        if (!PreviewZoomRect->rect().contains(PreviewZoomRect->mapFromGlobal(QCursor::pos())))
            zoomBoxOpacity_->setOpacity(0);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // The box takes its presses (its label lets them through to it), so that they never
        // start a drag on the picture underneath.
        if (watched == PreviewZoomRect || watched == previewZoomLabel) return true;
        break;
    case QEvent::MouseButtonRelease:
        if (watched == PreviewZoomRect) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint at = mouse->position().toPoint();
            // A release the label passed up is the label's click, not the box's.
            if (mouse->button() == Qt::LeftButton && PreviewZoomRect->rect().contains(at) &&
                !PreviewZoomRect->childAt(at))
                emit zoomBoxClicked();
            // A release on the box is always consumed, whether or not it counted as a click.
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void PreviewPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (picture_.isNull()) {
        painter.fillRect(rect(), theme::argb(theme::kPaneEmpty));
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(rect()), picture_);
    }
    // Round the corners by painting the panel colour outside a rounded rectangle, without
    // anti-aliasing.
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPainterPath outside;
    outside.addRect(QRectF(rect()));
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    // The area between the full rectangle and the rounded one is filled with the panel colour,
    // which masks the picture's corners.
    painter.fillPath(outside.subtracted(rounded), theme::argb(theme::kPanel));
}

void PreviewPane::mousePressEvent(QMouseEvent* event) {
    // The pane itself does not pan; presses, moves and releases are passed on with their local
    // position.
    emit mousePressed(event->button(), event->position());
    event->accept();
}

void PreviewPane::mouseMoveEvent(QMouseEvent* event) {
    emit mouseMoved(event->buttons(), event->position());
    event->accept();
}

void PreviewPane::mouseReleaseEvent(QMouseEvent* event) {
    emit mouseReleased(event->button(), event->position());
    event->accept();
}

void PreviewPane::wheelEvent(QWheelEvent* event) {
    // The vertical turn is used unless it is zero; then the horizontal one (a tilted wheel) is
    // used.
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    emit wheelTurned(delta);
    event->accept(); // always handled: the panel must not scroll under the preview
}

// ---------------------------------------------------------------------------------------------
// ProgressStrip

ProgressStrip::ProgressStrip(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this)) {
    animation_->setDuration(200);
    animation_->setEasingCurve(QEasingCurve::Linear);
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { resize(v.toInt(), height()); });
    // The strip never takes the mouse, so it cannot block clicks on what lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ProgressStrip::animateTo(int width) {
    target_ = width;
    animation_->stop();
    // Starting from the current width lets a new target taken mid-animation continue smoothly over
    // another 200 ms.
    animation_->setStartValue(this->width());
    animation_->setEndValue(width);
    animation_->start();
}

void ProgressStrip::setWidthNow(int width) {
    // Stopping first keeps a running animation from overwriting the width set here.
    animation_->stop();
    target_ = width;
    resize(width, height());
}

void ProgressStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 128));
    painter.drawRoundedRect(QRectF(rect()), 3, 3);
}

// ---------------------------------------------------------------------------------------------

void addPressEffect(QAbstractButton* button) {
    // The opacity effect is a child of the button and replaces any graphics effect the button had.
    auto* dim = new QGraphicsOpacityEffect(button);
    dim->setOpacity(1.0);
    button->setGraphicsEffect(dim);
    // The rest position is on the heap so that both lambdas share it; it is deleted when the
    // button is destroyed.
    auto* restPos = new QPoint;
    QObject::connect(button, &QObject::destroyed, [restPos] { delete restPos; });
    QObject::connect(button, &QAbstractButton::pressed, button, [button, dim, restPos] {
        *restPos = button->pos();
        // The position is recorded at each press, so the release returns the button exactly there
        // after its 2-pixel nudge.
        button->move(*restPos + QPoint(2, 2));
        dim->setOpacity(0.75);
    });
    QObject::connect(button, &QAbstractButton::released, button, [button, dim, restPos] {
        button->move(*restPos);
        dim->setOpacity(1.0);
    });
}

} // namespace pictavo
