/*
 * Builds the combine panel and drives its preview. A slider and a drop-down set the blend amount
 * and mode, a preview box shows the base and blend pictures combined, and Apply or Cancel hand the
 * outcome to OnApply or OnCancel. Slider moves update the percentage label at once, but reach
 * FBlendAmount only when the single-shot timer fires 1000 ms after the last move. Each paint
 * blends only the box's device pixels through drawCombinedView. The full-size result is made by
 * CombineImages only on Apply and is cached in FPreviewImage until invalidatePreview drops it.
 * Enter and Escape reach DialogKey from the panel itself and, through an event filter, from its
 * child controls.
 */
#include "tools/combine_panel.h"

#include "core/raster.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace pictavo {

namespace {

// The preview box: its paint and mouse events go to the panel's handlers.
class PreviewBox : public QWidget {
public:
    // The panel is also the box's parent, so it outlives the reference kept here.
    PreviewBox(TFrame4& panel, QWidget* parent) : QWidget(parent), panel_(panel) {
        setObjectName(QStringLiteral("SkPaintBox1"));
        setCursor(Qt::SizeAllCursor);
        // The draw handler fills the whole box, so Qt need not erase it before each paint.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        panel_.SkPaintBox1Draw(p);
    }
    void mousePressEvent(QMouseEvent* e) override { panel_.SkPaintBox1MouseDown(e->button(), e->position()); }
    void mouseMoveEvent(QMouseEvent* e) override { panel_.SkPaintBox1MouseMove(e->position()); }
    void mouseReleaseEvent(QMouseEvent* e) override { panel_.SkPaintBox1MouseUp(e->button()); }
    // Accepted so the wheel zooms the preview and is not passed on to a parent.
    void wheelEvent(QWheelEvent* e) override {
        panel_.SkPaintBox1MouseWheel(e->position(), e->angleDelta().y());
        e->accept();
    }

private:
    TFrame4& panel_;
};

QLabel* caption(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setStyleSheet(QStringLiteral("color: #d1d5db;"));
    return label;
}

} // namespace

