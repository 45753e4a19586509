// What the window remembers between launches: the dialogs' folders and the last save format are
// read where the dialogs are shown; here the settings are opened, and at the end of the start-up
// the gallery strip's state and the custom brush sheet are brought back.
#include "app/main_window.h"

#include "app/gallery_strip.h"
#include "app/remembered_settings.h"
#include "engine/repository.h"

#include <QRegularExpression>

namespace pictavo {

void TForm1::openRememberedSettings() {
    settings_ = std::make_unique<RememberedSettings>(options_.settingsFile);
}

void TForm1::restoreRememberedSettings() {
    if (settings_->galleryOpen() && !HistoryRect->isOpen()) HistoryRect->HistoryToggleClick();

    // Files that vanished since are dropped without a word; a sheet that no longer loads is
    // forgotten the same way (the built-in brushes stay).
    if (!repository_) return;
    const QStringList files = settings_->customBrushFiles();
    const int n = files.isEmpty() ? 0 : repository_->LoadBrushesToRepository(files);
    if (n > 0) {
        repository_->GlobalBrushCount = n;
        repository_->CustomBrushesOn = true;
    }
    settings_->setCustomBrushFiles(n > 0 ? files : QStringList());
}

QString TForm1::filterForSuffix(const QString& filter, const QString& suffix) {
    if (suffix.isEmpty()) return {};
    const QString pattern = QStringLiteral("*.") + suffix.toLower();
    static const QRegularExpression patterns(QStringLiteral("\\(([^)]*)\\)"));
    for (const QString& entry : filter.split(QStringLiteral(";;"))) {
        const QRegularExpressionMatch match = patterns.match(entry);
        if (match.hasMatch() && match.captured(1).split(QLatin1Char(' ')).contains(pattern)) return entry;
    }
    return {};
}

} // namespace pictavo
