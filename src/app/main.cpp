// The entry point of the Pictavo window: the splash, the built-in pictures, and at 5500 ms the
// main window.
#include "app/appearance.h"
#include "app/gallery_strip.h"
#include "app/main_window.h"
#include "app/splash.h"
#include "app/widgets.h"
#include "core/version.h"
#include "engine/repository.h"
#include "history/recovery.h"
#include "tools/combine_panel.h"
#include "tools/crop_panel.h"
#include "tools/frame_panel.h"
#include "tools/fullscreen_viewer.h"
#include "tools/manual_brush_panel.h"
#include "tools/panel_overlay.h"
#include "tools/print_panel.h"
#include "tools/resize_panel.h"
#include "tools/text_panel.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>

namespace {

const QString kStartupError = QStringLiteral("Pictavo startup error: ");
const QString kStartupErrorEnd = QStringLiteral("\r\n\r\nThe application will now exit.");

void reportStartupError(const QString& message) {
    const QString text = kStartupError + message + kStartupErrorEnd;
    if (QApplication::instance())
        QMessageBox::critical(nullptr, QStringLiteral("Pictavo"), text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

// Exceptions must not unwind through Qt's event loop: an exception escaping a handler is shown
// as a start-up error and ends the program.
class PictavoApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            fail(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            fail(QStringLiteral("unknown error"));
        }
        return false;
    }

private:
    void fail(const QString& message) {
        if (failed_) return;
        failed_ = true;
        reportStartupError(message);
        QCoreApplication::exit(1);
    }
    bool failed_ = false;
};

// Hidden options for looking at the window without a person at the screen:
//   --screenshot FILE        saves the main window's picture 1.5 s after it is shown, then quits
//   --screenshot-state NAME  first: "default" (built-in picture), "split", "menu", "coffee", "about",
//                            "restored" (not maximised), "progress" (progress bar at 60 %), "texture",
//                            "frame" (their panels), "preview" (built-in picture, an effect chosen: its
//                            preview), "apply" (built-in picture, an effect chosen and applied: a run under
//                            way), "preview-zoom" (as "preview", zoomed in twice, the zoom box hovered),
//                            "crop" (crop frame shown, then narrowed), "rotate" (turned right),
//                            "resize" (the resize panel over the blurred window, width typed),
//                            "fullscreen" (the full-screen viewer of the built-in picture),
//                            "combine" (the combine panel: the built-in picture mirrored at 2/3
//                            of its size, multiplied over it),
//                            "gallery" (the strip open with three tiles, the pop-up of the second),
//                            "print" (the print window over the built-in picture, landscape),
//                            "text" (the text window open, a line typed, bold, its preview scaled),
//                            "brush", "brush-drawing" (a manual brush stroke applied / being drawn),
//                            "replay" (as "apply", with the menu open: its replay entry enables when
//                            the run has finished)
//   --screenshot-effect N    the effect chosen for "preview" and "apply" (default: the selected one)
//   --screenshot-delay MS    time from setting up the state to the picture (default 700)
//   --splash-screenshot FILE saves the splash's picture 2.5 s after start
struct HiddenOptions {
    QString screenshot, state, splashScreenshot;
    int effect = -1;
    int delayMs = 700;
};

QStringList takeHiddenOptions(QStringList args, HiddenOptions& hidden) {
    QStringList rest;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--screenshot") && hasValue)
            hidden.screenshot = args[++i];
        else if (a == QLatin1String("--screenshot-state") && hasValue)
            hidden.state = args[++i];
        else if (a == QLatin1String("--splash-screenshot") && hasValue)
            hidden.splashScreenshot = args[++i];
        else if (a == QLatin1String("--screenshot-effect") && hasValue)
            hidden.effect = args[++i].toInt();
        else if (a == QLatin1String("--screenshot-delay") && hasValue)
            hidden.delayMs = std::clamp(args[++i].toInt(), 0, 600000);
        else
            rest << a;
    }
    return rest;
}

