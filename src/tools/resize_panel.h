// The resize panel `TFrame2`: width and height in pixels and in percent, the aspect lock, OK and
// Cancel. It reports the chosen size through OnConfirm; the window does the resampling.
#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;

namespace pictavo {

class TFrame2 : public QWidget {
    Q_OBJECT
public:
    explicit TFrame2(QWidget* parent = nullptr);

    void SetInitialSize(int AWidth, int AHeight);
    std::function<void(TFrame2* sender, int NewWidth, int NewHeight)> OnConfirm;
    std::function<void(TFrame2* sender)> OnCancel;

    void NumberBoxChange(QSpinBox* box);
    void TrackEditedBox(QSpinBox* box);
    void ApplyTypedValue();
    // Returns true when the key was Enter or Escape (consumed).
    bool HandleBoxKey(QSpinBox* box, int key);
    void OKButtonClick();
    void CancelButtonClick();

    QSpinBox *NumberBox1, *NumberBox2, *NumberBox3, *NumberBox4;
    QCheckBox* chkLockAspectRatio;
    QPushButton *OKButton, *CancelButton;
    QTimer* FTimer;

    int originalWidth() const { return FOriginalWidth; }
    int originalHeight() const { return FOriginalHeight; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SyncSizeBoxes(QSpinBox* box, double v);
    void setBox(QSpinBox* box, double value);

    bool FUpdating = false;
    int FOriginalWidth = 0, FOriginalHeight = 0;
    float FAspectRatio = 1;
    QSpinBox* FLastEditedBox = nullptr;
};

} // namespace pictavo
