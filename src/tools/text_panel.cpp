/*
 * Builds the text tool's floating panel and its behaviour. The constructor places every child at
 * fixed coordinates inside the kWidth x kHeight body and wires two timers. updateEditFont pushes
 * the edit's family, style and colour fields into the line edit. Dragging the background moves the
 * panel, with an opacity effect that exists only during the drag. One timer pulses the bar under
 * the colour icon, and the other watches the colour pop-up: it emits colorTracked while the
 * pointer stays on the pop-up and hides it once the pointer leaves. The pop-up belongs to the
 * panel's parent, not to the panel.
 */
#include "tools/text_panel.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace pictavo {

namespace {

// Body colour painted by paintEvent. The widget itself is translucent, so the area outside the
// rounded corners stays see-through.
const QColor kWindowFill = QColor::fromRgba(0xFF2D3B51u);

// The colour icon: an "A" over a red underline.
class FontColorIcon : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    // Paints the whole button itself. While hovered it adds a faint white wash, then centres the
    // "A" in the area above the bottom 6 pixels and draws a 16 x 3 red bar 8 px above the bottom
    // edge. On the 32 x 32 button used here, that bar spans x 8..23 and y 24..26.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) p.fillRect(rect(), QColor(255, 255, 255, 30));
        QFont f = font();
        f.setPixelSize(18);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, width(), height() - 6), Qt::AlignCenter, QStringLiteral("A"));
        p.fillRect(QRect(width() / 2 - 8, height() - 8, 16, 3), QColor(220, 40, 40));
    }
};

// Returns a white 13 px label carrying the given object name; callers position it with
// setGeometry.
QLabel* caption(const QString& text, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setStyleSheet(QStringLiteral("color: white; font-size: 13px;"));
    return label;
}

} // namespace

// Accepting ShortcutOverride for Return, Enter and Escape stops a shortcut bound to those keys
// elsewhere from taking them. Qt then delivers them as ordinary key presses to keyPressEvent.
bool TextToolLineEdit::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

// Return, Enter and Escape become signals and never reach QLineEdit's handler, so the edit's own
// returnPressed is not emitted for them. Every other key edits the text normally.
void TextToolLineEdit::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        emit enterPressed();
        return;
    case Qt::Key_Escape:
        event->accept();
        emit escapePressed();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

