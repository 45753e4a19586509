/*
 * Implements the resize panel: width and height boxes, percentage boxes, an aspect-ratio lock, and
 * OK/Cancel that report through `OnConfirm` and `OnCancel`. `SetInitialSize` must run first,
 * because it sets the original size and the ratio that every update uses. Each change to a box
 * goes through `SyncSizeBoxes`, which updates the partner boxes while `FUpdating` blocks the
 * changes it causes itself. Typed text, even beyond a box's range, is parsed again on a short
 * timer after each key release, so the partners follow while the user types. Return commits and
 * confirms, and Escape cancels.
 */
#include "tools/resize_panel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <QValidator>

#include <algorithm>
#include <cmath>

namespace pictavo {

namespace {

// A whole-number box that lets the user type past its range and clamps when the edit ends (the
// plain spin box would refuse the keystroke), so the partner boxes can follow the typed text.
class NumberBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    // What the spin box accepts passes unchanged. Text whose number, without the suffix, lies
    // above the maximum becomes Intermediate, so the keystroke stays: "1500 %" in a box with a
    // maximum of 1000. Negative numbers and non-numbers are still refused.
    QValidator::State validate(QString& input, int& pos) const override {
        const QValidator::State state = QSpinBox::validate(input, pos);
        if (state != QValidator::Invalid) return state;
        QString digits = input;
        if (!suffix().isEmpty() && digits.endsWith(suffix())) digits.chop(suffix().size());
        bool ok = false;
        const qlonglong v = digits.trimmed().toLongLong(&ok);
        return ok && v > maximum() ? QValidator::Intermediate : QValidator::Invalid;
    }
    // Clamps a parsed number into the range and puts the suffix back: "25000" in a width box
    // becomes "20000". Text that does not parse is left as it is.
    void fixup(QString& input) const override {
        QString digits = input;
        if (!suffix().isEmpty() && digits.endsWith(suffix())) digits.chop(suffix().size());
        bool ok = false;
        const qlonglong v = digits.trimmed().toLongLong(&ok);
        if (ok) input = textFromValue(int(std::clamp<qlonglong>(v, minimum(), maximum()))) + suffix();
    }
};

// Keyboard tracking makes `valueChanged` fire on each keystroke that gives a valid value, not only
// when editing ends.
QSpinBox* numberBox(const char* name, int maximum, const QString& suffix, QWidget* parent) {
    auto* box = new NumberBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(0, maximum);
    box->setSuffix(suffix);
    box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    box->setKeyboardTracking(true);
    box->setFixedHeight(30);
    box->setStyleSheet(
        QStringLiteral("QSpinBox { background: #1f2937; color: white; border: 1px solid #374151;"
                       " border-radius: 6px; padding: 0 8px; }"));
    return box;
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: #d1d5db;"));
    return label;
}

} // namespace

