// The recovery file: after every history save (and every undo or redo) the state shown goes to
// the user's cache folder, as the history already holds it encoded; a clean exit removes it, and
// the next start offers to bring the picture back when it is still there.
#include "app/main_window.h"
#include "app/widgets.h"
#include "engine/effect_runner.h"
#include "history/image_history.h"
#include "history/recovery.h"
#include "io/image_io.h"

#include <QFile>

namespace pictavo {

void TForm1::keepForRecovery() {
    // Until the last session's file has been offered, it is the one worth keeping.
    if (!recovery_ || !FHistory || !recoveryOffered_) return;
    RecoveryContents contents;
    // Shared bytes: nothing is encoded again and nothing large is copied on this thread.
    if (FHistory->CurrentEncoded(contents.DisplayData, contents.SourceData))
        recovery_->update(std::move(contents));
}

void TForm1::discardRecovery() {
    if (recovery_) recovery_->remove();
}

void TForm1::flushRecovery() {
    if (recovery_) recovery_->flush();
}

void TForm1::offerRecovery() {
    if (!recovery_ || recoveryOffered_ || closing_) return;
    recoveryOffered_ = true;
    // The file of the last session; whatever this session saves from now on replaces it.
    const std::optional<RecoveryContents> last =
        QFile::exists(recovery_->path()) ? readRecoveryFile(recovery_->path()) : std::nullopt;
    const QImage display = last ? decodeImageBytes(last->DisplayData) : QImage();
    const QImage source = last ? decodeImageBytes(last->SourceData) : QImage();
    // No file, a damaged one (a crash while the disk filled up, say) or a declined offer: from
    // here on the file follows this session, and goes while the session has no picture.
    if (display.isNull() || source.isNull() || display.size() != source.size() ||
        !services_.ask(QStringLiteral("Restore the picture from your last session?"))) {
        if (FHistory->Count() == 0)
            discardRecovery();
        else
            keepForRecovery();
        return;
    }
    DropZoneRect->hide();
    FSkSourceImage = source;
    FSkImage = display;
    showNewPictureAtFullSize();
    runner_->setPreviewStart({source.width() / 2 - 100, source.height() / 2 - 100});
    DrawZoomedPreview();
    // A restored picture starts a recipe of its own: the steps that made it are not known here.
    FHistory->Save(FSkImage, FSkSourceImage, StateRecord::newPicture()); // and a new recovery file
    enablePreviewTimer();
}

} // namespace pictavo
