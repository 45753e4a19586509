/*
 * Writes and reads the recovery file format (magic, version, two length-prefixed blocks) and keeps
 * that file current from a background thread. update() and remove() only record the newest request
 * under mutex_ and wake the worker; loop() takes that request, does the disk work with the lock
 * released, then clears busy_ and signals idle_. flush() waits on idle_, so it returns once the
 * queue is empty and no write is in progress. The destructor sets stop_, and the worker finishes
 * any queued request before it exits.
 */
#include "history/recovery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdint>

namespace pictavo {

namespace {

// "PICTAVO RECOVERY\n", a little-endian 32-bit version, then two blocks (display bytes, source
// bytes), each a little-endian 64-bit length and its bytes.
const QByteArray kMagic = QByteArrayLiteral("PICTAVO RECOVERY\n");
constexpr std::uint32_t kVersion = 1;

// Appends the lowest `bytes` bytes of value, least significant first: value 1 with bytes 4 gives
// 01 00 00 00.
void appendLe(QByteArray& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reverses appendLe; the cast through unsigned char keeps bytes from 0x80 up from sign-extending
// into the higher bits.
std::uint64_t readLe(const char* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return value;
}

} // namespace

QString defaultRecoveryFilePath() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return QDir(cache).filePath(QStringLiteral("pictavo/recovery.pictavo"));
}

QByteArray serializeRecovery(const RecoveryContents& contents) {
    QByteArray out;
    // Magic, 4 version bytes, two 8-byte lengths and both blocks: the exact size, so appending
    // never reallocates.
    out.reserve(kMagic.size() + 4 + 2 * 8 + contents.DisplayData.size() + contents.SourceData.size());
    out.append(kMagic);
    appendLe(out, kVersion, 4);
    for (const QByteArray* block : {&contents.DisplayData, &contents.SourceData}) {
        appendLe(out, static_cast<std::uint64_t>(block->size()), 8);
        out.append(*block);
    }
    return out;
}

std::optional<RecoveryContents> parseRecovery(const QByteArray& bytes, QString* error) {
    auto fail = [error](const char* why) -> std::optional<RecoveryContents> {
        if (error) *error = QString::fromLatin1(why);
        return std::nullopt;
    };
    if (!bytes.startsWith(kMagic)) return fail("not a recovery file");
    qsizetype at = kMagic.size();
    if (bytes.size() - at < 4) return fail("the file is truncated");
    if (readLe(bytes.constData() + at, 4) != kVersion) return fail("unknown version");
    at += 4;

    QByteArray blocks[2];
    for (QByteArray& block : blocks) {
        if (bytes.size() - at < 8) return fail("the file is truncated");
        const std::uint64_t length = readLe(bytes.constData() + at, 8);
        at += 8;
        // Compared in 64 bits before any conversion: a damaged length cannot wrap around.
        if (length > static_cast<std::uint64_t>(bytes.size() - at)) return fail("the file is truncated");
        block = bytes.mid(at, static_cast<qsizetype>(length));
        at += static_cast<qsizetype>(length);
    }
    // A whole file ends exactly after the second block; extra bytes count as damage.
    if (at != bytes.size()) return fail("unexpected bytes after the end");
    // A file with an empty display or source block is refused, so a restore always has both
    // pictures.
    if (blocks[0].isEmpty() || blocks[1].isEmpty()) return fail("the file holds no picture");

    RecoveryContents contents;
    contents.DisplayData = blocks[0];
    contents.SourceData = blocks[1];
    return contents;
}

std::optional<RecoveryContents> readRecoveryFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    return parseRecovery(file.readAll(), error);
}

// worker_ is declared last, so the mutex, condition variables and flags are constructed before
// loop() starts.
RecoveryWriter::RecoveryWriter(QString path) : path_(std::move(path)), worker_([this] { loop(); }) {}

RecoveryWriter::~RecoveryWriter() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void RecoveryWriter::update(RecoveryContents contents) {
    {
        std::lock_guard lock(mutex_);
        pending_ = std::move(contents);
        // A newer update cancels a queued removal.
        removePending_ = false;
    }
    wake_.notify_all();
}

void RecoveryWriter::remove() {
    {
        std::lock_guard lock(mutex_);
        pending_.reset();
        removePending_ = true;
    }
    wake_.notify_all();
    // Blocks until the file is gone, or until a write already in progress and the removal after it
    // are done.
    flush();
}

void RecoveryWriter::flush() {
    std::unique_lock lock(mutex_);
    // busy_ is part of the condition so that work already taken off the queue still counts as
    // unfinished.
    idle_.wait(lock, [this] { return !busy_ && !pending_ && !removePending_; });
}

void RecoveryWriter::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || pending_ || removePending_; });
        // With stop_ set, queued work is still done first; the thread returns only when nothing is
        // left.
        if (!pending_ && !removePending_) return; // stopping with nothing left to do
        std::optional<RecoveryContents> contents = std::move(pending_);
        pending_.reset();
        const bool removeFile = removePending_;
        removePending_ = false;
        busy_ = true;
        // The lock is released during disk work, so update() can queue newer contents meanwhile;
        // they replace only pending_.
        lock.unlock();

        if (removeFile) {
            QFile::remove(path_);
        } else {
            // A folder or disk we cannot write to costs the safety net, never the document.
            QDir().mkpath(QFileInfo(path_).absolutePath());
            QSaveFile file(path_);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(serializeRecovery(*contents));
                if (!file.commit())
                    qWarning("Pictavo: could not write the recovery file %s", qPrintable(path_));
            }
        }

        // busy_ is cleared under the lock so flush() cannot miss the notification.
        lock.lock();
        busy_ = false;
        idle_.notify_all();
    }
}

} // namespace pictavo