TFrame2::TFrame2(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TFrame2"));
    setFixedSize(342, 189);
    setAttribute(Qt::WA_TranslucentBackground);
    NumberBox1 = numberBox("NumberBox1", 20000, QString(), this);
    NumberBox2 = numberBox("NumberBox2", 20000, QString(), this);
    NumberBox3 = numberBox("NumberBox3", 1000, QStringLiteral(" %"), this);
    NumberBox4 = numberBox("NumberBox4", 1000, QStringLiteral(" %"), this);
    chkLockAspectRatio = new QCheckBox(QStringLiteral("Lock Aspect Ratio"), this);
    chkLockAspectRatio->setObjectName(QStringLiteral("chkLockAspectRatio"));
    chkLockAspectRatio->setChecked(true);
    chkLockAspectRatio->setStyleSheet(QStringLiteral("color: #d1d5db;"));
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    for (QPushButton* b : {OKButton, CancelButton}) {
        b->setFixedSize(90, 30);
        b->setCursor(Qt::PointingHandCursor);
        // The buttons do not become default buttons. Return in a box is handled by `HandleBoxKey`
        // through the event filter.
        b->setAutoDefault(false);
    }
    OKButton->setStyleSheet(
        QStringLiteral("QPushButton { background: #2563eb; color: white; border: none;"
                       " border-radius: 6px; } QPushButton:pressed { background: #1d4ed8; }"));
    CancelButton->setStyleSheet(
        QStringLiteral("QPushButton { background: #374151; color: white; border: none;"
                       " border-radius: 6px; } QPushButton:pressed { background: #1f2937; }"));

    auto* grid = new QGridLayout;
    grid->addWidget(caption(QStringLiteral("Width"), this), 0, 0);
    grid->addWidget(NumberBox1, 0, 1);
    grid->addWidget(NumberBox3, 0, 2);
    grid->addWidget(caption(QStringLiteral("Height"), this), 1, 0);
    grid->addWidget(NumberBox2, 1, 1);
    grid->addWidget(NumberBox4, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(chkLockAspectRatio);
    buttons->addStretch();
    auto* actions = new QHBoxLayout;
    actions->addStretch();
    actions->addWidget(CancelButton);
    actions->addWidget(OKButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    layout->addLayout(actions);

    // The timer restarts on every key release, so `ApplyTypedValue` runs once, 120 ms after typing
    // pauses.
    FTimer = new QTimer(this);
    FTimer->setInterval(120);
    FTimer->setSingleShot(true);
    connect(FTimer, &QTimer::timeout, this, &TFrame2::ApplyTypedValue);
    for (QSpinBox* box : {NumberBox1, NumberBox2, NumberBox3, NumberBox4}) {
        // Key events reach the spin box's inner line edit, so the filter watches the line edit as
        // well as the box.
        connect(box, &QSpinBox::valueChanged, this, [this, box] { NumberBoxChange(box); });
        box->installEventFilter(this);
        box->findChild<QLineEdit*>()->installEventFilter(this);
    }
    connect(OKButton, &QPushButton::clicked, this, &TFrame2::OKButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TFrame2::CancelButtonClick);
}

// The widget's background is translucent, so only this rounded rectangle is painted and the
// corners stay clear.
void TFrame2::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0xFF111827));
    p.drawRoundedRect(rect(), 15, 15);
}

// `FUpdating` keeps the four `setValue` calls from syncing with each other. A height below 1 gives
// a ratio of 1. A 1600 × 900 picture gives 1.7778.
void TFrame2::SetInitialSize(int AWidth, int AHeight) {
    FUpdating = true;
    FOriginalWidth = AWidth;
    FOriginalHeight = AHeight;
    FAspectRatio = AHeight < 1 ? 1.0f : float(AWidth) / float(AHeight);
    NumberBox1->setValue(AWidth);
    NumberBox2->setValue(AHeight);
    NumberBox3->setValue(100);
    NumberBox4->setValue(100);
    FUpdating = false;
}

// For example, 1234.6 is stored as 1235, and 25000 in a width box is stored as 20000.
void TFrame2::setBox(QSpinBox* box, double value) {
    // Whole-number boxes: a written value is rounded, then clamped to the box's range.
    box->setValue(int(std::clamp<double>(std::round(value), box->minimum(), box->maximum())));
}

