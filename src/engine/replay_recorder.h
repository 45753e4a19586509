// The painting replay of full runs: a listener on the effect runner that receives, on the run's
// worker, the photo, each intermediate picture the effect posts and the result, scales each to the
// replay's size as it arrives and keeps it compressed (io/replay_animation.h), so that a run of any
// length and picture size keeps a bounded replay. The replay of the last run that delivered its
// result can then be written as an animated WebP.
#pragma once

#include "io/replay_animation.h"

#include <QElapsedTimer>
#include <QImage>
#include <QString>

#include <memory>
#include <mutex>

namespace pictavo {

// What the runner tells a listener about its full runs (never about previews or renders onto a
// surface, the manual brush's among them).
class RunListener {
public:
    virtual ~RunListener() = default;
    // Worker: a full run starts on `photo`.
    virtual void runStarted(const QImage& photo) = 0;
    // Worker: the effect posted `picture` on its way (not to be written afterwards).
    virtual void intermediatePicture(const QImage& picture) = 0;
    // Worker: the run's result, before it is handed to the document.
    virtual void resultReady(const QImage& result) = 0;
    // UI thread: the run ended; `delivered` when its result entered the document. Called for every
    // run that started, also when it was cancelled or failed.
    virtual void runEnded(bool delivered) = 0;
};

class ReplayRecorder : public RunListener {
public:
    // `freeMs`: the recording time allowed before kTimeShare applies. Tests of a replay's content
    // give it more, so that a slow (sanitized, busy) machine keeps every picture.
    explicit ReplayRecorder(int maxFrames = ReplayAnimation::kMaxFrames, qint64 freeMs = kFreeMs);
    ~ReplayRecorder() override;

    void runStarted(const QImage& photo) override;
    void intermediatePicture(const QImage& picture) override;
    void resultReady(const QImage& result) override;
    void runEnded(bool delivered) override;

    // Any thread. Whether a delivered run's replay can be written.
    bool hasReplay() const;
    // Frames the finished replay will have (its kept pictures and the result); 0 when none.
    int replayFrames() const;
    // Compressed bytes the recorder holds now (the finished replay and a run under way).
    std::size_t heldBytes() const;
    // Writes the last delivered run's replay to `fileName` (atomically). False with `error` set
    // when there is none or it cannot be written.
    bool save(const QString& fileName, QString* error) const;
    // Why the last run has no replay although it delivered (not enough memory while recording);
    // empty otherwise.
    QString recordingError() const;

private:
    struct Recording {
        ReplayAnimation frames;
        QSize size;          // the replay's frame size
        QImage photo;        // the run's first frame when the effect posts no picture
        QImage last;         // the scaled result
        QString error;       // set when a picture could not be kept: the replay is dropped
        QElapsedTimer clock; // since the run started
        qint64 busyMs = 0;   // spent scaling and compressing its pictures
        explicit Recording(int maxFrames) : frames(maxFrames) {}
    };

    // `picture` scaled to the recording's frame size with high-quality sampling.
    static QImage scaled(const QImage& picture, QSize size);

    // Effects that post a picture every so many milliseconds post more the slower they run: the
    // recording may take at most this share of the run's time (after a first second), beyond it a
    // picture is passed by, so that recording never makes a run much slower.
    static constexpr double kTimeShare = 0.25;
    static constexpr qint64 kFreeMs = 1000;

    const int maxFrames_;
    const qint64 freeMs_;
    // The run under way: its worker compresses under runMutex_; the UI thread takes it only at the
    // run's end, when the worker waits for the hand-over.
    mutable std::mutex runMutex_;
    std::unique_ptr<Recording> running_;
    // The last delivered run's replay, read by the UI thread without waiting for a worker.
    mutable std::mutex finishedMutex_;
    std::shared_ptr<const Recording> finished_;
    QString finishedError_;
};

} // namespace pictavo
