#include "history/image_history.h"

#include "core/pixel.h"

#include <QColorSpace>

#include <algorithm>
#include <utility>

namespace pictavo {

bool hasRealTransparency(const QImage& image) {
    if (image.isNull() || !image.hasAlphaChannel()) return false;
    QImage pixels = image;
    if (pixels.format() != kPremultiplied && pixels.format() != kStraight)
        pixels = pixels.convertToFormat(kStraight);
    if (pixels.isNull()) return false;

    const int w = pixels.width(), h = pixels.height();
    const std::int64_t threshold = std::max<std::int64_t>(1, std::int64_t(w) * h / 1000);
    std::int64_t count = 0;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(pixels.constScanLine(y));
        int rowCount = 0;
        for (int x = 0; x < w; ++x)
            rowCount += (row[x] >> 24) != 255;
        count += rowCount;
        if (count >= threshold) return true;
    }
    return false;
}

TImageHistory::TImageHistory() : TImageHistory(THistoryCodec{}) {}

TImageHistory::TImageHistory(THistoryCodec codec) : FCodec(std::move(codec)) {}

TImageHistory::~TImageHistory() {
    Clear();
}

QByteArray TImageHistory::encodeForStorage(const QImage& image) const {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return {};
    try {
        QImage pixels = image;
        // The engine's pixels are sRGB values; a tag would make the decoder convert them on undo.
        if (pixels.colorSpace().isValid()) pixels.setColorSpace(QColorSpace());
        if (hasRealTransparency(pixels)) return FCodec.Encode(pixels, ImageFormat::Png, 0);
        return FCodec.Encode(pixels, ImageFormat::Jpeg, kJpegQuality);
    } catch (...) {
        return {};
    }
}

QImage TImageHistory::decodeStored(const QByteArray& bytes) const {
    if (bytes.isEmpty()) return {};
    try {
        QImage image = FCodec.Decode(bytes);
        if (image.isNull() || image.width() <= 0 || image.height() <= 0) return {};
        return toPremultiplied(image);
    } catch (...) {
        return {};
    }
}

int TImageHistory::oldestSlotLocked() const {
    return (FSaveIndex - FCount + kCapacity + 1) % kCapacity;
}

// The oldest state leaves the full ring. If it holds the source the next state borrows, that source
// moves to the next state: otherwise every later state of that source would lose it.
void TImageHistory::dropOldestLocked(int slot) {
    TSnapshot& old = FBuffer[slot];
    TSnapshot& next = FBuffer[(slot + 1) % kCapacity];
    if (old.SnapshotType == TSnapshotType::stSourceChange &&
        next.SnapshotType == TSnapshotType::stEffectChange) {
        next.SourceData = std::move(old.SourceData);
        next.SnapshotType = TSnapshotType::stSourceChange;
        if (FCachedSourceIndex == slot) FCachedSourceIndex = (slot + 1) % kCapacity;
    }
    // The slot is about to hold another state: a source cached from it would be stale.
    if (FCachedSourceIndex == slot) {
        FCachedSourceImg = QImage();
        FCachedSourceIndex = -1;
    }
    old = TSnapshot{};
}

