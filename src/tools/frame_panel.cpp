/*
 * Builds the frame panel: a thumbnail grid of frame pictures, a margin size box, a margin colour
 * list and a small preview. The choice is reported through the OnFrameSelected, OnBrushstrokeFrame
 * and OnClose callbacks. The frame list is shared with the caller, and a loaded custom frame is
 * appended to it before the grid is rebuilt. Every closing path first stores the current choice in
 * the shared StoredFrameSettings, and LoadFrames restores it, so a reopened panel starts where the
 * last one stopped. The preview reads the margin text as typed, so it can follow typing.
 */
#include "tools/frame_panel.h"

#include "tools/brush_frame.h"
#include "tools/frame.h"
#include "tools/overlay_picture.h"
#include "tools/thumbnail_panel.h"

#include <QComboBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <cmath>

namespace pictavo {

namespace {

class FramePreviewBox : public QWidget {
public:
    // Painting is delegated to the panel, which holds the frame, aperture and margin state.
    explicit FramePreviewBox(TFrame3* panel) : QWidget(panel), panel_(panel) {
        setObjectName(QStringLiteral("pbPreviewFrame"));
        setFixedSize(200, 200);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        panel_->pbPreviewFrameDraw(p, rect());
    }

private:
    TFrame3* panel_;
};

// The colours the margin drop-down offers.
constexpr struct {
    const char* name;
    QRgb color;
} kMarginColors[] = {
    {"White", 0xFFFFFFFF},  {"Ivory", 0xFFFFFFF0}, {"Beige", 0xFFF5F5DC},    {"Light grey", 0xFFD3D3D3},
    {"Grey", 0xFF808080},   {"Black", 0xFF000000}, {"Navy", 0xFF000080},     {"Dark green", 0xFF006400},
    {"Maroon", 0xFF800000}, {"Gold", 0xFFFFD700},  {"Sky blue", 0xFF87CEEB}, {"Tan", 0xFFD2B48C},
};

QIcon swatch(QRgb color) {
    // A 16 x 16 pixmap filled with the colour serves as the drop-down icon.
    QPixmap pm(16, 16);
    pm.fill(QColor::fromRgba(color));
    return QIcon(pm);
}

} // namespace

TFrame3::TFrame3(ImageList* frames, StoredFrameSettings* stored, QWidget* parent)
    : QWidget(parent), frames_(frames), stored_(stored) {
    setObjectName(QStringLiteral("TFrame3"));
    setFixedSize(752, 491);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);

    Label1 = panelCaption(QStringLiteral("Click on your chosen frame"), this);
    Label1->setStyleSheet(QStringLiteral("color: white; font-size: 16px;"));
    Label1->setGeometry(24, 18, 420, 28);
    ScrollBoxFrames = new ThumbnailGrid(ThumbnailGrid::Fill::Fitted, this);
    ScrollBoxFrames->setObjectName(QStringLiteral("ScrollBoxFrames"));
    ScrollBoxFrames->move(24, 60);
    ScrollBoxFrames->onSelected = [this](int index) { SelectFrameThumbnail(index); };

    auto* label11 = panelCaption(QStringLiteral("margin size"), this);
    label11->setGeometry(24, 340, 120, 24);
    NumberBox1 = new QSpinBox(this);
    NumberBox1->setObjectName(QStringLiteral("NumberBox1"));
    NumberBox1->setRange(kMinFrameMargin, kMaxFrameMargin);
    // The default of 150 holds until RestoreFrameSettings applies a stored size.
    NumberBox1->setValue(150);
    NumberBox1->setGeometry(24, 366, 120, 30);
    auto* label2 = panelCaption(QStringLiteral("margin color"), this);
    label2->setGeometry(170, 340, 120, 24);
    ComboColorBox1 = new QComboBox(this);
    ComboColorBox1->setObjectName(QStringLiteral("ComboColorBox1"));
    for (const auto& c : kMarginColors)
        ComboColorBox1->addItem(swatch(c.color), QString::fromLatin1(c.name),
                                QVariant::fromValue(uint(c.color)));
    ComboColorBox1->setGeometry(170, 366, 150, 30);
    const QString boxStyle = QStringLiteral("background: #1f2937; color: white; border: 1px solid #374151;"
                                            " border-radius: 6px; padding: 0 6px;");
    NumberBox1->setStyleSheet(boxStyle);
    ComboColorBox1->setStyleSheet(QStringLiteral("QComboBox { %1 }").arg(boxStyle));

    // The typed margin is drawn half a second after the last key; accepted values at once.
    FPreviewTimer = new QTimer(this);
    FPreviewTimer->setSingleShot(true);
    FPreviewTimer->setInterval(500);
    connect(FPreviewTimer, &QTimer::timeout, this, [this] { pbPreviewFrame->update(); });
    connect(NumberBox1, &QSpinBox::valueChanged, this, [this] { pbPreviewFrame->update(); });
    connect(ComboColorBox1, &QComboBox::currentIndexChanged, this, [this] { pbPreviewFrame->update(); });

