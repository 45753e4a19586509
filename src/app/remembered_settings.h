// What the window remembers between launches, kept in the user's settings: the folders the open
// and save dialogs last confirmed, the format of the last saved picture, the custom brush files in
// use and whether the gallery strip was open. What the window sets up afresh on every start (the
// chosen effect, the parameters, the maximised window) is deliberately not stored here.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QSettings;

namespace pictavo {

class RememberedSettings {
public:
    // `file` empty: the application's own settings (organisation "Pictavo", application "Pictavo");
    // otherwise an INI file of that name.
    explicit RememberedSettings(const QString& file = {});
    ~RememberedSettings();
    RememberedSettings(const RememberedSettings&) = delete;
    RememberedSettings& operator=(const RememberedSettings&) = delete;

    // Where the open and save dialogs start: the folder of the file last confirmed in one, when it
    // still exists; empty otherwise (the dialog's own default).
    QString openFolder() const;
    QString saveFolder() const;
    void rememberOpenedFile(const QString& file);
    void rememberSavedFile(const QString& file);

    // The extension (lower case, no dot) of the last picture saved through the save dialog, when it
    // was one the program writes (jpg, jpeg, png, webp); `fallback` otherwise.
    QString saveSuffix(const QString& fallback) const;
    void rememberSaveSuffix(const QString& file);

    // The custom brush files of the last successful load; files that no longer exist are left out.
    QStringList customBrushFiles() const;
    void setCustomBrushFiles(const QStringList& files);

    bool galleryOpen() const;
    void setGalleryOpen(bool open);

    // Writes pending changes to storage.
    void sync();

private:
    QString existingFolder(const char* key) const;
    std::unique_ptr<QSettings> settings_;
};

} // namespace pictavo
