// The decorating tools of the window: textures and frames in the panel overlay, and the
// brushstroke frame, which runs on a worker holding the busy slot like an effect run. The pixel
// work is in tools/texture, tools/frame and tools/brush_frame, shared with the command line.
#include "app/main_window.h"
#include "app/queued_call.h"

#include "core/random.h"
#include "engine/effect_runner.h"
#include "engine/repository.h"
#include "history/image_history.h"
#include "tools/brush_frame.h"
#include "tools/frame.h"
#include "tools/frame_panel.h"
#include "tools/panel_overlay.h"
#include "tools/recipe_replay.h"
#include "tools/texture.h"
#include "tools/texture_panel.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <thread>

namespace pictavo {

namespace {

// The tools' state that outlives their panels, and the one worker they may have running. The
// worker never touches the window: it reports through queued calls to this object, which are
// dropped if the window has gone; the object's end stops and joins it.
class DecorateTools : public QObject {
public:
    explicit DecorateTools(TForm1* window) : QObject(window), w(window) {
        cancelWatch = new QTimer(this);
        cancelWatch->setInterval(50);
        connect(cancelWatch, &QTimer::timeout, this, [this] {
            if (w->runner().cancelRequested()) stop = true; // Escape, as for an effect run
        });
    }
    ~DecorateTools() override {
        stop = true;
        if (worker.joinable()) worker.join();
    }

    void requestStop() { stop = true; }
    void ShowTextureSelectorFrame();
    void OnTextureSelectorFrameSelected(const QImage& texture, int strength, float scale);
    void ShowFrameSelectorFrame();
    void ApplySelectedFrame(int margin, QRgb color);
    void AddBrushstrokesFrame(QRgb color, int borderWidth, int brushSize);

    TForm1* w;
    StoredTextureSettings textureSettings; // StoredTexture*
    StoredFrameSettings frameSettings;     // StoredSettingsValid, StoredFrame*

private:
    bool canOpenPanel() const {
        return !w->FSkSourceImage.isNull() && !w->layOverlayContainer->isVisible() && w->repository();
    }
    void postCloseOverlay() { QTimer::singleShot(0, w, &TForm1::CloseOverlay); }
    std::uint32_t seed() const { return w->runner().fixedSeed().value_or(nextProcessSeed()); }
    void startWorker(std::function<void()> work) {
        if (worker.joinable()) worker.join(); // the previous one has finished or is about to
        stop = false;
        worker = std::thread(std::move(work));
    }
    // Both pictures replaced by framed ones of one new size: one history state, the view refitted.
    void replaceDocument(const QImage& display, const QImage& source, StateRecord record) {
        w->FSkImage = display;
        w->FSkSourceImage = source;
        w->CalculateBestFitAndCenter();
        w->redrawWorkspace();
        w->FHistory->Save(w->FSkImage, w->FSkSourceImage, std::move(record));
    }
    // The names of the program's own textures or frames (custom ones added to the lists are not).
    static QStringList builtInNames(bool frames) {
        QStringList names;
        const Repository builtIn = Repository::builtIn();
        for (const NamedImage& item : frames ? builtIn.FrameList : builtIn.TextureList)
            names << item.name;
        return names;
    }