TFrame4::TFrame4(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TFrame4"));
    // The translucent background and the rounded paintEvent give round corners; strong focus lets
    // the panel take Enter and Escape.
    setFixedSize(kPanelSize);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);

    Label1 = new QLabel(QStringLiteral("Combine images"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setStyleSheet(QStringLiteral("color: white; font-size: 18px; font-weight: 600;"));
    SkPaintBox1 = new PreviewBox(*this, this);
    SkPaintBox1->setFixedSize(kPreviewSize);

    Label2 = caption(QStringLiteral("Blend amount"), "Label2", this);
    TrackBar1 = new QSlider(Qt::Horizontal, this);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    // Percent from 0 to 100, starting at 50 to match the 50% label.
    TrackBar1->setRange(0, 100);
    TrackBar1->setValue(50);
    TrackBar1->setFixedWidth(320);
    TrackBar1->setStyleSheet(
        QStringLiteral("QSlider::groove:horizontal { height: 4px; background: #374151; border-radius: 2px; }"
                       "QSlider::sub-page:horizontal { background: #3b82f6; border-radius: 2px; }"
                       "QSlider::handle:horizontal { background: white; width: 14px; margin: -6px 0; "
                       "border-radius: 7px; }"));
    Label4 = caption(QStringLiteral("50%"), "Label4", this);
    Label4->setFixedWidth(44);
    Label3 = caption(QStringLiteral("Blend mode"), "Label3", this);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItems(combineModeNames());
    ComboBox1->setFixedWidth(150);
    ComboBox1->setStyleSheet(QStringLiteral(
        "QComboBox { background: #1f2937; color: white; border: 1px solid #374151; border-radius: 6px;"
        " padding: 4px 10px; } QComboBox QAbstractItemView { background: #1f2937; color: white; }"));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Single shot: each slider change restarts it, so the full-cost blend update follows only once
    // the slider rests.
    Timer1->setInterval(1000);
    Timer1->setSingleShot(true);

    Button1 = new QPushButton(QStringLiteral("Apply"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    for (QPushButton* b : {Button1, Button2}) {
        b->setFixedSize(110, 34);
        b->setCursor(Qt::PointingHandCursor);
        // Not auto-default, so a focused button does not take Enter; DialogKey turns Enter into
        // Apply.
        b->setAutoDefault(false);
    }
    Button1->setStyleSheet(
        QStringLiteral("QPushButton { background: #2563eb; color: white; border: none;"
                       " border-radius: 6px; } QPushButton:pressed { background: #1d4ed8; }"));
    Button2->setStyleSheet(
        QStringLiteral("QPushButton { background: #374151; color: white; border: none;"
                       " border-radius: 6px; } QPushButton:pressed { background: #1f2937; }"));

    auto* controls = new QHBoxLayout;
    controls->setSpacing(12);
    controls->addWidget(Label2);
    controls->addWidget(TrackBar1);
    controls->addWidget(Label4);
    controls->addSpacing(30);
    controls->addWidget(Label3);
    controls->addWidget(ComboBox1);
    controls->addStretch(1);
    controls->addWidget(Button2);
    controls->addWidget(Button1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(31, 20, 31, 24);
    layout->setSpacing(16);
    layout->addWidget(Label1);
    layout->addWidget(SkPaintBox1, 1);
    layout->addLayout(controls);

    // The label follows every value at once; the amount itself waits for the timer.
    connect(TrackBar1, &QSlider::valueChanged, this, [this] {
        TrackBar1Tracking();
        TrackBar1Change();
    });
    connect(Timer1, &QTimer::timeout, this, &TFrame4::Timer1Timer);
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TFrame4::ComboBox1Change);
    connect(Button1, &QPushButton::clicked, this, &TFrame4::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TFrame4::Button2Click);
    // Focused children would otherwise consume Enter and Escape; the filter routes those keys to
    // DialogKey first.
    for (QWidget* w : {static_cast<QWidget*>(TrackBar1), static_cast<QWidget*>(ComboBox1),
                       static_cast<QWidget*>(Button1), static_cast<QWidget*>(Button2), SkPaintBox1})
        w->installEventFilter(this);
}

void TFrame4::fitInto(const QSize& window, int margin) {
    // The room is at least 640 x 420: a 600 x 400 window with margin 20 leaves 560 x 360, which is
    // raised to 640 x 420.
    const QSize room = (window - QSize(2 * margin, 2 * margin)).expandedTo(QSize(640, 420));
    const QSize panel = kPanelSize.boundedTo(room);
    setFixedSize(panel);
    // The preview shrinks by exactly what the panel lost, so the space for the controls stays
    // fixed.
    SkPaintBox1->setFixedSize(kPreviewSize - (kPanelSize - panel));
}

void TFrame4::SetImages(const QImage& ABaseImage, const QImage& ABlendImage) {
    FBaseImage = ABaseImage;
    FBlendImage = ABlendImage;
    // A new pair of pictures starts at 50 % in Normal mode.
    FBlendAmount = 0.5f;
    FBlendMode = CombineMode::Normal;
    const QSize box = SkPaintBox1->size();
    // Centres the picture's unscaled size in the box; the zoom factor is kept.
    FPanOffset =
        QPointF((box.width() - FBaseImage.width()) / 2.0, (box.height() - FBaseImage.height()) / 2.0);
    {
        // Blocked so these resets neither start the timer nor call ComboBox1Change.
        const QSignalBlocker quiet(TrackBar1), quietToo(ComboBox1);
        TrackBar1->setRange(0, 100);
        TrackBar1->setValue(50);
        ComboBox1->clear();
        ComboBox1->addItems(combineModeNames());
        ComboBox1->setCurrentIndex(0);
    }
    // Drops an amount still pending from the previous pictures.
    Timer1->stop();
    invalidatePreview();
}

void TFrame4::invalidatePreview() {
    FPreviewImage = QImage();
    SkPaintBox1->update();
    // The label shows the applied amount, e.g. 0.37 shows 37%.
    Label4->setText(QString::asprintf("%d%%", int(std::nearbyint(FBlendAmount * 100))));
}

const QImage& TFrame4::blendResult() {
    // Made only on demand and kept until the next invalidatePreview; it stays null when either
    // picture is null or the blend fails.
    if (FPreviewImage.isNull() && !FBaseImage.isNull() && !FBlendImage.isNull())
        FPreviewImage = CombineImages(FBaseImage, FBlendImage, FBlendAmount, FBlendMode);
    return FPreviewImage;
}

void TFrame4::SkPaintBox1Draw(QPainter& painter) {
    const QSize size = SkPaintBox1->size();
    const qreal dpr = SkPaintBox1->devicePixelRatioF();
    // The box in device pixels: the picture is resampled once, at the screen's resolution.
    QImage frame(QSize(qRound(size.width() * dpr), qRound(size.height() * dpr)),
                 QImage::Format_ARGB32_Premultiplied);
    if (frame.isNull()) return;
    frame.fill(QColor::fromRgba(0xFF2A2A2A));
    if (FBaseImage.isNull() || FBlendImage.isNull()) {
        // Without both pictures the box shows only the dark fill.
        FPreviewImage = QImage();
    } else {
        // Only what the box shows is blended: a change of amount or mode on a large picture costs
        // the box's pixels. The whole result is made when it is applied.
        const QRectF target(FPanOffset * dpr,
                            QSizeF(FBaseImage.width(), FBaseImage.height()) * double(FZoomFactor) * dpr);
        // While the right button is held, the base is shown alone.
        drawCombinedView(frame, FBaseImage, FShowingSource ? QImage() : FBlendImage, FBlendAmount, FBlendMode,
                         target);
    }
    // Marks the image as device pixels, so it is drawn at the box's logical size without
    // rescaling.
    frame.setDevicePixelRatio(dpr);
    painter.fillRect(QRect(QPoint(), size), QColor::fromRgba(0xFF111827)); // behind the round corners
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(), QSizeF(size)), 15, 15);
    // Rounded with radius 15, like the panel's own corners.
    painter.setClipPath(clip);
    painter.drawImage(QPointF(), frame);
}

void TFrame4::SkPaintBox1MouseDown(Qt::MouseButton button, const QPointF& position) {
    if (button == Qt::LeftButton) {
        FIsPanning = true;
        FLastMousePos = position;
    } else if (button == Qt::RightButton) {
        FShowingSource = true;
        SkPaintBox1->update();
    }
}

void TFrame4::SkPaintBox1MouseMove(const QPointF& position) {
    if (!FIsPanning) return;
    // The pan follows the pointer one to one in box units.
    FPanOffset += position - FLastMousePos;
    FLastMousePos = position;
    SkPaintBox1->update();
}

void TFrame4::SkPaintBox1MouseUp(Qt::MouseButton button) {
    if (button == Qt::LeftButton) {
        FIsPanning = false;
    } else if (button == Qt::RightButton) {
        FShowingSource = false;
        SkPaintBox1->update();
    }
}

void TFrame4::SkPaintBox1MouseWheel(const QPointF& position, int delta) {
    const float oldZoom = FZoomFactor;
    // Each wheel event zooms by 1.1, in or out by the sign of the vertical delta only, within
    // kMinZoom to kMaxZoom.
    const float newZoom = std::clamp(delta > 0 ? oldZoom * 1.1f : oldZoom / 1.1f, kMinZoom, kMaxZoom);
    // The picture point under the pointer stays under it.
    FPanOffset = position - (position - FPanOffset) / double(oldZoom) * double(newZoom);
    FZoomFactor = newZoom;
    SkPaintBox1->update();
}

void TFrame4::TrackBar1Tracking() {
    Timer1->setInterval(1000);
    // Shows the slider value while FBlendAmount keeps the old one until the timer fires.
    Label4->setText(QString::asprintf("%d%%", TrackBar1->value()));
}

void TFrame4::TrackBar1Change() {
    Timer1->start(); // restarts: the blend follows 1000 ms after the last change
}

void TFrame4::Timer1Timer() {
    Timer1->stop();
    FBlendAmount = TrackBar1->value() / 100.0f;
    invalidatePreview();
}

void TFrame4::ComboBox1Change() {
    // Clamped to the four modes; an index of -1 from an empty list becomes Normal.
    FBlendMode = CombineMode(std::clamp(ComboBox1->currentIndex(), 0, 3));
    invalidatePreview();
}

void TFrame4::Button1Click() {
    // finished_ lets Apply and Cancel act only once between them.
    if (finished_) return;
    // An amount still waiting for its timer is taken now: the user applies what the label shows.
    if (Timer1->isActive()) Timer1Timer();
    const QImage result = blendResult();
    // finished_ stays unset here, so Apply can be pressed again.
    if (result.isNull()) return; // no blend result: nothing to apply, the panel stays
    finished_ = true;
    // The panel is marked finished before the callback runs.
    if (OnApply) OnApply(this, result);
}

void TFrame4::Button2Click() {
    if (finished_) return;
    finished_ = true;
    if (OnCancel) OnCancel(this);
}

// Returns whether the key was used: Return or Enter applies, Escape cancels.
bool TFrame4::DialogKey(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        Button1Click();
        return true;
    }
    if (key == Qt::Key_Escape) {
        Button2Click();
        return true;
    }
    return false;
}

void TFrame4::keyPressEvent(QKeyEvent* event) {
    if (DialogKey(event->key()))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

bool TFrame4::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        // An open drop-down list takes its own Enter and Escape.
        if (watched == ComboBox1 && ComboBox1->view() && ComboBox1->view()->isVisible())
            return QWidget::eventFilter(watched, event);
        // Returning true stops the child from also handling the key.
        if (DialogKey(static_cast<QKeyEvent*>(event)->key())) return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TFrame4::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0xFF111827));
    // The panel's body uses the colour the preview paints behind its corners.
    p.drawRoundedRect(rect(), 15, 15);
}

} // namespace pictavo