// The panel starts hidden. Every hard-coded child position below assumes the fixed 386 x 400 size.
// The size-all cursor marks the background as draggable, and each interactive child sets its own
// cursor.
TTextWindow::TTextWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TextWindow"));
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::SizeAllCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    hide();

    TextToolEdit = new TextToolLineEdit(this);
    TextToolEdit->setObjectName(QStringLiteral("TextToolEdit"));
    TextToolEdit->setPlaceholderText(QStringLiteral("Enter your text here"));
    TextToolEdit->setAlignment(Qt::AlignCenter);
    TextToolEdit->setCursor(Qt::IBeamCursor);
    TextToolEdit->setGeometry(16, 16, kWidth - 32, 44);
    // Applies the initial font fields right away, so the edit shows the default family at 24 px
    // before any choice is made.
    updateEditFont();

    Label13 = caption(QStringLiteral("Font family"), this, "Label13");
    Label13->setGeometry(16, 70, 200, 18);
    FontListBoxBackground = new QWidget(this);
    FontListBoxBackground->setObjectName(QStringLiteral("FontListBoxBackground"));
    FontListBoxBackground->setGeometry(16, 90, kWidth - 32, 130);
    FontListBoxBackground->setStyleSheet(
        QStringLiteral("#FontListBoxBackground { background: #22303F; border-radius: 8px; }"));
    // The list sits 4 px inside its rounded background and has no background of its own, so the
    // rounded corners show around it.
    FontListBox = new QListWidget(FontListBoxBackground);
    FontListBox->setObjectName(QStringLiteral("FontListBox"));
    FontListBox->setGeometry(4, 4, kWidth - 40, 122);
    FontListBox->setCursor(Qt::ArrowCursor);
    FontListBox->setStyleSheet(
        QStringLiteral("QListWidget { background: transparent; border: none; color: white; }"
                       "QListWidget::item:selected { background: #4A90E2; }"));

    Label14 = caption(QStringLiteral("Font size"), this, "Label14");
    Label14->setGeometry(16, 232, 120, 18);
    NumberBox1 = new QSpinBox(this);
    NumberBox1->setObjectName(QStringLiteral("NumberBox1"));
    // The starting value of 24 equals editSize's initial value.
    NumberBox1->setRange(4, 400);
    NumberBox1->setValue(24);
    NumberBox1->setSingleStep(1);
    // The spin box shows no arrows. The "-" and "+" labels below sit in the 22 px side padding of
    // the style sheet and take their place.
    NumberBox1->setButtonSymbols(QAbstractSpinBox::NoButtons);
    NumberBox1->setAlignment(Qt::AlignCenter);
    NumberBox1->setGeometry(16, 254, 120, 32);
    NumberBox1->setCursor(Qt::IBeamCursor);
    NumberBox1->setStyleSheet(QStringLiteral(
        "QSpinBox { background: #22303F; color: white; border-radius: 6px; padding: 0 22px; }"));
    // Routes this box's key releases to eventFilter, which emits numberBoxKeyUp.
    NumberBox1->installEventFilter(this);
    smallerlabel = new QLabel(QStringLiteral("-"), NumberBox1);
    smallerlabel->setObjectName(QStringLiteral("smallerlabel"));
    Largerlabel = new QLabel(QStringLiteral("+"), NumberBox1);
    Largerlabel->setObjectName(QStringLiteral("Largerlabel"));
    for (QLabel* l : {smallerlabel, Largerlabel}) {
        l->setAlignment(Qt::AlignCenter);
        l->setStyleSheet(QStringLiteral("color: white; font-size: 18px; font-weight: bold;"));
        l->setCursor(Qt::PointingHandCursor);
        l->installEventFilter(this);
    }
    // The labels are children of the spin box, so these coordinates are the box's own. "-" covers
    // x 0..21 and "+" covers x 98..119 of the 120 px width, matching the padding.
    smallerlabel->setGeometry(0, 0, 22, 32);
    Largerlabel->setGeometry(120 - 22, 0, 22, 32);

    Label15 = caption(QStringLiteral("Font style"), this, "Label15");
    Label15->setGeometry(160, 232, 120, 18);
    // Both toggles are checkable, so their checked state carries bold and italic. Each glyph is
    // drawn in the style it toggles.
    auto styleButton = [&](const QString& glyph, const char* name, bool bold, bool italic) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(glyph);
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        QFont f = b->font();
        f.setPixelSize(18);
        f.setBold(bold);
        f.setItalic(italic);
        b->setFont(f);
        b->setStyleSheet(QStringLiteral("QToolButton { color: white; background: transparent; border: none; }"
                                        "QToolButton:checked { background: #4A90E2; border-radius: 6px; }"
                                        "QToolButton:hover { background: rgba(255,255,255,30); }"));
        return b;
    };
    Bold = styleButton(QStringLiteral("B"), "Bold", true, false);
    Bold->setGeometry(160, 254, 32, 32);
    Italic = styleButton(QStringLiteral("I"), "Italic", false, true);
    Italic->setGeometry(198, 254, 32, 32);
    FontColor = new FontColorIcon(this);
    FontColor->setObjectName(QStringLiteral("FontColor"));
    FontColor->setToolTip(QStringLiteral("Font colour"));
    FontColor->setCursor(Qt::PointingHandCursor);
    FontColor->setGeometry(246, 254, 32, 32);
    FontColor->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // Bar centred under the colour icon: x 250..273 against the icon's 246..277. It lets mouse
    // events through, and it is shown only through pulseEffect_, whose opacity starts at 0, so it
    // stays invisible until StartPulse.
    Rectangle4 = new QWidget(this);
    Rectangle4->setObjectName(QStringLiteral("Rectangle4"));
    Rectangle4->setGeometry(246 + 4, 290, 24, 3);
    Rectangle4->setStyleSheet(QStringLiteral("background: white;"));
    Rectangle4->setAttribute(Qt::WA_StyledBackground);
    Rectangle4->setAttribute(Qt::WA_TransparentForMouseEvents);
    pulseEffect_ = new QGraphicsOpacityEffect(Rectangle4);
    pulseEffect_->setOpacity(0);
    Rectangle4->setGraphicsEffect(pulseEffect_);

    Label11 = caption(QStringLiteral("Drop shadow"), this, "Label11");
    Label11->setGeometry(16, 306, 120, 24);
    ShadowCheckBox = new QCheckBox(this);
    ShadowCheckBox->setObjectName(QStringLiteral("ShadowCheckBox"));
    // Drop shadow starts switched on.
    ShadowCheckBox->setChecked(true);
    ShadowCheckBox->setCursor(Qt::PointingHandCursor);
    ShadowCheckBox->setGeometry(130, 306, 40, 24);

    ApplyTextButton = new QPushButton(QStringLiteral("Apply text"), this);
    ApplyTextButton->setObjectName(QStringLiteral("ApplyTextButton"));
    CancelTextButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelTextButton->setObjectName(QStringLiteral("CancelTextButton"));
    // Both buttons sit 16 px from the bottom-right corner with a 10 px gap. Cancel spans x
    // 140..249 and Apply spans x 260..369, both at y 348.
    CancelTextButton->setGeometry(kWidth - 16 - 2 * 110 - 10, kHeight - 16 - 36, 110, 36);
    ApplyTextButton->setGeometry(kWidth - 16 - 110, kHeight - 16 - 36, 110, 36);
    for (QPushButton* b : {ApplyTextButton, CancelTextButton}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setAutoDefault(false);
    }
    ApplyTextButton->setStyleSheet(
        QStringLiteral("QPushButton { background: #4A90E2; color: white; border-radius: 8px; }"));
    CancelTextButton->setStyleSheet(
        QStringLiteral("QPushButton { background: #3C4B63; color: white; border-radius: 8px; }"));

    // The colour pop-up opens beside the window, over the main window.
    FontColorRect = new QWidget(parent);
    // Because the pop-up belongs to the panel's parent, its position uses the parent's
    // coordinates, the same ones as the panel's geometry. FontColorClick relies on this.
    FontColorRect->setObjectName(QStringLiteral("FontColorRect"));
    FontColorRect->setAttribute(Qt::WA_StyledBackground);
    FontColorRect->setStyleSheet(
        QStringLiteral("#FontColorRect { background: #2D3B51; border-radius: 10px; }"));
    ColorPanel1 = new QColorDialog(FontColorRect);
    ColorPanel1->setObjectName(QStringLiteral("ColorPanel1"));
    // Embeds the dialog as a plain child instead of a separate window. With NoButtons there is no
    // accept step, so the chosen colour is read from currentColor by FontColorTimerTimer.
    ColorPanel1->setWindowFlags(Qt::Widget);
    ColorPanel1->setOptions(QColorDialog::NoButtons | QColorDialog::ShowAlphaChannel |
                            QColorDialog::DontUseNativeDialog);
    ColorPanel1->setCurrentColor(editColor);
    ColorPanel1->move(8, 8);
    // The dialog is shown inside its still-hidden container so its size hint is available. The
    // container is then sized to that hint plus an 8 px margin on every side.
    ColorPanel1->show();
    FontColorRect->resize(ColorPanel1->sizeHint() + QSize(16, 16));
    ColorPanel1->resize(ColorPanel1->sizeHint());
    FontColorRect->hide();

    // The first tick comes 3 s after the pop-up opens. FontColorTimerTimer then switches to 300 ms
    // polling.
    FontColorTimer = new QTimer(this);
    FontColorTimer->setInterval(3000);
    connect(FontColorTimer, &QTimer::timeout, this, &TTextWindow::FontColorTimerTimer);
    connect(FontColor, &QToolButton::clicked, this, &TTextWindow::FontColorClick);
    // No interval is set here; StartPulse sets 50 ms each time it starts the timer.
    FTextBoxPulseTimer = new QTimer(this);
    connect(FTextBoxPulseTimer, &QTimer::timeout, this, &TTextWindow::FTextBoxPulseTimerTimer);
}

