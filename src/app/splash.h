// The splash window `TForm2`: 514 x 513, borderless and transparent, centred on the screen. Its
// swirls and logo fade in, the whole panel fades out from 4 s, and at 5500 ms it hands over to the
// main window (handOver()). It stays alive, hidden, and can be shown again from the toolbar logo.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

class QTimer;

namespace pictavo {

class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    // The schedule, in milliseconds from creation.
    static constexpr int kFadeOutStartMs = 4000;
    static constexpr int kFadeOutMs = 1500;
    static constexpr int kHandOverMs = 5500;

    // Once the main window exists, a click on the picture or losing the focus hides the splash.
    void setMainWindowExists(bool exists) { mainWindowExists_ = exists; }
    // Shows the splash again, fully opaque and still, centred over `over`.
    void showAgain(QWidget* over);
    // The panel's opacity at `ms` after creation (1 until the fade-out starts, 0 after it).
    static double panelOpacityAt(int ms);
    // The opacity of an element that fades from `from` to `to` after `delayMs` over `durationMs`.
    static double fadeAt(int ms, int delayMs, int durationMs, double from, double to);

    QTimer* handOverTimer = nullptr; // the hand-over, once after 5500 ms

signals:
    // Create and show the main window now.
    void handOver();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int elapsedMs() const;

    QImage FSkLogo; // the wide text logo, 220 pixels wide
    QImage backgroundSwirl_, foregroundSwirl_, foregroundGlow_, swirlShadow_;
    QElapsedTimer clock_;
    QTimer* frameTimer_;
    bool still_ = false; // shown again: no animation, everything at its final state
    bool mainWindowExists_ = false;
};

} // namespace pictavo
