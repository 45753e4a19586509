/*
 * Keeps a few remembered values under fixed keys in a QSettings store that the object owns. Each
 * reader checks what it reads against the present state: a folder must still be a directory, a
 * suffix must be one of four picture extensions, and brush files must still exist. A stale or
 * hand-edited value therefore reads as empty, as the fallback or as a shorter list. Writers store
 * absolute paths, and sync() flushes pending changes.
 */
#include "app/remembered_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace pictavo {

namespace {

constexpr const char* kOpenFolder = "dialogs/openFolder";
constexpr const char* kSaveFolder = "dialogs/saveFolder";
constexpr const char* kSaveSuffix = "dialogs/saveSuffix";
constexpr const char* kBrushFiles = "brushes/customFiles";
constexpr const char* kGalleryOpen = "gallery/open";

// The comparison is exact and case-sensitive; rememberSaveSuffix lower-cases before calling it, so
// "PNG" taken from a file name is stored as "png".
bool isPictureSuffix(const QString& suffix) {
    return suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") ||
           suffix == QLatin1String("png") || suffix == QLatin1String("webp");
}

} // namespace

RememberedSettings::RememberedSettings(const QString& file)
    : settings_(file.isEmpty()
                    ? std::make_unique<QSettings>(QStringLiteral("Pictavo"), QStringLiteral("Pictavo"))
                    : std::make_unique<QSettings>(file, QSettings::IniFormat)) {}

RememberedSettings::~RememberedSettings() = default;

QString RememberedSettings::existingFolder(const char* key) const {
    const QString folder = settings_->value(QLatin1String(key)).toString();
    // A folder deleted or moved since it was stored reads as empty: a stored "/tmp/shots" that no
    // longer exists gives QString().
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

QString RememberedSettings::openFolder() const {
    return existingFolder(kOpenFolder);
}

QString RememberedSettings::saveFolder() const {
    return existingFolder(kSaveFolder);
}

void RememberedSettings::rememberOpenedFile(const QString& file) {
    if (file.isEmpty()) return;
    // Stores the file's folder made absolute, so a relative name is resolved against the current
    // directory at the time of the call.
    settings_->setValue(QLatin1String(kOpenFolder), QFileInfo(file).absolutePath());
}

void RememberedSettings::rememberSavedFile(const QString& file) {
    if (file.isEmpty()) return;
    settings_->setValue(QLatin1String(kSaveFolder), QFileInfo(file).absolutePath());
}

QString RememberedSettings::saveSuffix(const QString& fallback) const {
    const QString suffix = settings_->value(QLatin1String(kSaveSuffix)).toString();
    return isPictureSuffix(suffix) ? suffix : fallback;
}

void RememberedSettings::rememberSaveSuffix(const QString& file) {
    const QString suffix = QFileInfo(file).suffix().toLower();
    // Any other extension, or none, leaves the previously stored suffix unchanged.
    if (isPictureSuffix(suffix)) settings_->setValue(QLatin1String(kSaveSuffix), suffix);
}

QStringList RememberedSettings::customBrushFiles() const {
    QStringList files;
    // Only the returned list is filtered; the stored list is not rewritten, so a missing file
    // shows up again once it is back.
    for (const QString& file : settings_->value(QLatin1String(kBrushFiles)).toStringList())
        if (QFileInfo(file).isFile()) files << file;
    return files;
}

void RememberedSettings::setCustomBrushFiles(const QStringList& files) {
    if (files.isEmpty()) {
        settings_->remove(QLatin1String(kBrushFiles));
        return;
    }
    QStringList absolute;
    for (const QString& file : files)
        absolute << QFileInfo(file).absoluteFilePath();
    settings_->setValue(QLatin1String(kBrushFiles), absolute);
}

bool RememberedSettings::galleryOpen() const {
    // A missing key reads as false, that is, closed.
    return settings_->value(QLatin1String(kGalleryOpen), false).toBool();
}

void RememberedSettings::setGalleryOpen(bool open) {
    settings_->setValue(QLatin1String(kGalleryOpen), open);
}

void RememberedSettings::sync() {
    settings_->sync();
}

} // namespace pictavo