    // The preview sits in a 210 x 210 light-grey rounded rectangle.
    auto* well = new QWidget(this);
    well->setGeometry(495, 55, 210, 210);
    well->setStyleSheet(QStringLiteral("background: #d3d3d3; border-radius: 10px;"));
    pbPreviewFrame = new FramePreviewBox(this);
    pbPreviewFrame->move(500, 60);
    BtnLoadCustom = panelButton("BtnLoadCustom", QStringLiteral("Load custom frame"), this);
    BtnLoadCustom->setGeometry(500, 280, 200, 32);
    BtnApplyBrushstrokeFrame =
        panelButton("BtnApplyBrushstrokeFrame", QStringLiteral("Apply brushstrokes frame"), this);
    BtnApplyBrushstrokeFrame->setGeometry(24, 430, 230, 36);
    Button1 = panelButton("Button1", QStringLiteral("Apply frame"), this);
    Button1->setGeometry(435, 430, 150, 36);
    Button2 = panelButton("Button2", QStringLiteral("Cancel"), this);
    Button2->setGeometry(600, 430, 120, 36);
    // The Cancel button is a panel button with its blue swapped for a grey in its style sheet.
    Button2->setStyleSheet(
        Button2->styleSheet().replace(QStringLiteral("#2563eb"), QStringLiteral("#374151")));
    connect(Button1, &QPushButton::clicked, this, &TFrame3::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TFrame3::Button2Click);
    connect(BtnLoadCustom, &QPushButton::clicked, this, &TFrame3::BtnLoadCustomClick);
    connect(BtnApplyBrushstrokeFrame, &QPushButton::clicked, this, &TFrame3::BtnApplyBrushstrokeFrameClick);
    // The filter lets the panel see Enter and Escape pressed while one of these children has
    // focus.
    for (QWidget* w : std::initializer_list<QWidget*>{ScrollBoxFrames, NumberBox1, ComboColorBox1, Button1,
                                                      Button2, BtnLoadCustom, BtnApplyBrushstrokeFrame})
        w->installEventFilter(this);
    LoadFrames();
}

void TFrame3::LoadFrames() {
    if (!frames_) return;
    // The grid is rebuilt from the whole shared list each time, which is how a newly appended
    // custom frame appears.
    std::vector<ThumbnailGrid::Item> items;
    for (const NamedImage& f : *frames_)
        items.push_back({f.name, f.image.get()});
    ScrollBoxFrames->setItems(items);
    // The aperture covers the whole preview box until a frame is selected.
    FApertureRect = QRectF(0, 0, 1, 1);
    // Unlike the texture panel, nothing is selected without a stored choice.
    RestoreFrameSettings();
    pbPreviewFrame->update();
}

void TFrame3::SelectFrameThumbnail(int index) {
    // Selecting another index only asks the grid to select it. The work is done on the re-entry
    // from onSelected, when the grid's selection already matches the index.
    if (ScrollBoxFrames->selectedIndex() != index) {
        ScrollBoxFrames->select(index); // comes back here through onSelected
        return;
    }
    FApertureRect = DetectFrameAperture(ScrollBoxFrames->selectedPicture());
    pbPreviewFrame->update();
}

void TFrame3::StoreFrameSettings() {
    if (!stored_) return;
    stored_->StoredSettingsValid = true;
    // With nothing selected, the previously stored name is kept.
    if (ScrollBoxFrames->selectedIndex() >= 0) stored_->StoredFrameName = ScrollBoxFrames->selectedName();
    stored_->StoredFrameSize = NumberBox1->value();
    stored_->StoredFrameColor = marginColor();
}

void TFrame3::RestoreFrameSettings() {
    if (!stored_ || !stored_->StoredSettingsValid) return;
    // The stored size is rounded to whole pixels, and QSpinBox::setValue clamps it into 0..2500.
    NumberBox1->setValue(int(std::lround(stored_->StoredFrameSize)));
    setMarginColor(stored_->StoredFrameColor);
    if (!stored_->StoredFrameName.isEmpty()) ScrollBoxFrames->selectByName(stored_->StoredFrameName);
}

double TFrame3::GetMarginSizeValue() const {
    bool ok = false;
    // The text still being typed is parsed with the current locale, so the preview and Apply see
    // it before the spin box commits it. For example, "75" typed over 150 gives 75. Text that
    // cannot be parsed falls back to the committed value.
    const double v = QLocale().toDouble(NumberBox1->cleanText().trimmed(), &ok);
    return ok ? v : NumberBox1->value();
}

QRgb TFrame3::marginColor() const {
    const QVariant v = ComboColorBox1->currentData();
    // An item with no data gives opaque white.
    return v.isValid() ? QRgb(v.toUInt()) : 0xFFFFFFFF;
}