void takeScreenshot(pictavo::TForm1& form, const HiddenOptions& hidden) {
    using pictavo::TForm1;
    const QString& state = hidden.state;
    const bool zoomed = state == QLatin1String("preview-zoom");
    // "brush": a stroke painted with the manual brush and applied; "brush-drawing": one being drawn.
    const bool brush = state == QLatin1String("brush") || state == QLatin1String("brush-drawing");
    const bool replay = state == QLatin1String("replay");
    const bool withEffect =
        state == QLatin1String("preview") || state == QLatin1String("apply") || zoomed || brush || replay;
    if (state == QLatin1String("default") || state == QLatin1String("split") ||
        state == QLatin1String("coffee") || withEffect || state == QLatin1String("crop") ||
        state == QLatin1String("rotate") || state == QLatin1String("resize") ||
        state == QLatin1String("fullscreen") || state == QLatin1String("print") ||
        state == QLatin1String("texture") || state == QLatin1String("frame") ||
        state == QLatin1String("text") || state == QLatin1String("combine") ||
        state == QLatin1String("gallery") || brush)
        form.DefaultImageButtonClick();
    if (withEffect && hidden.effect >= 100) form.ListBoxItemClick(hidden.effect / 100, hidden.effect % 100);
    if (state == QLatin1String("apply") || replay) form.Button1Click();
    if (zoomed) {
        form.zoominskvgClick();
        form.zoominskvgClick();
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(form.PreviewZoomRect, &enter);
    }
    if (state == QLatin1String("split")) form.SpeedButton24Click();
    if (state == QLatin1String("crop")) {
        form.Label5Click();
        QWidget* frame = form.cropTool->Selection1;
        frame->setGeometry(
            frame->geometry().adjusted(frame->width() / 6, frame->height() / 8, -frame->width() / 5, 0));
    }
    if (state == QLatin1String("rotate")) form.Label8Click();
    if (state == QLatin1String("resize")) {
        form.Label6Click();
        if (auto* panel = qobject_cast<pictavo::TFrame2*>(form.layOverlayContainer->panel())) {
            panel->NumberBox1->setValue(1000); // the other boxes follow through the lock
            panel->NumberBox1->setFocus();
        }
    }
    if (state == QLatin1String("fullscreen")) {
        auto* viewer = new pictavo::TFullScreenForm(&form, form.FSkImage);
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        viewer->show();
        form.FFullScreenForm = viewer;
    }
    if (state == QLatin1String("combine") && !form.FSkImage.isNull()) {
        const QImage blend = form.FSkImage.mirrored(true, false).scaled(form.FSkImage.size() * 2 / 3);
        form.ShowBlendDialog(blend);
        if (auto* panel = qobject_cast<pictavo::TFrame4*>(form.layOverlayContainer->panel()))
            panel->ComboBox1->setCurrentIndex(1);
    }
    if (state == QLatin1String("gallery")) {
        form.Label8Click(); // two turns: two more tiles
        form.Label8Click();
        form.HistoryRect->HistoryToggleClick();
        if (pictavo::GalleryTile* tile = form.HistoryRect->tile(1))
            form.HistoryRect->GalleryThumbnailMouseEnter(tile, tile->mapToGlobal(QPoint(50, 50)));
    }
    if (state == QLatin1String("print")) {
        form.SpeedButton7Click();
        form.printWindow->swOrientation->click();
    }
    if (brush) {
        form.Button3Click();
        if (pictavo::TFrameManualBrush* panel = form.FManualBrushFrame) {
            QWidget* canvas = panel->pbCanvas;
            const QSizeF size = canvas->size();
            auto send = [canvas](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
                const QPointF global = canvas->mapToGlobal(at);
                QMouseEvent event(type, at, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                                  buttons, Qt::NoModifier);
                QCoreApplication::sendEvent(canvas, &event);
            };
            QEvent enter(QEvent::Enter);
            QCoreApplication::sendEvent(canvas, &enter);
            // A wave across the middle of the picture.
            const int steps = 60;
            auto point = [&](int i) {
                const double t = double(i) / steps;
                return QPointF(size.width() * (0.25 + 0.5 * t),
                               size.height() * (0.5 + 0.12 * std::sin(t * 6.283)));
            };
            send(QEvent::MouseButtonPress, point(0), Qt::LeftButton);
            for (int i = 1; i <= steps; ++i)
                send(QEvent::MouseMove, point(i), Qt::LeftButton);
            if (state == QLatin1String("brush")) {
                send(QEvent::MouseButtonRelease, point(steps), Qt::NoButton);
                send(QEvent::MouseMove, QPointF(size.width() * 0.6, size.height() * 0.3), Qt::NoButton);
            }
        }
    }
    if (state == QLatin1String("texture")) form.runCommand(pictavo::Command::AddTexture);
    if (state == QLatin1String("frame")) {
        // A frame chosen, so that the preview shows it.
        form.runCommand(pictavo::Command::AddFrame);
        if (auto* panel = qobject_cast<pictavo::TFrame3*>(form.layOverlayContainer->panel()))
            panel->SelectFrameThumbnail(1);
    }
    if (state == QLatin1String("text")) {
        form.Label9Click();
        form.TextWindow->TextToolEdit->setText(QStringLiteral("Café au lait \u05e9\u05dc\u05d5\u05dd"));
        form.TextWindow->NumberBox1->setValue(72);
        form.BoldClick();
    }
    if (state == QLatin1String("menu") || replay) form.bnMainMenuClick();
    if (state == QLatin1String("coffee")) form.ShowCoffeePanel();
    if (state == QLatin1String("about")) form.AboutClick();
    if (state == QLatin1String("restored")) form.MaxButtonClick();
    if (state == QLatin1String("progress")) {
        form.DefaultImageButtonClick();
        form.CleanUpTimer->stop(); // housekeeping would hide a bar that no run feeds
        form.showProgressBar(60);
    }
    QTimer::singleShot(hidden.delayMs, &form, [&form, hidden] {
        QWidget* target = &form;
        if (hidden.state == QLatin1String("about") && form.AboutBox) target = form.AboutBox;
        if (hidden.state == QLatin1String("fullscreen") && form.FFullScreenForm)
            target = form.FFullScreenForm;
        const bool saved = target->grab().save(hidden.screenshot);
        std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(hidden.screenshot));
        QCoreApplication::quit();
    });
}

} // namespace