void TImageHistory::Save(const QImage& DisplayImg, const QImage& SourceImg, StateRecord record) {
    if (DisplayImg.isNull() || DisplayImg.width() <= 0 || DisplayImg.height() <= 0) return;
    const bool hasSource = !SourceImg.isNull();
    const std::uint64_t id = hasSource ? std::uint64_t(SourceImg.cacheKey()) : 0;
    auto sourceChangedLocked = [&] { return hasSource && (id != FLastSourceHash || FCount == 0); };

    bool needSource;
    {
        std::lock_guard lock(FCritical);
        needSource = sourceChangedLocked();
    }

    // Encoding runs outside the lock: it takes far longer than anything done under it.
    TSnapshot snapshot;
    snapshot.DisplayData = encodeForStorage(DisplayImg);
    if (snapshot.DisplayData.isEmpty()) return;

    auto encodeSource = [&] {
        // The same picture as the display encodes to the same bytes: share them.
        snapshot.SourceData = SourceImg.cacheKey() == DisplayImg.cacheKey() ? snapshot.DisplayData
                                                                            : encodeForStorage(SourceImg);
        snapshot.SnapshotType = TSnapshotType::stSourceChange;
        // Without its source the state would be restored with another state's source (wrong size,
        // wrong picture); better not to store it at all.
        return !snapshot.SourceData.isEmpty();
    };
    if (needSource && !encodeSource()) return;

    TImageSavedEvent handler;
    bool storedSource;
    {
        std::unique_lock lock(FCritical);
        // A concurrent save or Clear may have changed the stored source since we looked. Storing the
        // source is never wrong, so one more try settles it.
        if (!needSource && sourceChangedLocked()) {
            lock.unlock();
            if (!encodeSource()) return;
            lock.lock();
        }
        snapshot.Timestamp = QDateTime::currentDateTime();
        snapshot.Record = std::move(record);
        snapshot.Serial = ++FLastSerial;
        snapshot.Parent = FCursor >= 0 ? FBuffer[FCursor].Serial : 0;
        storedSource = snapshot.SnapshotType == TSnapshotType::stSourceChange;
        const int slot = (FSaveIndex + 1) % kCapacity;
        if (FCount == kCapacity) dropOldestLocked(slot);
        FBuffer[slot] = std::move(snapshot);
        FSaveIndex = slot;
        FCursor = slot;
        FCount = std::min(FCount + 1, kCapacity);
        if (storedSource) FLastSourceHash = id;
        handler = FOnImageSaved;
    }

    if (handler) handler(DisplayImg, SourceImg, storedSource);
}

bool TImageHistory::step(bool back, QImage& DisplayImg, QImage& SourceImg) {
    DisplayImg = QImage();
    SourceImg = QImage();
    std::lock_guard lock(FCritical);
    if (FCount <= 1) return false;

    const int oldest = oldestSlotLocked();
    int cursor = FCursor;
    if (back && cursor != oldest) cursor = (cursor + kCapacity - 1) % kCapacity;
    if (!back && cursor != FSaveIndex) cursor = (cursor + 1) % kCapacity;

    int sourceSlot = cursor;
    while (FBuffer[sourceSlot].SnapshotType != TSnapshotType::stSourceChange) {
        if (sourceSlot == oldest) {
            sourceSlot = -1;
            break;
        }
        sourceSlot = (sourceSlot + kCapacity - 1) % kCapacity;
    }

    // A state stored by a load (or any state whose display is its source) holds the same bytes
    // twice: they decode to the same picture, so one decode (or the cached source) serves both.
    const QByteArray& displayData = FBuffer[cursor].DisplayData;
    const bool displayIsSource =
        sourceSlot >= 0 && (FBuffer[sourceSlot].SourceData.isSharedWith(displayData) ||
                            FBuffer[sourceSlot].SourceData == displayData);
    const bool sourceCached =
        sourceSlot >= 0 && sourceSlot == FCachedSourceIndex && !FCachedSourceImg.isNull();

    QImage display = displayIsSource && sourceCached ? FCachedSourceImg : displayOfLocked(cursor);
    if (display.isNull()) return false;

    QImage source;
    if (sourceSlot < 0) {
        source = display; // no source was ever stored for this state: the picture is its own source
    } else if (sourceCached) {
        source = FCachedSourceImg;
    } else {
        source = displayIsSource ? display : decodeStored(FBuffer[sourceSlot].SourceData);
        // A state restored without its source would hand the document a missing source.
        if (source.isNull()) return false;
        FCachedSourceImg = source;
        FCachedSourceIndex = sourceSlot;
    }

    // The cursor moves only once the state is restored, so it always names the state shown.
    FCursor = cursor;
    DisplayImg = std::move(display);
    SourceImg = std::move(source);
    return true;
}

QImage TImageHistory::displayOfLocked(int slot) {
    const std::uint64_t serial = FBuffer[slot].Serial;
    if (FDecodedDisplays[1].serial == serial) std::swap(FDecodedDisplays[0], FDecodedDisplays[1]);
    if (FDecodedDisplays[0].serial == serial && !FDecodedDisplays[0].image.isNull())
        return FDecodedDisplays[0].image;
    QImage image = decodeStored(FBuffer[slot].DisplayData);
    if (image.isNull()) return image;
    FDecodedDisplays[1] = std::move(FDecodedDisplays[0]);
    FDecodedDisplays[0] = {serial, image};
    return image;
}

