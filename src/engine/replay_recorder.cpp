/*
 * Records the painting replay of full runs. runStarted creates a Recording under runMutex_;
 * intermediatePicture scales and compresses each posted picture of the photo's size unless the
 * frame thinning or the time budget passes it by; resultReady scales the result; and runEnded
 * moves the recording into the finished slot when the run delivered. The running and the finished
 * replay have separate locks, so the UI thread can query or save the last replay while a worker
 * compresses. Running out of memory drops the replay, never the run.
 */
#include "engine/replay_recorder.h"

#include "core/pixel.h"
#include "core/raster.h"

#include <new>

namespace pictavo {

namespace {

QString notEnoughMemory() {
    return QStringLiteral("Not enough memory to record the painting replay");
}

} // namespace

ReplayRecorder::ReplayRecorder(int maxFrames, qint64 freeMs) : maxFrames_(maxFrames), freeMs_(freeMs) {}

ReplayRecorder::~ReplayRecorder() = default;

// Returns the picture itself when it already has the size; a null image means the frame could not
// be allocated.
QImage ReplayRecorder::scaled(const QImage& picture, QSize size) {
    if (picture.size() == size) return picture;
    QImage frame(size, kPremultiplied);
    if (frame.isNull()) return {};
    frame.fill(Qt::transparent);
    drawImageRect(frame, picture, QRectF(picture.rect()), QRectF(frame.rect()), Sampling::High);
    return frame;
}

void ReplayRecorder::runStarted(const QImage& photo) {
    std::lock_guard lock(runMutex_);
    // Drops any recording left from a run that never ended, so that if the allocation below fails,
    // this run's later calls find nothing and return at once.
    running_.reset();
    try {
        auto recording = std::make_unique<Recording>(maxFrames_);
        recording->size = replayFrameSize(photo.size());
        recording->photo = photo; // shared, not copied: scaled only if the effect posts nothing
        recording->clock.start();
        running_ = std::move(recording);
    } catch (const std::bad_alloc&) {
    }
}

void ReplayRecorder::intermediatePicture(const QImage& picture) {
    std::lock_guard lock(runMutex_);
    Recording* r = running_.get();
    // Pictures of another size than the photo, and anything after an error, are ignored.
    if (!r || !r->error.isEmpty() || picture.size() != r->photo.size()) return;
    if (!r->frames.keepsNext()) {
        r->frames.skip(); // thinned out: not even scaled
        return;
    }
    // The time budget: after 4000 ms of run time with freeMs 1000, recording may have used up to
    // 1000 + 0.25 * 4000 = 2000 ms; once busyMs exceeds that, the picture is skipped.
    if (r->busyMs > freeMs_ + qint64(kTimeShare * double(r->clock.elapsed()))) {
        r->frames.skip();
        return;
    }
    QElapsedTimer busy;
    busy.start();
    // The busy time covers both scaling and compressing.
    const bool kept = r->frames.add([&] { return scaled(picture, r->size); });
    r->busyMs += busy.elapsed();
    if (!kept) {
        // Not enough memory for one more picture: the replay goes, the run goes on.
        r->error = notEnoughMemory();
        // Replacing the frames and dropping the photo lets the memory of what was kept go.
        r->frames = ReplayAnimation(1);
        r->photo = QImage();
    }
}

void ReplayRecorder::resultReady(const QImage& result) {
    std::lock_guard lock(runMutex_);
    Recording* r = running_.get();
    if (!r || !r->error.isEmpty()) return;
    try {
        r->last = scaled(result, r->size);
        // An effect that posts no picture on its way: the replay goes from the photo to the result.
        if (r->last.isNull() ||
            (r->frames.offered() == 0 && !r->frames.add([&] { return scaled(r->photo, r->size); })))
            r->error = notEnoughMemory();
    } catch (const std::bad_alloc&) {
        r->error = notEnoughMemory();
    }
    // The photo is needed only as a first frame, so it is let go whatever happened above.
    r->photo = QImage();
}

void ReplayRecorder::runEnded(bool delivered) {
    std::unique_ptr<Recording> recording;
    {
        std::lock_guard lock(runMutex_);
        recording = std::move(running_);
    }
    // A cancelled or failed run leaves the last delivered run's replay in place.
    if (!delivered || !recording) return;
    std::lock_guard lock(finishedMutex_);
    // A delivered run whose recording failed removes the previous replay too; a null result
    // without an error reads as lack of memory.
    if (!recording->error.isEmpty() || recording->last.isNull()) {
        finished_.reset();
        finishedError_ = recording->error.isEmpty() ? notEnoughMemory() : recording->error;
        return;
    }
    finished_ = std::move(recording);
    finishedError_.clear();
}

bool ReplayRecorder::hasReplay() const {
    std::lock_guard lock(finishedMutex_);
    return finished_ != nullptr;
}

int ReplayRecorder::replayFrames() const {
    std::lock_guard lock(finishedMutex_);
    return finished_ ? finished_->frames.keptFrames() + 1 : 0;
}

// Each mutex is taken in turn, never both at once, so the total may mix two moments.
std::size_t ReplayRecorder::heldBytes() const {
    std::size_t total = 0;
    {
        std::lock_guard lock(runMutex_);
        if (running_) total += running_->frames.keptBytes();
    }
    std::lock_guard lock(finishedMutex_);
    // The scaled result is held as a plain image, so its full size counts.
    if (finished_) total += finished_->frames.keptBytes() + std::size_t(finished_->last.sizeInBytes());
    return total;
}

QString ReplayRecorder::recordingError() const {
    std::lock_guard lock(finishedMutex_);
    return finishedError_;
}

bool ReplayRecorder::save(const QString& fileName, QString* error) const {
    std::shared_ptr<const Recording> replay;
    {
        std::lock_guard lock(finishedMutex_);
        // finished_ is shared, so the copy keeps this replay alive while a later runEnded replaces
        // it.
        replay = finished_;
        if (!replay) {
            if (error)
                *error =
                    finishedError_.isEmpty() ? QStringLiteral("No effect run to replay") : finishedError_;
            return false;
        }
    }
    // Writes outside the lock, so a long save does not hold up the end of a run.
    return replay->frames.save(replay->last, fileName, error);
}

} // namespace pictavo
