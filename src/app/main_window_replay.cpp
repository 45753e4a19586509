// The painting replay in the window: every full run is recorded while it paints (its pictures on
// the way scaled and compressed as they arrive, see engine/replay_recorder.h), and "Export painting
// replay..." in the menu writes the last finished run as an animated WebP.
#include "app/main_window.h"

#include "engine/effect_runner.h"
#include "engine/replay_recorder.h"

#include <QApplication>

namespace pictavo {

void TForm1::buildReplayExport() {
    replay_ = std::make_unique<ReplayRecorder>();
    runner_->setRunListener(replay_.get());
}

bool TForm1::hasReplay() const {
    return replay_ && replay_->hasReplay();
}

void TForm1::exportReplay() {
    if (IsEffectRunning() || !hasReplay()) return;
    const QString fileName =
        services_.saveFileName(QStringLiteral("Export painting replay"),
                               QStringLiteral("Animated WebP (*.webp)"), QStringLiteral("webp"));
    if (fileName.isEmpty()) return;
    // The frames are compressed already; assembling the animation takes a few seconds for a long
    // run, during which the window waits.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString error;
    const bool saved = replay_->save(fileName, &error);
    QApplication::restoreOverrideCursor();
    if (!saved) showMessage(QStringLiteral("Error saving replay: ") + error);
}

} // namespace pictavo