bool TImageHistory::CurrentEncoded(QByteArray& DisplayData, QByteArray& SourceData) const {
    std::lock_guard lock(FCritical);
    if (FCount == 0) return false;
    const int oldest = oldestSlotLocked();
    int slot = FCursor;
    while (FBuffer[slot].SnapshotType != TSnapshotType::stSourceChange && slot != oldest)
        slot = (slot + kCapacity - 1) % kCapacity;
    DisplayData = FBuffer[FCursor].DisplayData;
    // As in step(): a state with no stored source anywhere before it is its own source.
    SourceData =
        FBuffer[slot].SnapshotType == TSnapshotType::stSourceChange ? FBuffer[slot].SourceData : DisplayData;
    return true;
}

bool TImageHistory::Undo(QImage& DisplayImg, QImage& SourceImg) {
    return step(true, DisplayImg, SourceImg);
}

bool TImageHistory::Redo(QImage& DisplayImg, QImage& SourceImg) {
    return step(false, DisplayImg, SourceImg);
}

std::int64_t TImageHistory::MemoryUsedBytes() const {
    std::lock_guard lock(FCritical);
    std::int64_t total = 0;
    // Filling starts at slot 0, so the used slots are always 0 .. FCount - 1.
    for (int i = 0; i < FCount; ++i) {
        const TSnapshot& s = FBuffer[i];
        total += s.DisplayData.size();
        if (!s.SourceData.isSharedWith(s.DisplayData)) total += s.SourceData.size();
    }
    return total;
}

void TImageHistory::Clear() {
    std::lock_guard lock(FCritical);
    for (TSnapshot& s : FBuffer)
        s = TSnapshot{};
    FSaveIndex = -1;
    FCursor = -1;
    FCount = 0;
    FLastSourceHash = 0;
    FCachedSourceImg = QImage();
    FCachedSourceIndex = -1;
    FDecodedDisplays = {};
}

int TImageHistory::Count() const {
    std::lock_guard lock(FCritical);
    return FCount;
}

void TImageHistory::SetOnImageSaved(TImageSavedEvent handler) {
    std::lock_guard lock(FCritical);
    FOnImageSaved = std::move(handler);
}

TImageSavedEvent TImageHistory::OnImageSaved() const {
    std::lock_guard lock(FCritical);
    return FOnImageSaved;
}

TSnapshot TImageHistory::Snapshot(int slot) const {
    std::lock_guard lock(FCritical);
    if (slot < 0 || slot >= kCapacity) return {};
    return FBuffer[slot];
}

int TImageHistory::SaveIndex() const {
    std::lock_guard lock(FCritical);
    return FSaveIndex;
}

int TImageHistory::Cursor() const {
    std::lock_guard lock(FCritical);
    return FCursor;
}

} // namespace pictavo

namespace pictavo {

std::optional<Recipe> TImageHistory::RecipeToCursor(QString* error) const {
    auto fail = [&](const QString& why) -> std::optional<Recipe> {
        if (error) *error = why;
        return std::nullopt;
    };
    std::lock_guard lock(FCritical);
    if (FCursor < 0) return fail(QStringLiteral("There is no picture."));
    std::vector<RecipeStep> steps;
    int slot = FCursor;
    // Each state's parent was saved before it, so the walk ends within the ring's states.
    for (int visited = 0; visited <= FCount; ++visited) {
        const TSnapshot& s = FBuffer[slot];
        switch (s.Record.origin) {
        case StateOrigin::NewPicture:
            return Recipe{std::vector<RecipeStep>(steps.rbegin(), steps.rend())};
        case StateOrigin::Unrecorded:
            return fail(QStringLiteral("The picture was changed by %1, which a recipe cannot hold.")
                            .arg(s.Record.what.isEmpty() ? QStringLiteral("an action") : s.Record.what));
        case StateOrigin::Step:
            steps.push_back(*s.Record.step);
            break;
        }
        int parent = -1;
        for (int i = 0; i < FCount && s.Parent != 0; ++i)
            if (FBuffer[i].Serial == s.Parent) parent = i;
        if (parent < 0)
            return fail(QStringLiteral("The history no longer holds the picture the recipe starts from "
                                       "(it keeps the last %1 states).")
                            .arg(kCapacity));
        slot = parent;
    }
    return fail(QStringLiteral("The history's states do not lead back to a picture."));
}

} // namespace pictavo
