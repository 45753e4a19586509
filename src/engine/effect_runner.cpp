#include "engine/effect_runner.h"

#include "core/allocation_watch.h"

#include "core/pixel.h"
#include "core/raster.h"
#include "engine/replay_recorder.h"
#include "engine/repository.h"

#include <chrono>
#include <new>
#include <system_error>
#include <thread>

namespace pictavo {

namespace {

std::uint32_t tickMs() {
    using namespace std::chrono;
    return std::uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

constexpr std::uint32_t kUiUpdateIntervalMs = 50;
constexpr std::uint32_t kManualBrushUpdateIntervalMs = 150;

// The effects index `Dest` with the source's size and format without checking it. Callers of the
// synchronous entries hand in their own surface, so it is made to fit here: a premultiplied surface
// of the source's size is kept as it is (the manual brush fills it before the effect runs), any
// other becomes a blank one of the source's size. False when that picture cannot be allocated.
bool fitDestToSource(const QImage& Source, QImage& Dest) {
    if (Dest.size() == Source.size() && Dest.format() == kPremultiplied) return true;
    if (Dest.size() == Source.size()) {
        Dest = Dest.convertToFormat(kPremultiplied);
        return !Dest.isNull();
    }
    Dest = makeSurface(Source.width(), Source.height());
    return !Dest.isNull();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// EffectContext

EffectContext::EffectContext(EffectRunner& runner, bool preview, int generation, std::uint32_t seed,
                             bool eraseBackground, int pinnedBands)
    : runner_(runner), preview_(preview), generation_(generation), eraseBackground_(eraseBackground),
      seed_(seed), pinnedBands_(pinnedBands), random_(seed) {}

int EffectContext::bandCount(int machineDefault) {
    bandsUsed_ = pinnedBands_ > 0 ? pinnedBands_ : std::max(1, machineDefault);
    return bandsUsed_;
}

bool EffectContext::IsEffectCancelled() const {
    if (preview_) return generation_ != runner_.FPreviewGeneration.load(std::memory_order_relaxed);
    return runner_.Cancel.load(std::memory_order_relaxed);
}

bool EffectContext::cancelRequested() const {
    return runner_.Cancel.load(std::memory_order_relaxed);
}

void EffectContext::CheckCancellation() {
    if (!IsEffectCancelled()) return;
    EndProgress();
    throw SilentAbort{};
}

// A run's own end-of-progress report only hides the bar. The busy slot is freed by the runner once
// the run's result (or the picture kept on cancelling) is in the document and the history, so no
// second "Apply effect" can start in between and lose its slot to the first run's last steps.
void EffectContext::EndProgress() {
    if (preview_) return; // only a full run owns the bar
    if (runner_.ManualBrushOpen.load())
        runOnUiThread([&runner = runner_] { runner.showBar(101); });
    else
        postToUiThread([&runner = runner_] { runner.showBar(101); });
}

void EffectContext::SafeUpdateProgress(int value) {
    // Values outside 0..100 end the bar and are never dropped by the throttle, or the bar would
    // stay after the run.
    const bool ends = value < 0 || value > 100;
    if (runner_.ManualBrushOpen.load()) {
        if (ends)
            EndProgress();
        else if (!preview_ && runner_.claimUiUpdate(kManualBrushUpdateIntervalMs))
            runOnUiThread([&] { runner_.showBar(value); });
        return;
    }
    CheckCancellation();
    if (preview_) return; // previews have no progress bar
    if (ends)
        EndProgress();
    else if (runner_.claimUiUpdate(kUiUpdateIntervalMs))
        postToUiThread([&runner = runner_, value] { runner.showBar(value); });
}

void EffectContext::ShowProgress(int percent) {
    if (preview_) return;
    if (percent < 0 || percent > 100) {
        EndProgress();
        return;
    }
    runOnUiThread([&] { runner_.showBar(percent); });
}

void EffectContext::ShowIntermediateResult(const QImage& image, int progress) {
    if (preview_) return;
    // The replay scales and keeps it here, on the run's own thread, before the window sees it.
    if (listener_ && !image.isNull()) listener_->intermediatePicture(image);
    postToUiThread([&runner = runner_, image, progress] {
        if (!runner.Cancel.load()) runner.ShowIntermediateResult(image, progress);
    });
}

void EffectContext::SafeUpdatePreview(const QImage& dest) {
    if (runner_.ManualBrushOpen.load()) return;
    if (preview_ && generation_ != runner_.FPreviewGeneration.load()) return;
    if (IsEffectCancelled()) throw SilentAbort{};
    if (!runner_.claimUiUpdate(kUiUpdateIntervalMs) || dest.isNull()) return;
    // A deep copy: the effect goes on writing into `dest` through its own row pointers.
    ShowPreviewSnapshot(dest.copy());
}

void EffectContext::ShowPreviewSnapshot(const QImage& snapshot) {
    if (!preview_) return;
    postToUiThread([&runner = runner_, generation = generation_, snapshot] {
        if (generation == runner.FPreviewGeneration.load()) runner.host_.showPreviewSnapshot(snapshot);
    });
}

void EffectContext::RedrawWorkspace() {
    if (preview_) return;
    runOnUiThread([&] { runner_.host_.redrawWorkspace(); });
}

void EffectContext::runOnUiThread(const std::function<void()>& fn) {
    runner_.host_.runOnUiThread(fn);
}

void EffectContext::postToUiThread(std::function<void()> fn) {
    runner_.host_.postToUiThread(std::move(fn));
}

QImage EffectContext::baseImage() {
    QImage base;
    runOnUiThread([&] {
        base = runner_.EffectBaseImage.isNull() ? runner_.host_.displayedImage() : runner_.EffectBaseImage;
    });
    return base;
}

QImage EffectContext::documentSource() {
    QImage source;
    runOnUiThread([&] { source = runner_.host_.sourceImage(); });
    return source;
}

void EffectContext::withRepository(const std::function<void(Repository&)>& read) {
    runOnUiThread([&] {
        if (Repository* repository = runner_.host_.repository()) read(*repository);
    });
}

// ---------------------------------------------------------------------------------------------
// EffectRunner

EffectRunner::EffectRunner(EffectHost& host, std::span<const EffectEntry> table)
    : host_(host), table_(table) {
    watchAllocationFailures();
}

EffectRunner::~EffectRunner() {
    StopEffectEngine();
    requestCancel();
    invalidatePreviews();
    waitForIdle();
}

void EffectRunner::ProcessEffect(int EffectNumber, int P1, int P2, int P3, int P4, int P5, bool Preview) {
    RunRecord run{EffectNumber, {P1, P2, P3, P4, P5}, Preview, 0, 0};
    {
        // A stopped engine stays stopped: the window is going away.
        std::lock_guard lock(EffectLock);
        if (EngineShutdown) return;
    }
    if (host_.displayedImage().isNull()) {
        host_.showMessage(QStringLiteral("No image loaded"));
        return;
    }
    if (!Preview) {
        run.slotToken = tryClaimBusySlot(EffectNumber);
        if (run.slotToken == 0) {
            host_.showMessage(QStringLiteral("Please wait for \"%1\" to finish processing.")
                                  .arg(effectDisplayName(table_, runningEffect())));
            return;
        }
    }
    run.MyGeneration = Preview ? ++FPreviewGeneration : 0;
    {
        std::lock_guard lock(workersMutex_);
        ++activeWorkers_;
    }
    try {
        std::thread([this, run] {
            worker(run);
            std::lock_guard lock(workersMutex_);
            if (--activeWorkers_ == 0) workersIdle_.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread could be started (no memory for its stack): the run never began.
        {
            std::lock_guard lock(workersMutex_);
            if (--activeWorkers_ == 0) workersIdle_.notify_all();
        }
        if (!Preview) {
            releaseBusySlot(run.slotToken);
            host_.showMessage(notEnoughMemoryMessage(QStringLiteral("apply the effect")));
        }
    }
}

bool EffectRunner::startWorker(std::function<void()> job) {
    {
        std::lock_guard lock(EffectLock);
        if (EngineShutdown) return false;
    }
    {
        std::lock_guard lock(workersMutex_);
        ++activeWorkers_;
    }
    try {
        std::thread([this, job = std::move(job)] {
            job();
            std::lock_guard lock(workersMutex_);
            if (--activeWorkers_ == 0) workersIdle_.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(workersMutex_);
        if (--activeWorkers_ == 0) workersIdle_.notify_all();
        return false;
    }
    return true;
}

std::uint64_t EffectRunner::tryClaimBusySlot(int number) {
    std::lock_guard lock(EffectLock);
    if (FCurrentEffectNumber.load() != -1) return 0;
    FCurrentEffectNumber = number;
    slotOwner_ = ++lastSlotToken_;
    return slotOwner_;
}

void EffectRunner::releaseBusySlot(std::uint64_t token) {
    std::lock_guard lock(EffectLock);
    // A later claim (a second run of the same effect) keeps its slot.
    if (token == 0 || slotOwner_ != token) return;
    slotOwner_ = 0;
    FCurrentEffectNumber = -1;
}

void EffectRunner::setPreviewStart(QPoint start) {
    PreviewStartX = start.x();
    PreviewStartY = start.y();
}

float EffectRunner::previewZoom() const {
    const float zoom = FPreviewZoomFactor.load();
    return zoom > 0 ? zoom : 1.0f; // a zero or broken zoom would divide by zero
}

QPoint EffectRunner::clampPreviewStart(QSize picture, QSizeF window) {
    int x = PreviewStartX.load(), y = PreviewStartY.load();
    if (x + window.width() > picture.width())
        x = std::max(0, roundHalfEven(picture.width() - window.width()));
    if (y + window.height() > picture.height())
        y = std::max(0, roundHalfEven(picture.height() - window.height()));
    x = std::max(x, 0);
    y = std::max(y, 0);
    setPreviewStart({x, y});
    return {x, y};
}

bool EffectRunner::stillValid(const RunRecord& run) const {
    if (run.Preview) return run.MyGeneration == FPreviewGeneration.load();
    return !Cancel.load();
}

void EffectRunner::endFullRunOutOfMemory(const RunRecord& run, const QImage& before) {
    host_.runOnUiThread([&] {
        // The document stays as it was: the picture of the run's start comes back (an effect may
        // have shown intermediate pictures), and no history state is added.
        if (!before.isNull()) host_.setDisplayedImage(before);
        releaseBusySlot(run.slotToken);
        host_.redrawWorkspace();
        if (barUp_) showBar(101);
        host_.showMessage(notEnoughMemoryMessage(QStringLiteral("apply the effect")));
    });
}

void EffectRunner::endFullRunSavingHistory(const RunRecord& run) {
    host_.runOnUiThread([this, &run] {
        host_.saveHistory();
        releaseBusySlot(run.slotToken);
        host_.redrawWorkspace();
        // An effect may stop on Cancel without reporting its end; the bar goes with the run.
        if (barUp_) showBar(101);
    });
}

QImage EffectRunner::previewCrop(const QImage& source, const RunRecord& run, QSize& display) {
    const int sw = source.width(), sh = source.height();
    float zoom = 1;
    host_.runOnUiThread([&] {
        zoom = previewZoom();
        display = host_.previewPaneSize();
        clampPreviewStart(source.size(), QSizeF(roundHalfEven(display.width() / double(zoom)),
                                                roundHalfEven(display.height() / double(zoom))));
    });
    if (run.MyGeneration != FPreviewGeneration.load()) return QImage();

    const int x = PreviewStartX.load(), y = PreviewStartY.load();
    int w = std::min(roundHalfEven(display.width() / double(zoom)), sw - x);
    int h = std::min(roundHalfEven(display.height() / double(zoom)), sh - y);
    if (w < 1) w = std::min(display.width(), sw);
    if (h < 1) h = std::min(display.height(), sh);
    if (x + w > sw) w = sw - x;
    if (y + h > sh) h = sh - y;
    if (w <= 0 || h <= 0) return QImage();
    return source.copy(x, y, w, h);
}

std::uint32_t EffectRunner::newRunSeed() const {
    return fixedSeed_ ? *fixedSeed_ : nextProcessSeed();
}

bool EffectRunner::claimUiUpdate(std::uint32_t intervalMs) {
    const std::uint32_t now = tickMs();
    if (std::uint32_t(now - LastUiUpdateTick.load()) <= intervalMs) return false;
    LastUiUpdateTick = now;
    return true;
}

void EffectRunner::prepare(const EffectEntry& entry) {
    if (!entry.prepare) return;
    host_.runOnUiThread([&] {
        if (Repository* repository = host_.repository()) entry.prepare(*repository);
    });
}

bool EffectRunner::readEraseBackground() {
    bool erase = true;
    host_.runOnUiThread([&] { erase = host_.eraseBackground(); });
    return erase;
}

FinishedRun EffectRunner::runEffect(const EffectEntry& entry, const QImage& source, QImage& dest,
                                    const std::array<int, 5>& P, bool preview, int generation,
                                    bool eraseBackground, RunListener* listener, const RunPins& pins) {
    EffectContext ctx(*this, preview, generation, pins.seed ? *pins.seed : newRunSeed(), eraseBackground,
                      pins.bands);
    ctx.listener_ = listener;
    entry.proc(source, dest, P[0], P[1], P[2], P[3], P[4], preview, ctx);
    return {entry.number, P, eraseBackground, ctx.seed(), ctx.bandsUsed()};
}

void EffectRunner::worker(RunRecord run) {
    QImage before; // the displayed picture at the start of a full run
    // The replay listener of a full run, once told that the run started; told how it ended below.
    RunListener* listener = nullptr;
    bool delivered = false;
    const std::uint64_t failuresBefore = allocationFailures();
    auto outOfMemory = [&] { return allocationFailures() != failuresBefore; };
    auto body = [&] {
        QImage source;
        bool erase = true;
        host_.runOnUiThread([&] {
            Cancel = false;
            source = host_.sourceImage();
            if (!run.Preview) before = host_.displayedImage();
            // The switch as it stands when the run starts; flipping it later does not change the run.
            erase = host_.eraseBackground();
        });
        if (source.isNull() || !stillValid(run)) return;

        QSize display;
        if (run.Preview) {
            source = previewCrop(source, run, display);
            if (source.isNull() || !stillValid(run)) return;
        }
        QImage dest = makeSurface(source.width(), source.height());
        if (dest.isNull() && !run.Preview) {
            noteAllocationFailure();
            endFullRunOutOfMemory(run, before);
            return;
        }
        if (dest.isNull() || !stillValid(run)) return;

        const EffectEntry* entry = findEffect(table_, run.EffectNumber);
        if (!entry || !entry->proc) return;
        prepare(*entry);

        bool shutdown;
        {
            std::lock_guard lock(EffectLock);
            shutdown = EngineShutdown;
        }
        if (shutdown) {
            if (!run.Preview) endFullRunSavingHistory(run);
            return;
        }

        if (!run.Preview && (listener = listener_.load())) listener->runStarted(source);
        const FinishedRun used =
            runEffect(*entry, source, dest, run.P, run.Preview, run.MyGeneration, erase, listener);

        if (run.Preview) {
            if (!stillValid(run)) return;
        } else if (Cancel.load()) {
            endFullRunSavingHistory(run);
            return;
        } else if (outOfMemory()) {
            // A working picture of the effect could not be allocated: what it left is not the effect.
            endFullRunOutOfMemory(run, before);
            return;
        }
        const QImage result = std::move(dest);
        if (result.isNull() || !stillValid(run)) return;

        if (run.Preview) {
            // Scale onto the pane here on the worker; the UI thread only swaps the picture in.
            if (display.isEmpty()) return;
            QImage pane(display, kPremultiplied);
            pane.fill(0xFFFFFFFFu);
            drawImageRect(pane, result, QRectF(result.rect()), QRectF(QPointF(0, 0), QSizeF(display)),
                          Sampling::High);
            host_.runOnUiThread([&] {
                if (run.MyGeneration == FPreviewGeneration.load() && !Cancel.load())
                    host_.showPreviewResult(pane);
            });
        } else {
            if (listener) listener->resultReady(result);
            host_.runOnUiThread([&] {
                if (Cancel.load()) {
                    // Cancelled after the effect's last check: keep what is displayed, as a
                    // cancellation inside the effect would.
                    host_.saveHistory();
                    releaseBusySlot(run.slotToken);
                    host_.redrawWorkspace();
                    showBar(101);
                    return;
                }
                host_.setDisplayedImage(result);
                host_.noteFinishedRun(used);
                host_.saveHistory();
                host_.redrawWorkspace();
                // The replay is ready before the slot frees, when the window enables its export.
                delivered = true;
                if (listener) listener->runEnded(true);
                releaseBusySlot(run.slotToken);
            });
        }
    };

    try {
        body();
    } catch (const SilentAbort&) {
        if (!run.Preview) endFullRunSavingHistory(run);
    } catch (const std::bad_alloc&) {
        noteAllocationFailure();
        if (!run.Preview) endFullRunOutOfMemory(run, before);
    } catch (...) {
        if (!run.Preview) host_.runOnUiThread([&] { releaseBusySlot(run.slotToken); });
    }
    // Every way out of a full run frees its own claim, and only its own.
    if (!run.Preview)
        host_.runOnUiThread([&] {
            if (listener && !delivered) listener->runEnded(false);
            releaseBusySlot(run.slotToken);
        });
}

FinishedRun EffectRunner::ProcessEffectOnSurface(const QImage& Source, QImage& Dest, int EffectNumber, int P1,
                                                 int P2, int P3, int P4, int P5, const RunPins& pins) {
    const EffectEntry* entry = findEffect(table_, EffectNumber);
    if (!entry || !entry->proc) return {};
    if (Source.isNull()) {
        Dest = QImage();
        return {};
    }
    const QImage source = toPremultiplied(Source);
    if (source.isNull() || !fitDestToSource(source, Dest)) {
        noteAllocationFailure();
        throw std::bad_alloc();
    }
    prepare(*entry);
    const bool erase = pins.eraseBackground ? *pins.eraseBackground : readEraseBackground();
    return runEffect(*entry, source, Dest, {P1, P2, P3, P4, P5}, false, 0, erase, nullptr, pins);
}

bool EffectRunner::renderSynchronously(const QImage& Source, QImage& Dest, int EffectNumber,
                                       const std::array<int, 5>& P, bool Preview) {
    const EffectEntry* entry = findEffect(table_, EffectNumber);
    if (!entry || !entry->proc || Source.isNull()) return false;
    const QImage source = toPremultiplied(Source);
    if (source.isNull() || !fitDestToSource(source, Dest)) {
        noteAllocationFailure();
        return false;
    }
    prepare(*entry);
    try {
        runEffect(*entry, source, Dest, P, Preview, Preview ? FPreviewGeneration.load() : 0,
                  readEraseBackground());
    } catch (const SilentAbort&) {
        return false;
    }
    return true;
}

void EffectRunner::UpdateProgressBar(int Value) {
    showBar(Value);
}

void EffectRunner::setEffectBaseImage(const QImage& image) {
    host_.runOnUiThread([&] { EffectBaseImage = image; });
}

void EffectRunner::showBar(int value) {
    barUp_ = value >= 0 && value <= 100;
    host_.showProgress(value);
}

void EffectRunner::ShowIntermediateResult(const QImage& Image, int Progress) {
    if (!ManualBrushOpen.load()) {
        host_.setDisplayedImage(Image);
        host_.redrawWorkspace();
    }
    if (Progress >= 0) showBar(Progress);
}

void EffectRunner::StopEffectEngine() {
    std::lock_guard lock(EffectLock);
    EngineShutdown = true;
}

void EffectRunner::waitForIdle() {
    std::unique_lock lock(workersMutex_);
    workersIdle_.wait(lock, [this] { return activeWorkers_ == 0; });
}

} // namespace pictavo
