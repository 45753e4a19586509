/*
 * Implements the texture tool's selection panel. It holds a thumbnail grid of the shared texture
 * list, strength and scale boxes, a 200 x 200 preview, and apply, cancel and load buttons.
 * Choosing a thumbnail builds that texture's luminance map once into selectedMap_. Each preview
 * repaint crops the visible part of the displayed picture, textures the crop at offset 0 with the
 * current strength and scale, and draws it into the box. Apply and cancel both store the settings
 * before calling the panel's callbacks, and Enter and Escape in any control map to them.
 */
#include "tools/texture_panel.h"

#include "core/raster.h"
#include "tools/overlay_picture.h"
#include "tools/thumbnail_panel.h"

#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSpinBox>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace pictavo {

namespace {

// Limits for FPreviewZoom, the preview's picture-to-box magnification.
constexpr float kMinPreviewZoom = 0.1f, kMaxPreviewZoom = 5.0f;

// The preview box: paints through the panel and hands its mouse to it.
class PreviewBox : public QWidget {
public:
    // Keeps no state of its own. The pan offsets, zoom and panning flag live in the panel, so the
    // drawing and wheel code read the same values.
    explicit PreviewBox(TFrameTextureSelector* panel) : QWidget(panel), panel_(panel) {
        setObjectName(QStringLiteral("pbPreviewTexture"));
        setFixedSize(200, 200);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        panel_->pbPreviewTextureDraw(p, rect());
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        panel_->FIsPanning = true;
        panel_->FLastMousePos = e->position();
        setCursor(Qt::SizeAllCursor);
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!panel_->FIsPanning) return;
        // The pan offset is in box pixels, not picture pixels: dragging 10 px to the right adds 10
        // to FPanOffsetX.
        panel_->FPanOffsetX += float(e->position().x() - panel_->FLastMousePos.x());
        panel_->FPanOffsetY += float(e->position().y() - panel_->FLastMousePos.y());
        panel_->FLastMousePos = e->position();
        update();
    }
    // A release of any button ends the pan.
    void mouseReleaseEvent(QMouseEvent*) override {
        panel_->FIsPanning = false;
        unsetCursor();
    }
    void wheelEvent(QWheelEvent* e) override {
        panel_->previewWheel(e->angleDelta().y(), e->modifiers() & Qt::ControlModifier);
        e->accept();
    }

private:
    TFrameTextureSelector* panel_;
};

// Parses in the current locale, so a decimal comma works where the locale uses one. Returns the
// fallback when parsing fails, for example on empty text.
double localeNumber(const QString& text, double fallback) {
    bool ok = false;
    const double v = QLocale().toDouble(text.trimmed(), &ok);
    return ok ? v : fallback;
}

} // namespace