// Uses a fixed 24 px size whatever editSize holds. An empty editFamily falls back to the
// application's default family. The colour goes in through the style sheet in #AARRGGBB form, so
// its alpha applies to the text.
void TTextWindow::updateEditFont() {
    QFont f = TextToolEdit->font();
    f.setFamily(editFamily.isEmpty() ? QFont().family() : editFamily);
    f.setPixelSize(24);
    f.setBold(editBold);
    f.setItalic(editItalic);
    TextToolEdit->setFont(f);
    TextToolEdit->setStyleSheet(QStringLiteral("QLineEdit { background: #22303F; border: none; "
                                               "border-radius: 8px; color: %1; }")
                                    .arg(editColor.name(QColor::HexArgb)));
}

// Fills the panel's rectangle as a rounded shape with 15 px corners and no outline.
void TTextWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kWindowFill);
    p.drawRoundedRect(QRectF(rect()), 15, 15);
}

// ---- Moving -------------------------------------------------------------------------------------

void TTextWindow::mousePressEvent(QMouseEvent* event) {
    // Only presses that reach the panel itself start a drag; a child that handles its press keeps
    // it. grabMouse keeps moves and the release coming here even when the pointer outruns the
    // panel. The effect is created on the first press after each release.
    if (event->button() != Qt::LeftButton) return;
    FIsDraggingTextWindow = true;
    FTextWindowLastPos = event->globalPosition();
    grabMouse();
    if (!dragEffect_) {
        dragEffect_ = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(dragEffect_);
    }
    dragEffect_->setOpacity(0.75);
}

void TTextWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!FIsDraggingTextWindow) return;
    // Global positions are used because the panel moves under the pointer. For example, a pointer
    // going from (500, 300) to (510, 296) moves the panel by (+10, -4).
    const QPointF d = event->globalPosition() - FTextWindowLastPos;
    FTextWindowLastPos = event->globalPosition();
    move(pos() + d.toPoint());
}

void TTextWindow::mouseReleaseEvent(QMouseEvent* event) {
    // Ends a drag only on the left button, matching the press that started it.
    if (!FIsDraggingTextWindow || event->button() != Qt::LeftButton) return;
    FIsDraggingTextWindow = false;
    releaseMouse();
    // The effect goes with the drag: an opacity effect renders the whole panel through a pixmap.
    setGraphicsEffect(nullptr);
    // setGraphicsEffect deletes the installed effect, so the pointer is cleared and the next press
    // builds a new one.
    dragEffect_ = nullptr;
}

// ---- Pulse --------------------------------------------------------------------------------------

void TTextWindow::StartPulse() {
    // Restarts from invisible, heading toward full opacity. Calling it while the pulse runs just
    // resets the phase.
    FOpacityTarget = 1;
    pulseEffect_->setOpacity(0);
    FTextBoxPulseTimer->setInterval(50);
    FTextBoxPulseTimer->start();
}

qreal TTextWindow::pulseOpacity() const {
    return pulseEffect_->opacity();
}

