// Reading custom brush pictures: PNG files and ZIP archives of them, chosen by the user and so
// treated as untrusted. Every limit below bounds memory; nothing read from an archive is used as
// a path.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>

namespace pictavo {

// An entry whose declared or inflated size is larger is skipped.
constexpr std::int64_t kMaxBrushEntryBytes = 64ll << 20;
// Entries inflated from one archive, all together; entries beyond it are skipped.
constexpr std::int64_t kMaxArchiveInflatedBytes = 1ll << 30;
// An archive with more entries is skipped as a whole.
constexpr std::int64_t kMaxArchiveEntries = 4096;
// A brush picture larger than this on either side is skipped.
constexpr int kMaxBrushSide = 16384;

// True when `name` ends in ".png", compared case-insensitively.
bool hasPngExtension(const QString& name);

// Calls `visit` with the bytes of every ".png" entry of the archive at `path`, in archive order.
// Skipped without a call: directories, encrypted entries, entries of unsupported compression,
// entries larger than kMaxBrushEntryBytes (declared or inflated), entries whose data or checksum
// is corrupt, entries past kMaxArchiveInflatedBytes, and every entry of an archive with more than
// kMaxArchiveEntries entries. Returns false and sets `error` only when the archive cannot be
// opened; `visit` is then never called.
bool forEachPngEntry(const QString& path, const std::function<void(const QByteArray&)>& visit,
                     QString* error);
// The same on an archive held in memory.
bool forEachPngEntryInBytes(const QByteArray& bytes, const std::function<void(const QByteArray&)>& visit,
                            QString* error);

// Decodes a brush picture (format recognised from the content) into premultiplied BGRA. Null when
// the bytes do not decode or the picture is larger than kMaxBrushSide on a side.
QImage decodeBrushPicture(const QByteArray& bytes);
QImage decodeBrushPictureFile(const QString& path);

} // namespace pictavo