// The texture list and stored settings come in as pointers. LoadTextures and the store and restore
// functions check them for null before use.
TFrameTextureSelector::TFrameTextureSelector(ImageList* textures, const QImage& displayed,
                                             StoredTextureSettings* stored, QWidget* parent)
    : QWidget(parent), textures_(textures), displayed_(displayed), stored_(stored) {
    setObjectName(QStringLiteral("TFrameTextureSelector"));
    setFixedSize(747, 491);
    setAttribute(Qt::WA_TranslucentBackground);
    // Strong focus lets the panel itself receive Enter and Escape in keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);

    TitleLabel = panelCaption(QStringLiteral("Click on your chosen texture"), this);
    TitleLabel->setStyleSheet(QStringLiteral("color: white; font-size: 16px;"));
    TitleLabel->setGeometry(24, 18, 420, 28);
    ScrollBoxTextures = new ThumbnailGrid(ThumbnailGrid::Fill::Tiled, this);
    ScrollBoxTextures->setObjectName(QStringLiteral("ScrollBoxTextures"));
    ScrollBoxTextures->move(24, 60);
    // Every selection in the grid reaches SelectTextureThumbnail through this callback.
    ScrollBoxTextures->onSelected = [this](int index) { SelectTextureThumbnail(index); };

    auto* label1 = panelCaption(QStringLiteral("strength"), this);
    label1->setGeometry(24, 340, 100, 24);
    NumberBoxStrength = new QSpinBox(this);
    NumberBoxStrength->setObjectName(QStringLiteral("NumberBoxStrength"));
    NumberBoxStrength->setRange(0, 100);
    NumberBoxStrength->setValue(50);
    NumberBoxStrength->setGeometry(24, 366, 120, 30);
    auto* label3 = panelCaption(QStringLiteral("scale"), this);
    label3->setGeometry(170, 340, 100, 24);
    NumberBoxScale = new QDoubleSpinBox(this);
    NumberBoxScale->setObjectName(QStringLiteral("NumberBoxScale"));
    NumberBoxScale->setRange(kMinTextureScale, kMaxTextureScale);
    NumberBoxScale->setDecimals(2);
    NumberBoxScale->setSingleStep(0.1);
    NumberBoxScale->setValue(1);
    NumberBoxScale->setGeometry(170, 366, 120, 30);
    for (QAbstractSpinBox* box :
         {static_cast<QAbstractSpinBox*>(NumberBoxStrength), static_cast<QAbstractSpinBox*>(NumberBoxScale)})
        box->setStyleSheet(QStringLiteral("background: #1f2937; color: white; border: 1px solid #374151;"
                                          " border-radius: 6px; padding: 0 6px;"));
    // ControlChange: every change redraws the preview.
    connect(NumberBoxStrength, &QSpinBox::valueChanged, this, [this] { pbPreviewTexture->update(); });
    connect(NumberBoxScale, &QDoubleSpinBox::valueChanged, this, [this] { pbPreviewTexture->update(); });

    pbPreviewTexture = new PreviewBox(this);
    pbPreviewTexture->move(500, 60);
    BtnLoadCustom = panelButton("BtnLoadCustom", QStringLiteral("Load custom texture"), this);
    BtnLoadCustom->setGeometry(500, 280, 200, 32);
    Button1 = panelButton("Button1", QStringLiteral("Apply texture"), this);
    Button1->setGeometry(430, 430, 150, 36);
    Button2 = panelButton("Button2", QStringLiteral("Cancel"), this);
    Button2->setGeometry(595, 430, 120, 36);
    // Cancel reuses panelButton's style sheet with the colour swapped. If that colour is absent,
    // replace leaves the sheet unchanged.
    Button2->setStyleSheet(
        Button2->styleSheet().replace(QStringLiteral("#2563eb"), QStringLiteral("#374151")));
    connect(Button1, &QPushButton::clicked, this, &TFrameTextureSelector::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TFrameTextureSelector::Button2Click);
    connect(BtnLoadCustom, &QPushButton::clicked, this, &TFrameTextureSelector::BtnLoadCustomClick);
    // Lets eventFilter see key presses in every control, so Enter and Escape work wherever the
    // focus is.
    for (QWidget* w : std::initializer_list<QWidget*>{ScrollBoxTextures, NumberBoxStrength, NumberBoxScale,
                                                      Button1, Button2, BtnLoadCustom})
        w->installEventFilter(this);
    // Runs last because it touches the number boxes, the grid and pbPreviewTexture, which must all
    // exist by now.
    LoadTextures();
}

// Rebuilds the grid from the whole list on each call. The map is cleared first so it never
// outlives its texture. The first thumbnail is chosen only if restoring left nothing selected.
void TFrameTextureSelector::LoadTextures() {
    if (!textures_) return;
    std::vector<ThumbnailGrid::Item> items;
    for (const NamedImage& t : *textures_)
        items.push_back({t.name, t.image.get()});
    ScrollBoxTextures->setItems(items);
    selectedMap_ = {};
    RestoreTextureSettings();
    if (ScrollBoxTextures->selectedIndex() < 0 && ScrollBoxTextures->count() > 0) SelectTextureThumbnail(0);
}