// Each 50 ms tick moves the opacity 0.02 toward FOpacityTarget, so one fade takes 50 ticks (2.5 s)
// and a full cycle takes 5 s. If the panel is no longer visible, the timer stops itself and clears
// the bar.
void TTextWindow::FTextBoxPulseTimerTimer() {
    if (!isVisible()) {
        FTextBoxPulseTimer->stop();
        pulseEffect_->setOpacity(0);
        return;
    }
    const qreal step = 0.02;
    qreal o = pulseEffect_->opacity();
    // For example, at 0.98 heading up, the next value is 1.0. It is snapped to exactly 1, and the
    // target flips to 0 below.
    o = std::clamp(FOpacityTarget > o ? o + step : o - step, 0.0, 1.0);
    // Opacity steps of 0.02 accumulate rounding: snap to the end it is about to reach.
    if (o > 1 - 1e-6) o = 1;
    if (o < 1e-6) o = 0;
    pulseEffect_->setOpacity(o);
    if (o >= 1) FOpacityTarget = 0;
    if (o <= 0) FOpacityTarget = 1;
}

// Hiding the panel also stops the pulse and clears the bar. It also closes the pop-up, which would
// otherwise stay visible because it belongs to the parent.
void TTextWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    FTextBoxPulseTimer->stop();
    pulseEffect_->setOpacity(0);
    FontColorRect->hide();
}

// ---- Colour pop-up ------------------------------------------------------------------------------

void TTextWindow::FontColorClick() {
    // Beside the window, on the side with room.
    QWidget* host = FontColorRect->parentWidget();
    // Prefers 8 px to the right of the panel; if the pop-up would pass the host's right edge, it
    // goes 8 px to the left instead. For example, a panel at x 600..985 with a 300 px pop-up in a
    // 1200 px host gives 993 + 300 > 1200, so x = 600 - 8 - 300 = 292. Both coordinates are
    // clamped to at least 0.
    int x = geometry().right() + 8;
    if (host && x + FontColorRect->width() > host->width())
        x = geometry().left() - 8 - FontColorRect->width();
    FontColorRect->move(std::max(0, x), std::max(0, y()));
    FontColorRect->show();
    FontColorRect->raise();
    // Reopening resets the wait to the full 3 s before the first check.
    FontColorTimer->setInterval(3000);
    FontColorTimer->start();
}

// While the pointer is inside the pop-up, emits colorTracked whenever the dialog's colour differs
// from editColor. Nothing here changes editColor, so the signal repeats on every tick until it
// matches. Once the pointer is outside, the pop-up closes and the timer returns to 3 s for the
// next opening.
void TTextWindow::FontColorTimerTimer() {
    if (!FontColorRect->isVisible()) {
        FontColorTimer->stop();
        FontColorTimer->setInterval(3000);
        return;
    }
    FontColorTimer->setInterval(300);
    // Builds the pop-up's rectangle in screen coordinates so it can be compared with QCursor::pos,
    // which is global.
    const QRect popup(FontColorRect->mapToGlobal(QPoint(0, 0)), FontColorRect->size());
    if (popup.contains(QCursor::pos())) {
        const QColor c = ColorPanel1->currentColor();
        if (c != editColor) emit colorTracked(c);
        return;
    }
    FontColorRect->hide();
    FontColorTimer->stop();
    FontColorTimer->setInterval(3000);
}

// ---- Size labels --------------------------------------------------------------------------------

bool TTextWindow::eventFilter(QObject* watched, QEvent* event) {
    // A left press on either label steps the spin box by one and is consumed, so the label never
    // sees it. stepBy keeps the result within the box's 4..400 range.
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        (watched == smallerlabel || watched == Largerlabel)) {
        NumberBox1->stepBy(watched == Largerlabel ? 1 : -1); // fires valueChanged
        return true;
    }
    // Key releases are only reported and still pass on to the spin box.
    if (event->type() == QEvent::KeyRelease && watched == NumberBox1) emit numberBoxKeyUp();
    return QWidget::eventFilter(watched, event);
}

} // namespace pictavo
