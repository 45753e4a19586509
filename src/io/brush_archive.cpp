#include "io/brush_archive.h"

#include "core/pixel.h"
#include "io/image_io.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <zip.h>

#include <memory>
#include <optional>

namespace pictavo {

namespace {

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); } // read only: nothing to write back
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

QString openErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// The entry's bytes, or nothing when it is unsafe or corrupt. `size` is the declared size.
std::optional<QByteArray> readEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t size) {
    std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive, index, 0));
    if (!file) return std::nullopt; // encrypted, unsupported method, damaged header
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    zip_uint64_t got = 0;
    while (got < size) {
        const zip_int64_t n = zip_fread(file.get(), bytes.data() + got, size - got);
        if (n <= 0) return std::nullopt; // inflate error or shorter than declared
        got += zip_uint64_t(n);
    }
    // One more read reaches the end of the stream, where libzip checks the CRC; any further byte
    // means the entry inflates to more than it declares.
    char extra;
    if (zip_fread(file.get(), &extra, 1) != 0) return std::nullopt;
    return bytes;
}

QImage readWithLimits(QIODevice& device) {
    if (pngChunkRunsPastEnd(device)) return QImage();
    QImageReader reader(&device);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxBrushSide || size.height() > kMaxBrushSide) return QImage();
    // The reader's own allocation limit (256 MiB by default) still applies.
    const QImage image = reader.read();
    return image.isNull() ? image : toPremultiplied(image);
}

void visitPngEntries(zip_t* archive, const std::function<void(const QByteArray&)>& visit) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || count > kMaxArchiveEntries) return;

    std::int64_t inflated = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0) continue;
        if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) continue;
        if (!hasPngExtension(QString::fromUtf8(st.name))) continue; // directories end in '/'
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) continue;
        if (st.size == 0 || st.size > zip_uint64_t(kMaxBrushEntryBytes)) continue;
        if (inflated + std::int64_t(st.size) > kMaxArchiveInflatedBytes) continue;
        const std::optional<QByteArray> bytes = readEntry(archive, zip_uint64_t(i), st.size);
        if (!bytes) continue;
        inflated += std::int64_t(st.size);
        visit(*bytes);
    }
}

} // namespace

bool hasPngExtension(const QString& name) {
    return name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive);
}

bool forEachPngEntry(const QString& path, const std::function<void(const QByteArray&)>& visit,
                     QString* error) {
    int code = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(
        zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code));
    if (!archive) {
        if (error) *error = openErrorText(code);
        return false;
    }
    visitPngEntries(archive.get(), visit);
    return true;
}

bool forEachPngEntryInBytes(const QByteArray& bytes, const std::function<void(const QByteArray&)>& visit,
                            QString* error) {
    zip_error_t zipError;
    zip_error_init(&zipError);
    // The source borrows the bytes (freep 0); the archive takes the source over once opened.
    zip_source_t* source =
        zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &zipError);
    std::unique_ptr<zip_t, ArchiveCloser> archive(source ? zip_open_from_source(source, ZIP_RDONLY, &zipError)
                                                         : nullptr);
    if (!archive) {
        if (source) zip_source_free(source);
        if (error) *error = QString::fromUtf8(zip_error_strerror(&zipError));
        zip_error_fini(&zipError);
        return false;
    }
    zip_error_fini(&zipError);
    visitPngEntries(archive.get(), visit);
    return true;
}

QImage decodeBrushPicture(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return QImage();
    return readWithLimits(buffer);
}

QImage decodeBrushPictureFile(const QString& path) {
    QFile file(path); // the format is recognised from the content, never from the name
    if (!file.open(QIODevice::ReadOnly)) return QImage();
    return readWithLimits(file);
}

} // namespace pictavo