// `v` may be typed text beyond the box's range. With the lock on, 1600 × 900 and a width of 800
// give a height of 450 and 50 % in both percentage boxes.
void TFrame2::SyncSizeBoxes(QSpinBox* box, double v) {
    // The `setBox` calls below fire `valueChanged`, which comes back here and stops at this guard.
    if (FUpdating) return;
    FUpdating = true;
    const double p = v / 100;
    if (chkLockAspectRatio->isChecked()) {
        if (box == NumberBox1) {
            setBox(NumberBox2, float(v) / FAspectRatio);
            if (FOriginalWidth > 0) {
                setBox(NumberBox3, v / FOriginalWidth * 100);
                // The height percentage copies the width's rounded percentage rather than being
                // derived from the rounded height.
                setBox(NumberBox4, NumberBox3->value());
            }
        } else if (box == NumberBox2) {
            setBox(NumberBox1, float(v) * FAspectRatio);
            if (FOriginalHeight > 0) {
                setBox(NumberBox4, v / FOriginalHeight * 100);
                setBox(NumberBox3, NumberBox4->value());
            }
        } else if (box == NumberBox3) {
            // 50 % on a 1600 × 900 original gives a width of 800 and a height of 800 / 1.7778 =
            // 450.
            const float w = float(FOriginalWidth * p);
            setBox(NumberBox1, w);
            setBox(NumberBox2, w / FAspectRatio);
            setBox(NumberBox4, v);
        } else if (box == NumberBox4) {
            const float h = float(FOriginalHeight * p);
            setBox(NumberBox2, h);
            setBox(NumberBox1, h * FAspectRatio);
            setBox(NumberBox3, v);
        }
    } else {
        // Without the lock, only the edited axis's pixel and percentage boxes are updated. With an
        // original size of 0, a pixel edit leaves the percentage alone.
        if (box == NumberBox1 && FOriginalWidth > 0)
            setBox(NumberBox3, v / FOriginalWidth * 100);
        else if (box == NumberBox3)
            setBox(NumberBox1, FOriginalWidth * p);
        else if (box == NumberBox2 && FOriginalHeight > 0)
            setBox(NumberBox4, v / FOriginalHeight * 100);
        else if (box == NumberBox4)
            setBox(NumberBox2, FOriginalHeight * p);
    }
    FUpdating = false;
}

void TFrame2::NumberBoxChange(QSpinBox* box) {
    if (box) SyncSizeBoxes(box, box->value());
}

// Remembers which box was typed in and restarts the pause timer.
void TFrame2::TrackEditedBox(QSpinBox* box) {
    if (!box) return;
    FLastEditedBox = box;
    FTimer->stop();
    FTimer->start();
}

namespace {

// The box's text without its suffix, parsed in the user's locale.
bool parseBoxText(QSpinBox* box, double& number) {
    // The suffix is removed and the rest is parsed in the user's locale: "50 %" gives 50.
    QString text = box->text();
    if (!box->suffix().isEmpty() && text.endsWith(box->suffix())) text.chop(box->suffix().size());
    bool ok = false;
    number = QLocale().toDouble(text.trimmed(), &ok);
    return ok;
}

} // namespace

// The text is parsed instead of reading `value()`, because a number beyond the range stays
// uncommitted text. For example, 1500 typed into the width percentage of a 1600-wide original
// drives the width to 24000, which `setBox` clamps to 20000.
void TFrame2::ApplyTypedValue() {
    FTimer->stop();
    double number = 0;
    if (FLastEditedBox && parseBoxText(FLastEditedBox, number)) SyncSizeBoxes(FLastEditedBox, number);
}

// On Return, the typed number is written into its own box under `FUpdating`, then the partners are
// synced from that number. After that the panel confirms. Returning true consumes the key.
bool TFrame2::HandleBoxKey(QSpinBox* box, int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        double number = 0;
        if (box && parseBoxText(box, number)) {
            FUpdating = true;
            setBox(box, number);
            FUpdating = false;
            SyncSizeBoxes(box, number);
        }
        // The panel confirms even when the text did not parse, using the boxes' current values.
        OKButtonClick();
        return true;
    }
    if (key == Qt::Key_Escape) {
        CancelButtonClick();
        return true;
    }
    return false;
}

void TFrame2::OKButtonClick() {
    if (OnConfirm) OnConfirm(this, NumberBox1->value(), NumberBox2->value());
}

void TFrame2::CancelButtonClick() {
    if (OnCancel) OnCancel(this);
}

// `watched` is either a box or its line edit. The line edit's parent leads to the box. Presses go
// to `HandleBoxKey`, and releases start the pause timer. Events that are not consumed pass on.
bool TFrame2::eventFilter(QObject* watched, QEvent* event) {
    QSpinBox* box = qobject_cast<QSpinBox*>(watched);
    if (!box && watched->parent()) box = qobject_cast<QSpinBox*>(watched->parent());
    if (box && event->type() == QEvent::KeyPress) {
        if (HandleBoxKey(box, static_cast<QKeyEvent*>(event)->key())) return true;
    } else if (box && event->type() == QEvent::KeyRelease) {
        TrackEditedBox(box);
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace pictavo