// The luminance map is built and the preview redrawn only when the grid already has this index
// selected. Building reads the whole texture, so it happens once per selection rather than on
// every repaint.
void TFrameTextureSelector::SelectTextureThumbnail(int index) {
    if (ScrollBoxTextures->selectedIndex() != index) {
        ScrollBoxTextures->select(index); // comes back here through onSelected
        return;
    }
    selectedMap_ = BuildLuminanceMap(ScrollBoxTextures->selectedPicture());
    pbPreviewTexture->update();
}

// The valid flag is set even with nothing selected. In that case the previously stored name is
// kept.
void TFrameTextureSelector::StoreTextureSettings() {
    if (!stored_) return;
    stored_->StoredTextureSettingsValid = true;
    if (ScrollBoxTextures->selectedIndex() >= 0)
        stored_->StoredTextureName = ScrollBoxTextures->selectedName();
    stored_->StoredTextureStrength = NumberBoxStrength->value();
    stored_->StoredTextureScale = NumberBoxScale->value();
}

// The stored strength is rounded to the box's integer. Each setValue call redraws the preview
// through the valueChanged connections.
void TFrameTextureSelector::RestoreTextureSettings() {
    if (!stored_ || !stored_->StoredTextureSettingsValid) return;
    NumberBoxStrength->setValue(int(std::lround(stored_->StoredTextureStrength)));
    NumberBoxScale->setValue(stored_->StoredTextureScale);
    if (!stored_->StoredTextureName.isEmpty()) ScrollBoxTextures->selectByName(stored_->StoredTextureName);
}

// Reads the text as currently typed, which may not be committed yet. value() is used only if that
// text does not parse.
double TFrameTextureSelector::GetStrengthValue() const {
    return localeNumber(NumberBoxStrength->cleanText(), NumberBoxStrength->value());
}

double TFrameTextureSelector::GetScaleValue() const {
    return localeNumber(NumberBoxScale->cleanText(), NumberBoxScale->value());
}

// Settings are stored first, so they are kept even when no texture is sent. The typed values are
// rounded and clamped to the limits in texture.h; a scale of 12, for example, becomes 10. OnClose
// runs in every case.
void TFrameTextureSelector::Button1Click() {
    StoreTextureSettings();
    const QImage texture = ScrollBoxTextures->selectedPicture();
    if (!texture.isNull() && OnTextureSelected) {
        const int strength =
            std::clamp(int(std::nearbyint(GetStrengthValue())), kMinTextureStrength, kMaxTextureStrength);
        const float scale = float(std::clamp(GetScaleValue(), kMinTextureScale, kMaxTextureScale));
        OnTextureSelected(this, texture, strength, scale);
    }
    if (OnClose) OnClose();
}

void TFrameTextureSelector::Button2Click() {
    StoreTextureSettings();
    if (OnClose) OnClose();
}

// The file name comes from the OpenDialog1 callback; a missing callback or an empty name ends
// here. A load failure is reported through showMessage and changes nothing.
void TFrameTextureSelector::BtnLoadCustomClick() {
    const QString fileName = OpenDialog1 ? OpenDialog1() : QString();
    if (fileName.isEmpty()) return;
    QString error;
    const QImage picture = loadToolPicture(fileName, &error);
    if (picture.isNull()) {
        if (showMessage) showMessage(QStringLiteral("Error: ") + error);
        return;
    }
    FCustomTextureBitmap = picture;
    // The texture is added under its base name, so "paper.v2.png" becomes "paper.v2". After the
    // grid is rebuilt, the last thumbnail, the new one, is selected.
    textures_->push_back({QFileInfo(fileName).completeBaseName(), picture});
    LoadTextures();
    SelectTextureThumbnail(ScrollBoxTextures->count() - 1);
}

