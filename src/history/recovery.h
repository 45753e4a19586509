// The recovery file: the document as the history holds it (the encoded result and source of the
// state shown), kept on disk while the window runs so that a crash or a kill loses nothing. A
// clean exit removes it; the next start offers to restore it when it is still there.
#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace pictavo {

struct RecoveryContents {
    QByteArray DisplayData; // encoded displayed result (JPEG or PNG bytes, as in the history)
    QByteArray SourceData;  // encoded source picture
};

// Where the window keeps its recovery file: "pictavo/recovery.pictavo" in the user's cache folder.
QString defaultRecoveryFilePath();

QByteArray serializeRecovery(const RecoveryContents& contents);
// Nullopt for anything that is not a whole recovery file of a known version (truncated, foreign,
// damaged); `error` then says why.
std::optional<RecoveryContents> parseRecovery(const QByteArray& bytes, QString* error = nullptr);
// Reads and parses the file; nullopt when it is missing or does not parse.
std::optional<RecoveryContents> readRecoveryFile(const QString& path, QString* error = nullptr);

// Writes the recovery file on a thread of its own, so that the window never waits for the disk.
// Only the newest contents matter: an update queued while an older one waits replaces it. Every
// write is atomic (a temporary file renamed over the old one), so a kill during a write leaves
// the previous file whole.
class RecoveryWriter {
public:
    explicit RecoveryWriter(QString path);
    ~RecoveryWriter(); // finishes the queued work
    RecoveryWriter(const RecoveryWriter&) = delete;
    RecoveryWriter& operator=(const RecoveryWriter&) = delete;

    const QString& path() const { return path_; }
    void update(RecoveryContents contents);
    // Drops any queued update and deletes the file (the clean exit).
    void remove();
    // Waits until everything queued so far is on disk (or removed). For tests and shutdown.
    void flush();

private:
    void loop();

    const QString path_;
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::optional<RecoveryContents> pending_;
    bool removePending_ = false;
    bool busy_ = false;
    bool stop_ = false;
    std::thread worker_;
};

} // namespace pictavo
