// The manual brush's place in the window: the "Manual brush" button opens the brush panel over the
// workspace; each finished stroke is painted in on a worker thread (the selected effect with the
// current track bar values, rendered on the stroke's part of the source and blended through the
// mask, tools/manual_brush), and becomes one history state. While a stroke is applied it holds the
// busy slot like a full run, so undo, crop and the others wait for it; Escape or closing cancels it.
#include "app/main_window.h"

#include "app/gui_host.h"
#include "app/workspace_view.h"
#include "core/allocation_watch.h"
#include "engine/effect_runner.h"
#include "history/image_history.h"
#include "tools/manual_brush.h"
#include "tools/manual_brush_panel.h"
#include "tools/panel_overlay.h"
#include "tools/recipe_replay.h"

#include <QEvent>
#include <QSlider>
#include <QTimer>

namespace pictavo {

namespace {

// What a stroke's worker takes with it from the UI thread.
struct BrushStroke {
    QImage mask;   // the panel's mask, in view pixels
    QRect bounds;  // its visible pixels, in view pixels
    float opacity; // 0..1
    float zoom;    // the view transform at the moment the stroke is applied
    QPointF pan;
    MaskedEffectSettings settings;
    std::uint64_t slotToken;
};

enum class StrokeOutcome { Painted, NothingToDo, Cancelled, OutOfMemory, Failed };

// Keeps the open panel's canvas over the workspace when the workspace moves or changes size (the
// window resized or maximised): the mask is rebuilt at the new size, so an unapplied stroke goes.
class WorkspaceFollower : public QObject {
public:
    WorkspaceFollower(TForm1& form) : QObject(&form), form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
            TFrameManualBrush* frame = form_.FManualBrushFrame;
            if (frame) {
                QWidget* view = form_.workspaceView;
                const QRectF rect(QPointF(view->mapTo(&form_, QPoint(0, 0))), QSizeF(view->size()));
                if (rect != frame->FPaintBoxRect) {
                    if (frame->FApplying)
                        frame->FPaintBoxRect = rect; // taken when the stroke reports back
                    else
                        frame->Initialize(rect, frame->FControlsPos);
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TForm1& form_;
};

} // namespace

void TForm1::buildManualBrush() {
    tools.ManualBrush = [this] { Button3Click(); };
    tools.ManualBrushPanelOpen = [this] { return !FManualBrushFrame.isNull(); };
    tools.ManualBrushApplying = [this] { return FManualBrushFrame && FManualBrushFrame->FApplying; };
    tools.CloseManualBrush = [this] { CloseManualBrushFrame(); };
    workspaceView->installEventFilter(new WorkspaceFollower(*this));
}

void TForm1::Button3Click() {
    if (FSkImage.isNull() || SelectedEffectNumber == -1) return;
    ShowManualBrushFrame();
}

void TForm1::ShowManualBrushFrame() {
    if (FSkImage.isNull() || FManualBrushFrame) return;
    auto* frame = new TFrameManualBrush();
    // Known from here on, so that a workspace that changes size while the panel shows is followed.
    FManualBrushFrame = frame;
    frame->OnHitRegionChanged = [this](const QRegion& region) { layOverlayContainer->setHitRegion(region); };
    frame->OnApply = [this](TFrameManualBrush* f) { ApplyManualBrushEffect(f); };
    frame->OnClose = [this] { CloseManualBrushFrame(); };
    frame->OnViewMouseDown = [this](Qt::MouseButton b, const QPointF& p) { SkPaintBox1MouseDown(b, p); };
    frame->OnViewMouseUp = [this](Qt::MouseButton b) { SkPaintBox1MouseUp(b); };
    frame->OnViewWheel = [this](const QPointF& p, int delta) { SkPaintBox1MouseWheel(p, delta); };
    layOverlayContainer->showClearPanel(frame);
    const QRectF rect(QPointF(workspaceView->mapTo(this, QPoint(0, 0))), QSizeF(workspaceView->size()));
    QPointF position = FManualBrushPanelPos;
    if (!(position.x() > 0 || position.y() > 0)) position = QPointF(rect.left() + 20, rect.bottom() - 220);
    frame->Initialize(rect, position);
    frame->TrackBarSize->setValue(FManualBrushSize);
    frame->TrackBarSoftness->setValue(FManualBrushSoftness);
    frame->TrackBarOpacity->setValue(FManualBrushOpacity);
    runner_->setManualBrushOpen(true);
    updateActions();
}

void TForm1::CloseManualBrushFrame() {
    if (TFrameManualBrush* frame = FManualBrushFrame) {
        if (frame->FApplying) runner_->requestCancel(); // the stroke under way stops
        FManualBrushSize = frame->TrackBarSize->value();
        FManualBrushSoftness = frame->TrackBarSoftness->value();
        FManualBrushOpacity = frame->TrackBarOpacity->value();
        frame->CursorTimer->stop();
        FManualBrushPanelPos = frame->FControlsPos;
        FManualBrushFrame = nullptr;
    }
    runner_->setManualBrushOpen(false);
    layOverlayContainer->close(); // frees the panel later, outside its own events
    updateActions();
    setFocus();
}

void TForm1::ApplyManualBrushEffect(TFrameManualBrush* Frame) {
    if (!Frame) return;
    Frame->FApplying = true;
    BrushStroke stroke{Frame->GetMaskImage(),
                       Frame->GetMaskBounds(),
                       Frame->TrackBarOpacity->value() / 100.0f,
                       float(viewScale()),
                       FPanOffset,
                       {},
                       0};
    if (stroke.mask.isNull() || stroke.bounds.isEmpty()) {
        // Nothing visible was painted (a brush of size 0, say).
        CloseManualBrushFrame();
        return;
    }
    stroke.settings = {SelectedEffectNumber, trackBarValues(), stroke.opacity, {}};
    // The stroke holds the picture like a full run: nothing may replace it underneath.
    stroke.slotToken = runner_->tryClaimBusySlot(SelectedEffectNumber);
    if (stroke.slotToken == 0) {
        showMessage(QStringLiteral("Please wait for \"%1\" to finish processing.")
                        .arg(effectDisplayName(options_.effects, runner_->runningEffect())));
        Frame->ResetMask();
        return;
    }
    updateActions();

    const bool started = runner_->startWorker([this, stroke] {
        QImage base, source;
        host_->runOnUiThread([&] {
            runner_->clearCancelRequest();
            base = FSkImage;
            source = FSkSourceImage;
        });
        StrokeOutcome outcome = StrokeOutcome::NothingToDo;
        QImage painted;
        MaskedEffectStep step;
        try {
            if (!base.isNull() && !source.isNull() && base.size() == source.size()) {
                const QImage imageMask = imageSpaceMask(stroke.mask, source.size(), stroke.pan, stroke.zoom);
                const QRectF bounds = imageMaskBounds(stroke.bounds, stroke.pan, stroke.zoom, source.size());
                if (imageMask.isNull()) {
                    outcome = StrokeOutcome::OutOfMemory;
                } else if (!bounds.isEmpty()) {
                    MaskedEffectResult r =
                        paintEffectThroughMask(*runner_, source, base, imageMask, bounds, stroke.settings);
                    if (r.status == MaskedEffectStatus::Painted) {
                        outcome = StrokeOutcome::Painted;
                        painted = std::move(r.result);
                        const FinishedRun& u = r.used;
                        step = MaskedEffectStep{
                            EffectStep{u.effect, u.params, u.eraseBackground, u.seed, u.bands},
                            double(stroke.settings.opacity), maskPngFor(imageMask), bounds};
                    } else if (r.status == MaskedEffectStatus::OutOfMemory) {
                        outcome = StrokeOutcome::OutOfMemory;
                    }
                }
            }
        } catch (const SilentAbort&) {
            outcome = StrokeOutcome::Cancelled;
        } catch (const std::bad_alloc&) {
            noteAllocationFailure();
            outcome = StrokeOutcome::OutOfMemory;
        } catch (...) {
            outcome = StrokeOutcome::Failed;
        }

        host_->runOnUiThread([&] {
            runner_->UpdateProgressBar(101);
            runner_->releaseBusySlot(stroke.slotToken);
            TFrameManualBrush* frame = FManualBrushFrame;
            if (outcome == StrokeOutcome::Painted && runner_->cancelRequested())
                outcome = StrokeOutcome::Cancelled; // cancelled after the effect's last check
            switch (outcome) {
            case StrokeOutcome::Painted:
                FSkImage = painted;
                FHistory->Save(FSkImage, FSkSourceImage, StateRecord::of(step));
                redrawWorkspace();
                if (frame) {
                    frame->ResetMask();
                    frame->Initialize(frame->FPaintBoxRect, frame->FControlsPos);
                }
                break;
            case StrokeOutcome::NothingToDo: // the stroke lay beside the picture: ready for the next
            case StrokeOutcome::Cancelled:
                if (frame) frame->ResetMask();
                break;
            case StrokeOutcome::OutOfMemory:
                // The picture stays as it was; the panel stays for a smaller stroke.
                if (frame) frame->ResetMask();
                showMessage(notEnoughMemoryMessage(QStringLiteral("apply the brush stroke")));
                break;
            case StrokeOutcome::Failed:
                CloseManualBrushFrame();
                break;
            }
            updateActions();
        });
    });
    if (!started) {
        runner_->releaseBusySlot(stroke.slotToken);
        Frame->ResetMask();
        updateActions();
        if (!closing_) showMessage(notEnoughMemoryMessage(QStringLiteral("apply the brush stroke")));
    }
}

} // namespace pictavo