void TFrame3::setMarginColor(QRgb color) {
    int index = ComboColorBox1->findData(QVariant::fromValue(uint(color)));
    // A stored colour that is not in the list is appended under its hex ARGB name, so it can still
    // be shown and stored again.
    if (index < 0) {
        ComboColorBox1->addItem(swatch(color), QColor::fromRgba(color).name(QColor::HexArgb).toUpper(),
                                QVariant::fromValue(uint(color)));
        index = ComboColorBox1->count() - 1;
    }
    ComboColorBox1->setCurrentIndex(index);
}

namespace {
// The typed value is rounded and clamped, so 2600.4 gives 2500 and -3 gives 0. Halfway values
// follow the current rounding mode, which by default rounds to even.
int marginOf(double typed) {
    return std::clamp(int(std::nearbyint(typed)), kMinFrameMargin, kMaxFrameMargin);
}
} // namespace

void TFrame3::Button1Click() {
    // The settings are stored before the callbacks run. Without a selected frame nothing is
    // reported, but the panel still closes.
    StoreFrameSettings();
    const QImage frame = ScrollBoxFrames->selectedPicture();
    if (!frame.isNull() && OnFrameSelected)
        OnFrameSelected(this, frame, marginOf(GetMarginSizeValue()), marginColor());
    if (OnClose) OnClose();
}

void TFrame3::Button2Click() {
    StoreFrameSettings();
    if (OnClose) OnClose();
}

void TFrame3::BtnApplyBrushstrokeFrameClick() {
    StoreFrameSettings();
    if (OnBrushstrokeFrame)
        OnBrushstrokeFrame(marginColor(), marginOf(NumberBox1->value()), kFramePanelStrokeSize);
    if (OnClose) OnClose();
}

void TFrame3::BtnLoadCustomClick() {
    // The file name comes from the OpenDialog1 callback. A missing callback or an empty name ends
    // the load here.
    const QString fileName = OpenDialog1 ? OpenDialog1() : QString();
    if (fileName.isEmpty()) return;
    QString error;
    const QImage picture = loadToolPicture(fileName, &error);
    if (picture.isNull()) {
        if (showMessage) showMessage(QStringLiteral("Error: ") + error);
        return;
    }
    FCustomFrameBitmap = picture;
    // The frame joins the shared list under its file name without the extension. LoadFrames then
    // rebuilds the grid, and the new last item is selected.
    frames_->push_back({QFileInfo(fileName).completeBaseName(), picture});
    LoadFrames();
    SelectFrameThumbnail(ScrollBoxFrames->count() - 1);
}

void TFrame3::pbPreviewFrameDraw(QPainter& p, const QRect& box) {
    p.fillRect(box, QColor::fromRgba(0xFFD3D3D3));
    const QImage frame = ScrollBoxFrames->selectedPicture();
    if (frame.isNull()) return;
    const double m = GetMarginSizeValue();
    const double W = box.width(), H = box.height();
    const QRectF hole(QPointF(box.x() + FApertureRect.left() * W, box.y() + FApertureRect.top() * H),
                      QPointF(box.x() + FApertureRect.right() * W, box.y() + FApertureRect.bottom() * H));
    // u is the margin scaled from frame pixels to preview pixels. A 200-pixel box, a
    // 1000-pixel-wide frame and a margin of 150 give 30, so an aperture from 0.2 to 0.8 spans
    // 40..160 and the grey photo area spans 70..130.
    const double u = m * W / (frame.width() > 0 ? frame.width() : 1);
    p.fillRect(hole, QColor::fromRgba(marginColor()));
    // A margin of zero or less leaves the whole hole grey. A margin of at least half the hole's
    // width or height leaves no grey at all.
    const QRectF photo = u > 0 ? hole.adjusted(u, u, -u, -u) : hole;
    if (photo.width() > 0 && photo.height() > 0) p.fillRect(photo, QColor::fromRgba(0xFF808080));
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The whole frame picture is stretched over the box on top, so its transparent middle shows
    // the margin colour and the grey beneath.
    p.drawImage(QRectF(box), frame);
}

void TFrame3::paintEvent(QPaintEvent*) {
    paintPanelBackground(this);
}

void TFrame3::keyPressEvent(QKeyEvent* event) {
    // For keys reaching the panel itself, Enter applies, Escape cancels and any other key goes to
    // QWidget. Only the handled keys are accepted.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Button1Click();
    } else if (event->key() == Qt::Key_Escape) {
        Button2Click();
    } else {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool TFrame3::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyRelease && watched == NumberBox1)
        FPreviewTimer->start(); // NumberBox1KeyUp
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Escape cancels from any filtered child and is consumed there.
        if (key->key() == Qt::Key_Escape) {
            Button2Click();
            return true;
        }
        // Enter on these controls is left to the control's own handling, such as pressing the
        // focused button or opening the list.
        if (enter && (watched == Button2 || watched == BtnLoadCustom || watched == BtnApplyBrushstrokeFrame ||
                      watched == ComboColorBox1))
            return false; // the control's own action
        if (enter) {
            // The typed text is committed first, so the spin box value matches what Apply stores.
            if (watched == NumberBox1) NumberBox1->interpretText();
            Button1Click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace pictavo