int main(int argc, char** argv) {
    using namespace pictavo;
    // 1. A toolkit setting that must precede its initialisation: exact scale factors, so that
    // pictures drawn at 100 % map one to one onto device pixels on fractional displays too.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    std::unique_ptr<PictavoApplication> app;
    try {
        // 2. The application.
        app = std::make_unique<PictavoApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Pictavo"));
        QApplication::setApplicationVersion(QString::fromLatin1(kPictavoVersion));
        applyDarkAppearance();
        ApplyInterFontToAllForms(
            [](const QString& text) { QMessageBox::warning(nullptr, QStringLiteral("Pictavo"), text); });
        HiddenOptions hidden;
        const QStringList arguments = takeHiddenOptions(QApplication::arguments().mid(1), hidden);

        // 3. The splash, then the built-in pictures: they decode on first use, and a worker warms
        // them up while the splash animates (a copy of the repository shares them), so the
        // window rarely waits for one. The window owns the repository from the hand-over on.
        TForm2 splash;
        splash.show();
        auto repository = std::make_unique<Repository>(Repository::builtIn());
        std::atomic<bool> stopWarmUp{false};
        std::future<void> warmUp = std::async(
            std::launch::async, [pictures = *repository, &stopWarmUp] { pictures.decodeAll(&stopWarmUp); });
        std::unique_ptr<TForm1> form;
        QObject::connect(&splash, &TForm2::handOver, [&] {
            TForm1Options options;
            options.repository = repository.get();
            options.arguments = arguments;
            options.splash = &splash;
            // A picture of the window for a look starts from fresh settings and leaves the user's alone.
            if (!hidden.screenshot.isEmpty()) {
                options.settingsFile =
                    QDir::temp().filePath(QStringLiteral("pictavo-screenshot-settings.ini"));
                QFile::remove(options.settingsFile);
            }
            options.recoveryFile = defaultRecoveryFilePath();
            form = std::make_unique<TForm1>(std::move(options));
            form->show();
            form->activateWindow();
            splash.setMainWindowExists(true);
            if (!hidden.screenshot.isEmpty())
                QTimer::singleShot(1500, form.get(), [&form, &hidden] { takeScreenshot(*form, hidden); });
        });
        if (!hidden.splashScreenshot.isEmpty())
            QTimer::singleShot(2500, &splash,
                               [&splash, &hidden] { splash.grab().save(hidden.splashScreenshot); });

        // 4. The message loop.
        const int result = QApplication::exec();
        // A clean exit leaves nothing to recover; any other end keeps the file for the next start.
        if (result == 0 && form) form->discardRecovery();
        form.reset();
        stopWarmUp = true; // a quick exit does not wait for pictures nobody will see
        warmUp.wait();
        return result;
    } catch (const std::exception& e) {
        reportStartupError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        reportStartupError(QStringLiteral("unknown error"));
    }
    return 1;
}
