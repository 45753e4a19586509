// Undo/redo history of the document: the last 100 states (displayed result, source image), each
// stored compressed. A state keeps its own source only when the source changed since the state
// before; the others borrow the source of the nearest earlier state that has one.
#pragma once

#include "io/image_io.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

namespace pictavo {

enum class TSnapshotType {
    stEffectChange = 0, // only the displayed result is stored
    stSourceChange = 1, // the source image is stored too
};

struct TSnapshot {
    QByteArray DisplayData; // JPEG or PNG file bytes of the displayed result
    QByteArray SourceData;  // file bytes of the source; empty for stEffectChange
    TSnapshotType SnapshotType = TSnapshotType::stEffectChange;
    QDateTime Timestamp; // local time of the save
};

// Called after each save, outside the history's lock. IsSourceChange tells whether the state
// stored its own source.
using TImageSavedEvent =
    std::function<void(const QImage& DisplayImg, const QImage& SourceImg, bool IsSourceChange)>;

// The codecs the history stores with. Exceptions and empty/null results both count as failures.
// Replaceable so that tests can make them fail; must be callable from several threads at once.
struct THistoryCodec {
    std::function<QByteArray(const QImage& image, ImageFormat format, int quality)> Encode = encodeImage;
    std::function<QImage(const QByteArray& bytes)> Decode = decodeImageBytes;
};

// True when at least one pixel in a thousand (at least one pixel) has alpha below 255. Pictures
// whose format has no alpha channel have none.
bool hasRealTransparency(const QImage& image);

// Thread safe: every member may be called from any thread.
class TImageHistory {
public:
    static constexpr int kCapacity = 100;
    static constexpr int kJpegQuality = 92;

    TImageHistory();
    explicit TImageHistory(THistoryCodec codec);
    ~TImageHistory();
    TImageHistory(const TImageHistory&) = delete;
    TImageHistory& operator=(const TImageHistory&) = delete;

    // Stores (DisplayImg, SourceImg) after the newest state, wherever the cursor stands; the ring
    // drops its oldest state when full. A null SourceImg counts as missing. An empty display, or a
    // picture the encoder fails on, leaves the history unchanged and sends no notification.
    void Save(const QImage& DisplayImg, const QImage& SourceImg);

    // Step the cursor back (Undo) or forward (Redo) and decode that state, in the premultiplied
    // format. At the oldest (newest) state the cursor stays and that state is returned again.
    // False, with both outputs null and the cursor unmoved, when there are fewer than two states
    // or the stored bytes fail to decode.
    bool Undo(QImage& DisplayImg, QImage& SourceImg);
    bool Redo(QImage& DisplayImg, QImage& SourceImg);

    // Bytes held by the stored states; a source shared with its display bytes counts once.
    std::int64_t MemoryUsedBytes() const;
    void Clear();
    int Count() const;

    void SetOnImageSaved(TImageSavedEvent handler);
    TImageSavedEvent OnImageSaved() const;

    // Read-only views of the ring, for status displays and tests. Snapshot() copies the slot
    // (0 .. kCapacity - 1; an empty snapshot otherwise). SaveIndex and Cursor are -1 when empty.
    TSnapshot Snapshot(int slot) const;
    // The encoded bytes of the state shown (the cursor's) and of the source it uses, as stored:
    // nothing is decoded or encoded. False when the history is empty.
    bool CurrentEncoded(QByteArray& DisplayData, QByteArray& SourceData) const;
    int SaveIndex() const;
    int Cursor() const;

private:
    QByteArray encodeForStorage(const QImage& image) const;
    QImage decodeStored(const QByteArray& bytes) const;
    bool step(bool back, QImage& DisplayImg, QImage& SourceImg);
    int oldestSlotLocked() const;
    void dropOldestLocked(int slot);

    const THistoryCodec FCodec;
    mutable std::mutex FCritical; // guards everything below
    std::array<TSnapshot, kCapacity> FBuffer;
    int FSaveIndex = -1; // slot of the newest state
    int FCursor = -1;    // slot of the state shown
    int FCount = 0;
    std::uint64_t FLastSourceHash = 0; // cacheKey() of the source stored last
    QImage FCachedSourceImg;           // last source decoded for undo/redo
    int FCachedSourceIndex = -1;       // slot FCachedSourceImg was decoded from
    TImageSavedEvent FOnImageSaved;
};

} // namespace pictavo
