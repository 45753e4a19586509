// "Apply effect" and the progress bar. The run itself belongs to the effect runner: it claims the
// busy slot, works on a worker thread, shows intermediate pictures and progress, and hands the
// result to the document and the history on this thread.
#include "app/main_window.h"
#include "app/queued_call.h"
#include "engine/effect_runner.h"

#include <QThread>

namespace pictavo {

void TForm1::applyEffect() {
    if (closing_) return;
    // The values go to the run only; the parameter table keeps what the last preview stored.
    const std::array<int, 5> values = trackBarValues();
    runner_->ProcessEffect(SelectedEffectNumber, values[0], values[1], values[2], values[3], values[4],
                           false);
}

void TForm1::UpdateProgressBar(int Value) {
    if (QThread::currentThread() != thread()) {
        postQueued(this, [this, Value] { UpdateProgressBar(Value); });
        return;
    }
    runner_->UpdateProgressBar(Value);
}

} // namespace pictavo
