// Undo/redo history of the document: the last 100 states (displayed result, source image), each
// stored compressed. A state keeps its own source only when the source changed since the state
// before; the others borrow the source of the nearest earlier state that has one.
#pragma once

#include "io/image_io.h"
#include "io/recipe.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace pictavo {

enum class TSnapshotType {
    stEffectChange = 0, // only the displayed result is stored
    stSourceChange = 1, // the source image is stored too
};

// How a state came about, for the recipe of the picture it shows: a new picture (opened, pasted,
// the built-in photo) starts a recipe; a step continues the recipe of the state it was made from;
// anything else (a cancelled run's partial picture, a tool a recipe cannot hold) ends the chain.
enum class StateOrigin { Unrecorded, NewPicture, Step };

struct StateRecord {
    StateOrigin origin = StateOrigin::Unrecorded;
    std::optional<RecipeStep> step; // with StateOrigin::Step
    QString what;                   // with Unrecorded: what made it, for the message

    static StateRecord newPicture() { return {StateOrigin::NewPicture, std::nullopt, {}}; }
    static StateRecord of(RecipeStep step) { return {StateOrigin::Step, std::move(step), {}}; }
    static StateRecord unrecorded(QString what) {
        return {StateOrigin::Unrecorded, std::nullopt, std::move(what)};
    }
};

struct TSnapshot {
    QByteArray DisplayData; // JPEG or PNG file bytes of the displayed result
    QByteArray SourceData;  // file bytes of the source; empty for stEffectChange
    TSnapshotType SnapshotType = TSnapshotType::stEffectChange;
    QDateTime Timestamp; // local time of the save
    StateRecord Record;
    std::uint64_t Serial = 0; // unique per save, from 1
    std::uint64_t Parent = 0; // Serial of the state shown when this one was saved; 0: none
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
    // `record` says how the state came about; it was made from the state at the cursor.
    void Save(const QImage& DisplayImg, const QImage& SourceImg, StateRecord record = {});

    // The recipe of the state at the cursor: the steps that made it, followed back through the
    // states they were made from to the new picture they started on (undone states are skipped).
    // Nothing, with `error` set, when a state on the way is not a step or left the ring.
    std::optional<Recipe> RecipeToCursor(QString* error) const;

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
    QImage displayOfLocked(int slot);
    int oldestSlotLocked() const;
    void dropOldestLocked(int slot);

    const THistoryCodec FCodec;
    mutable std::mutex FCritical; // guards everything below
    std::array<TSnapshot, kCapacity> FBuffer;
    int FSaveIndex = -1; // slot of the newest state
    int FCursor = -1;    // slot of the state shown
    int FCount = 0;
    std::uint64_t FLastSerial = 0;
    std::uint64_t FLastSourceHash = 0; // cacheKey() of the source stored last
    QImage FCachedSourceImg;           // last source decoded for undo/redo
    int FCachedSourceIndex = -1;       // slot FCachedSourceImg was decoded from
    // The displays decoded last, newest first, by the serial of their state: stepping back and
    // forth between two states (a result and the picture before it) decodes each of them once.
    struct DecodedDisplay {
        std::uint64_t serial = 0;
        QImage image;
    };
    std::array<DecodedDisplay, 2> FDecodedDisplays;
    TImageSavedEvent FOnImageSaved;
};

} // namespace pictavo