    std::thread worker;
    std::atomic<bool> stop{false};
    QTimer* cancelWatch;
};

void DecorateTools::ShowTextureSelectorFrame() {
    if (!canOpenPanel()) return;
    auto* panel = new TFrameTextureSelector(&w->repository()->TextureList, w->FSkImage, &textureSettings, w);
    panel->OnTextureSelected = [this](TFrameTextureSelector*, const QImage& texture, int strength,
                                      float scale) {
        OnTextureSelectorFrameSelected(texture, strength, scale);
    };
    panel->OnClose = [this] { postCloseOverlay(); };
    panel->OpenDialog1 = [this] {
        return w->services().openFileName(QStringLiteral("Load custom texture"), QString());
    };
    panel->showMessage = [this](const QString& text) { w->services().showMessage(text); };
    w->ShowOverlayPanel(panel);
    panel->Button1->setFocus();
}

void DecorateTools::OnTextureSelectorFrameSelected(const QImage& texture, int strength, float scale) {
    if (w->FSkSourceImage.isNull() || w->FSkImage.isNull()) return;
    QImage result = w->FSkImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (result.isNull()) {
        w->services().showMessage(QStringLiteral("Not enough memory to add the texture."));
        return;
    }
    result.detach();
    const std::uint32_t s = seed();
    RandomGenerator random(s);
    ApplyCustomTexture(result, texture, strength, scale, random);
    w->FSkImage = result;
    const TextureStep step{pictureRefFor(texture, w->repository()->TextureList, builtInNames(false)),
                           strength, double(scale), textureOffsetFor(texture, s)};
    // An effect change: the source is untouched.
    w->FHistory->Save(w->FSkImage, w->FSkSourceImage, StateRecord::of(step));
    w->redrawWorkspace();
}

void DecorateTools::ShowFrameSelectorFrame() {
    if (!canOpenPanel()) return;
    auto* panel = new TFrame3(&w->repository()->FrameList, &frameSettings, w);
    panel->OnFrameSelected = [this](TFrame3*, const QImage& frame, int margin, QRgb color) {
        w->repository()->Frame = frame;
        postCloseOverlay();
        QTimer::singleShot(0, this, [this, margin, color] { ApplySelectedFrame(margin, color); });
    };
    panel->OnBrushstrokeFrame = [this](QRgb color, int width, int size) {
        AddBrushstrokesFrame(color, width, size);
    };
    panel->OnClose = [this] { postCloseOverlay(); };
    panel->OpenDialog1 = [this] {
        return w->services().openFileName(QStringLiteral("Load custom frame"), QString());
    };
    panel->showMessage = [this](const QString& text) { w->services().showMessage(text); };
    w->ShowOverlayPanel(panel);
    panel->Button1->setFocus();
}

void DecorateTools::ApplySelectedFrame(int margin, QRgb color) {
    const QImage frame = w->repository() ? w->repository()->Frame.get() : QImage();
    if (frame.isNull() || w->FSkImage.isNull() || w->FSkSourceImage.isNull()) return;
    // Refused before any work: the pictures stay as they are.
    for (const QImage* picture : {&w->FSkImage, &w->FSkSourceImage})
        if (const QString why = frameRefusal(frame, picture->size(), margin); !why.isEmpty()) {
            w->services().showMessage(why);
            return;
        }
    // The worker gets shared copies; the window may go on while it frames them.
    startWorker([this, image = w->FSkImage, source = w->FSkSourceImage, frame, margin, color] {
        QString error;
        const QImage framedImage = ComposeFramedImage(image, frame, margin, color, &error);
        const QImage framedSource =
            framedImage.isNull() ? QImage() : ComposeFramedImage(source, frame, margin, color, &error);
        postQueued(this, [this, framedImage, framedSource, error, frame, margin, color] {
            if (framedImage.isNull() || framedSource.isNull()) {
                w->services().showMessage(error);
                return;
            }
            const FrameStep step{pictureRefFor(frame, w->repository()->FrameList, builtInNames(true)), margin,
                                 color};
            replaceDocument(framedImage, framedSource, StateRecord::of(step));
        });
    });
}

void DecorateTools::AddBrushstrokesFrame(QRgb color, int borderWidth, int brushSize) {
    EffectRunner& runner = w->runner();
    const std::uint64_t token = runner.tryClaimBusySlot(kBrushFrameBusyNumber);
    if (token == 0) return;
    runner.clearCancelRequest();
    w->updateActions();
    w->UpdateProgressBar(0);
    // Ends the run on the UI thread whatever happened: bar hidden, slot freed.
    auto finish = [this, token](const QString& error) {
        cancelWatch->stop();
        w->UpdateProgressBar(101);
        w->runner().releaseBusySlot(token);
        w->updateActions();
        if (!error.isEmpty()) w->services().showMessage(error);
    };
    const QImage display = w->FSkImage, source = w->FSkSourceImage;
    const QImage sheet = w->repository() ? w->repository()->TemplateMatchingBrushes.get() : QImage();
    if (display.isNull() || source.isNull() || sheet.isNull()) {
        finish(display.isNull() ? QString() : QStringLiteral("The brush sheet of the frame is missing."));
        return;
    }
    cancelWatch->start();
    const std::uint32_t seed = this->seed();
    startWorker([this, display, source, sheet, color, borderWidth, brushSize, finish, seed] {
        RandomGenerator random(seed);
        QElapsedTimer sinceReport;
        sinceReport.start();
        bool first = true;
        // Progress reaches the bar at most every 100 ms.
        auto progress = [&](int value) {
            if (!first && sinceReport.elapsed() <= 100) return;
            first = false;
            sinceReport.restart();
            postQueued(this, [this, value] { w->UpdateProgressBar(value); });
        };
        BrushFrameResult result;
        QString error;
        const bool done =
            pictavo::AddBrushstrokesFrame(display, source, sheet, color, borderWidth, brushSize, random,
                                          result, &error, progress, [this] { return stop.load(); });
        postQueued(this, [this, done, result, error, finish, color, borderWidth, brushSize, seed] {
            // Escape pressed before the result landed cancels the run as well.
            const bool cancelled = stop.load() || w->runner().cancelRequested();
            if (done && !cancelled)
                replaceDocument(result.display, result.source,
                                StateRecord::of(BrushFrameStep{color, borderWidth, brushSize, seed}));
            finish(done || cancelled ? QString() : error);
        });
    });
}

} // namespace

void TForm1::buildTextureTools() {
    auto* decorate = new DecorateTools(this);
    tools.AddTexture = [decorate] { decorate->ShowTextureSelectorFrame(); };
    tools.AddFrame = [decorate] { decorate->ShowFrameSelectorFrame(); };
    // Escape reaches the brushstroke frame at once: the runner's cancel flag alone could be
    // cleared by a preview run starting before the watch timer reads it.
    tools.StopBackgroundTool = [decorate] { decorate->requestStop(); };
}

} // namespace pictavo
