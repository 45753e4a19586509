// An animated WebP made of pictures that arrive one at a time while an effect paints, in bounded
// memory: each kept picture is compressed on arrival, and when more arrive than the animation may
// hold, every other kept one is dropped and from then on only every second arrival is kept (and so
// on, doubling), so the kept ones stay evenly spread over the run whatever its length.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstddef>
#include <functional>
#include <vector>

namespace pictavo {

class ReplayAnimation {
public:
    // Frames of the whole animation, the closing picture included.
    static constexpr int kMaxFrames = 150;
    static constexpr int kFrameMs = 100;      // each picture on the way
    static constexpr int kFinalHoldMs = 2000; // the closing picture
    // Lossy quality of the animation's frames, and of the pictures kept while the run goes on
    // (a little higher, as they are compressed a second time into the animation).
    static constexpr int kQuality = 85;
    static constexpr int kKeptQuality = 92;

    // `maxFrames` (at least 2) bounds the whole animation, the closing picture included.
    explicit ReplayAnimation(int maxFrames = kMaxFrames);

    // One more picture on the way. `frame` is called only when this arrival is kept, and gives the
    // picture at the animation's size (premultiplied ARGB32 or any format QImage converts); every
    // kept picture must have the size of the first. False when it could not be compressed (not
    // enough memory, a size that differs): the picture is not kept.
    bool add(const std::function<QImage()>& frame);
    // Whether the next arrival would be kept, and passing it by without keeping it (a caller out
    // of time leaves a gap rather than slow the run down).
    bool keepsNext() const;
    void skip() { ++arrivals_; }

    // Pictures kept so far, their compressed bytes, and how many arrivals were offered.
    int keptFrames() const { return int(kept_.size()); }
    std::size_t keptBytes() const;
    int offered() const { return arrivals_; }
    // Every `step()`-th arrival is kept at present (1, 2, 4, ...).
    int step() const { return step_; }

    // The animation of the kept pictures and `last` (held kFinalHoldMs), looping forever. Empty
    // when it cannot be encoded (`error` says why).
    QByteArray encode(const QImage& last, QString* error = nullptr) const;
    // encode() written atomically to `fileName`: a failure leaves no partial file and an existing
    // file intact. False with `error` set on failure.
    bool save(const QImage& last, const QString& fileName, QString* error) const;

private:
    int capacity_; // pictures on the way the animation may hold
    int step_ = 1;
    int arrivals_ = 0;
    std::vector<QByteArray> kept_; // compressed still pictures, in order of arrival
};

// The size of a replay of a `picture`-sized picture: scaled to fit within `box` keeping its
// proportions (each side rounded, at least 1), never enlarged.
QSize replayFrameSize(QSize picture, QSize box = QSize(1080, 1080));

} // namespace pictavo
