// The combine panel `TFrame4`: a second picture blended over the displayed result, with a zoomable,
// pannable preview of the blend (the right button held shows the base instead), the blend amount in
// percent and the blend mode. It reports the finished blend through OnApply; the window replaces
// its result with it and stores the history state.
#pragma once

#include "tools/combine.h"

#include <QImage>
#include <QPointF>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace pictavo {

class TFrame4 : public QWidget {
    Q_OBJECT
public:
    explicit TFrame4(QWidget* parent = nullptr);

    static constexpr QSize kPanelSize{1200, 816};
    static constexpr QSize kPreviewSize{1138, 600};
    static constexpr float kMinZoom = 0.1f, kMaxZoom = 10.0f;

    // Shrinks the panel (and its preview box) to fit a window smaller than the panel, leaving
    // `margin` pixels around it. Call before SetImages, which centres the picture in the box.
    void fitInto(const QSize& window, int margin = 16);

    // Stores both pictures, resets amount (0.5) and mode ("Normal"), and centres the base at zoom 1.
    void SetImages(const QImage& ABaseImage, const QImage& ABlendImage);

    // The finished blend, once per panel (later clicks and keys are ignored).
    std::function<void(TFrame4* sender, const QImage& result)> OnApply;
    std::function<void(TFrame4* sender)> OnCancel;

    // The blend result for the current settings, built when missing. Null when it cannot be made.
    const QImage& blendResult();
    // The picture the preview shows now: the base while the right button is held, else the blend.
    void SkPaintBox1Draw(QPainter& painter);
    void SkPaintBox1MouseDown(Qt::MouseButton button, const QPointF& position);
    void SkPaintBox1MouseMove(const QPointF& position);
    void SkPaintBox1MouseUp(Qt::MouseButton button);
    void SkPaintBox1MouseWheel(const QPointF& position, int delta);
    void TrackBar1Tracking();
    void TrackBar1Change();
    void Timer1Timer();
    void ComboBox1Change();
    void Button1Click(); // Apply
    void Button2Click(); // Cancel

    QImage FBaseImage;
    QImage FBlendImage;
    float FBlendAmount = 0.5f;
    CombineMode FBlendMode = CombineMode::Normal;
    QImage FPreviewImage; // cached blend result; null after every change of a setting
    float FZoomFactor = 1;
    QPointF FPanOffset;
    bool FIsPanning = false;
    QPointF FLastMousePos;
    bool FShowingSource = false;

    QLabel* Label1;          // "Combine images"
    QWidget* SkPaintBox1;    // the preview
    QSlider* TrackBar1;      // blend amount, 0..100
    QLabel *Label2, *Label4; // "Blend amount", the amount as "50%"
    QLabel* Label3;          // "Blend mode"
    QComboBox* ComboBox1;
    QTimer* Timer1; // 1000 ms after the last change of the amount
    QPushButton *Button1, *Button2;

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void invalidatePreview();
    bool DialogKey(int key);

    bool finished_ = false; // applied or cancelled: the panel is about to close
};

} // namespace pictavo