// Everything is clipped to a rounded box with 16 px corners over a light grey fill. With no
// picture, the box shows only a notice.
void TFrameTextureSelector::pbPreviewTextureDraw(QPainter& p, const QRect& box) {
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(box), 16, 16);
    p.setClipPath(clip);
    p.fillRect(box, QColor::fromRgba(0xFFD3D3D3));
    const QPointF textAt(box.center().x() - 60, box.center().y());
    if (displayed_.isNull()) {
        p.setPen(QColor::fromRgba(0xFFA9A9A9));
        QFont f = p.font();
        f.setPointSize(14);
        p.setFont(f);
        p.drawText(textAt, QStringLiteral("No image loaded"));
        return;
    }
    // The visible part of the picture, in picture pixels.
    const float zoom = FPreviewZoom;
    // Works out the visible part in picture pixels. For example, zoom 2, pan (-100, -40) and a 200
    // px box give left 50, top 20, right min(width, 150) and bottom min(height, 120).
    const int left = std::max(0, int(-FPanOffsetX / zoom)), top = std::max(0, int(-FPanOffsetY / zoom));
    const int right =
        std::min(displayed_.width(), int(-FPanOffsetX / zoom) + int(std::lround(box.width() / zoom)));
    const int bottom =
        std::min(displayed_.height(), int(-FPanOffsetY / zoom) + int(std::lround(box.height() / zoom)));
    // When nothing is visible, only the grey fill remains.
    if (right <= left || bottom <= top) return;
    QImage part = displayed_.copy(left, top, right - left, bottom - top);
    if (part.format() != QImage::Format_ARGB32_Premultiplied)
        part = part.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Only the crop is textured, starting from its top-left corner. Panning therefore slides the
    // picture under a texture that stays fixed in the box.
    const bool selected = selectedMap_.width > 0;
    if (selected) {
        const int strength =
            std::clamp(int(std::nearbyint(GetStrengthValue())), kMinTextureStrength, kMaxTextureStrength);
        const float scale = float(std::clamp(GetScaleValue(), kMinTextureScale, kMaxTextureScale));
        applyTextureAt(part, selectedMap_, strength, scale, 0); // the preview always starts at offset 0
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(box), part);
    if (!selected) {
        p.setPen(Qt::white);
        p.drawText(textAt, QStringLiteral("Select a texture"));
    }
}

// Each wheel event multiplies or divides the zoom by 1.1, whatever the size of the delta, and
// clamps it to 0.1..5. With Ctrl held, the texture scale changes by the same factor.
void TFrameTextureSelector::previewWheel(int delta, bool ctrl) {
    if (delta == 0) return;
    const float factor = delta > 0 ? 1.1f : 1 / 1.1f;
    const float old = FPreviewZoom;
    FPreviewZoom = std::clamp(old * factor, kMinPreviewZoom, kMaxPreviewZoom);
    // Keep the picture point under the box's centre where it is.
    const float cx = pbPreviewTexture->width() / 2.0f, cy = pbPreviewTexture->height() / 2.0f;
    // Keeps the picture point at the box centre in place. With centre 100, pan 0 and zoom going
    // from 1 to 1.1, the new pan is 100 - 100 x 1.1 = -10. When the clamp leaves the zoom
    // unchanged, the pan stays too.
    FPanOffsetX = cx - (cx - FPanOffsetX) * FPreviewZoom / old;
    FPanOffsetY = cy - (cy - FPanOffsetY) * FPreviewZoom / old;
    if (ctrl)
        NumberBoxScale->setValue(std::clamp(GetScaleValue() * factor, kMinTextureScale, kMaxTextureScale));
    pbPreviewTexture->update();
}

void TFrameTextureSelector::paintEvent(QPaintEvent*) {
    paintPanelBackground(this);
}

// Handles Enter and Escape when the panel itself has focus; all other keys go to the default
// handling.
void TFrameTextureSelector::keyPressEvent(QKeyEvent* event) {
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

bool TFrameTextureSelector::eventFilter(QObject* watched, QEvent* event) {
    // Enter and Escape in any of the panel's controls act for the panel (the key is consumed).
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (key->key() == Qt::Key_Escape) {
            Button2Click();
            return true;
        }
        if (enter && (watched == Button2 || watched == BtnLoadCustom)) return false; // the button's own click
        if (enter) {
            // Commits the typed text so that StoreTextureSettings, which reads value(), stores the
            // typed number.
            if (auto* spin = qobject_cast<QAbstractSpinBox*>(watched)) spin->interpretText();
            Button1Click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace pictavo
