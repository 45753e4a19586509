// The effect lists, the parameter panel and the parameter files.
#include "app/main_window.h"
#include "app/remembered_settings.h"
#include "app/widgets.h"
#include "core/pixel.h"
#include "engine/repository.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSequentialAnimationGroup>
#include <QTimer>

namespace pictavo {

namespace {

// The same filter serves the load and the save dialogs.
const QString kParamsFilter = QStringLiteral("Pictavo Parameters (*.ptv);;All Files (*.*)");
const QChar kMarker(0x2023);   // ‣ an item
const QChar kSelected(0x25B6); // ▶ the chosen item

// Overwrites the first character of an item's text with the given marker, so each list entry must
// start with a one-character marker slot. Empty text is left alone rather than indexed.
void ReplaceFirstCharAt(QListWidgetItem* item, QChar c) {
    QString text = item->text();
    if (text.isEmpty()) return;
    text[0] = c;
    item->setText(text);
}

} // namespace

void TForm1::enablePreviewTimer() {
    // Enabling a running timer does not restart it: a preview follows at most 500 ms after the
    // first request, however many follow it.
    if (!UpdatePreviewTimer->isActive()) UpdatePreviewTimer->start();
}

// Parameter slots 1 to 5 go to track bars 0 to 4. When the table has no entry for the number, the
// bars keep their positions. The labels are not touched here.
void TForm1::setTrackBarsFrom(int effectNumber) {
    const TParameters* entry = parametersOf(Params, effectNumber);
    if (!entry) return;
    for (int k = 1; k <= 5; ++k)
        TrackBars[k - 1]->setPosition(entry->value(k));
}

// Index k holds the rounded value of parameter k+1, in the same order setTrackBarsFrom writes
// them.
std::array<int, 5> TForm1::trackBarValues() const {
    std::array<int, 5> values{};
    for (int k = 0; k < 5; ++k)
        values[k] = TrackBars[k]->roundedValue();
    return values;
}

void TForm1::UpdateListboxes(QListWidget* listBox, int itemIndex) {
    // The effect number splits back into list and row. For example, 305 gives 3.05, which rounds
    // to c=3 and i=5, so the entry is Params[3][5]. Only rows 0 to 19 of tables 0 to 9 update the
    // labels and bars; other numbers skip this step.
    const int c = roundHalfEven(SelectedEffectNumber / 100.0);
    const int i = SelectedEffectNumber - 100 * c;
    if (c >= 0 && c <= 9 && i >= 0 && i <= 19) {
        const TParameters& entry = Params[c][i];
        for (int k = 1; k <= 5; ++k) {
            ParamLabels[k - 1]->setText(entry.name(k));
            TrackBars[k - 1]->setPosition(entry.value(k));
        }
    }
    const QColor idle = theme::argb(theme::kIdleText), chosen = theme::argb(theme::kHoverText);
    // Every list except the font list is redrawn. Only the clicked row of the clicked list gets
    // the ▶ marker and the hover colour, which clears any earlier choice.
    for (QListWidget* list : findChildren<QListWidget*>()) {
        if (list->objectName() == QLatin1String("FontListBox")) continue;
        for (int row = 0; row < list->count(); ++row) {
            QListWidgetItem* item = list->item(row);
            const bool selected = list == listBox && row == itemIndex;
            ReplaceFirstCharAt(item, selected ? kSelected : kMarker);
            item->setForeground(selected ? chosen : idle);
        }
    }
    UpdateEffectPanelState();
    enablePreviewTimer();
}

void TForm1::ListBoxItemClick(int listNumber, int itemIndex) {
    // Lists are numbered 1 to 4. Out-of-range input leaves the selection unchanged.
    if (listNumber < 1 || listNumber > 4 || itemIndex < 0) return;
    // For example, list 2, row 7 gives effect 207.
    SelectedEffectNumber = itemIndex + 100 * listNumber;
    UpdateListboxes(ListBoxes[listNumber - 1], itemIndex);
    updateActions(); // "Apply effect" and the manual brush need a chosen effect
}

// k is 1-based, like the parameter slots.
void TForm1::TrackBarTracking(int k) {
    ValueLabels[k - 1]->setText(QString::number(TrackBars[k - 1]->roundedValue()));
    enablePreviewTimer();
}

void TForm1::ParamsLabelDblClick() {
    // This resets the whole table from the configured effects, not just the selected one.
    InitializeParameters(Params, options_.effects);
    setTrackBarsFrom(SelectedEffectNumber);
    // The names go back too, so the labels show what the values now mean.
    if (const TParameters* entry = parametersOf(Params, SelectedEffectNumber))
        for (int k = 1; k <= 5; ++k)
            ParamLabels[k - 1]->setText(entry->name(k));
}

void TForm1::UpdateEffectPanelState() {
    const int e = SelectedEffectNumber;
    // Brush loading shows only for effects 301 to 303. The erase-background switch and its label
    // are enabled for 202, 300 to 303 and 305.
    LoadBrushesWindow->setVisible(e == 301 || e == 302 || e == 303);
    const bool erases = e == 202 || e == 300 || e == 301 || e == 302 || e == 303 || e == 305;
    EraseBdSwitch->setEnabled(erases);
    eraseBackgroundLabel->setEnabled(erases);
}

void TForm1::EraseBdSwitchClick() {
    // The flag holds the state, and the switch is set to match it.
    FEraseBdChecked = !FEraseBdChecked;
    EraseBdSwitch->setOn(FEraseBdChecked, true);
}

// The expanders act as an accordion: opening one closes the others, and clicking an open one
// closes it.
void TForm1::ExpanderClick(int k) {
    if (k < 1 || k > 4) return;
    EffectExpander* clicked = Expanders[k - 1];
    const bool open = !clicked->isExpanded();
    for (EffectExpander* expander : Expanders)
        if (expander != clicked) expander->setExpanded(false);
    clicked->setExpanded(open);
}

// ---------------------------------------------------------------------------------------------
// Parameter files

void TForm1::ShowParameterFileIcons() {
    // Any fade under way is stopped and both icons are set back to full opacity, so they show at
    // once.
    FloatAnimation1->stop();
    FloatAnimation2->stop();
    loadIconOpacity_->setOpacity(1);
    saveIconOpacity_->setOpacity(1);
    loadParamsIcon->show();
    saveParamsIcon->show();
    CleanUpTimerTag = 2;
}

void TForm1::startParameterIconFade() {
    FloatAnimation1->start();
    FloatAnimation2->start();
}

void TForm1::loadParameterFile() {
    // The icons hide before the dialog opens. A cancelled dialog returns an empty name and leaves
    // the table as it was.
    loadParamsIcon->hide();
    saveParamsIcon->hide();
    const QString fileName = services_.openFileName(QStringLiteral("Load Parameters"), kParamsFilter);
    if (fileName.isEmpty()) return;
    QString error;
    if (!LoadParameters(Params, fileName, &error))
        showMessage(QStringLiteral("Error loading parameters: ") + error);
    // Entries read before a failure stay changed, so the track bars follow the table either way.
    setTrackBarsFrom(SelectedEffectNumber);
}

void TForm1::saveParameterFile() {
    loadParamsIcon->hide();
    saveParamsIcon->hide();
    const QString fileName =
        services_.saveFileName(QStringLiteral("Save Parameters"), kParamsFilter, QStringLiteral("ptv"));
    if (fileName.isEmpty()) return;
    QString error;
    if (SaveParameters(Params, fileName, &error))
        showMessage(QStringLiteral("Parameters saved successfully!"));
    else
        showMessage(QStringLiteral("Error saving parameters: ") + error);
}

// ---------------------------------------------------------------------------------------------
// Custom brushes

void TForm1::TestBrushButtonClick() {
    // Custom brushes need the repository; without it the button does nothing.
    if (!repository_) return;
    const QStringList files = services_.openFileNames(
        QStringLiteral("Select brush files"),
        QStringLiteral(
            "PNG and ZIP Files (*.png *.zip);;PNG Images (*.png);;ZIP Archives (*.zip);;All Files (*)"));
    if (files.isEmpty()) return;
    // The first file is remembered even if loading it then fails.
    settings_->rememberOpenedFile(files.first());
    QString error;
    const int n = repository_->LoadBrushesToRepository(files, &error);
    // A count of zero or less counts as failure.
    if (n <= 0) {
        // The sheet in use and its count stay as they were.
        showMessage(QStringLiteral("Error loading custom brushes"));
        return;
    }
    // The count and the switch to custom brushes are set only after a successful load, and the
    // preview then redraws with them.
    repository_->GlobalBrushCount = n;
    repository_->CustomBrushesOn = true;
    settings_->setCustomBrushFiles(files); // loaded again on the next start
    enablePreviewTimer();
}

void TForm1::ResetBrushesButtonClick() {
    // Custom brushes are switched off rather than unloaded. Clearing the remembered files means
    // none are loaded on the next start.
    if (repository_) repository_->CustomBrushesOn = false;
    settings_->setCustomBrushFiles({});
    enablePreviewTimer();
}

} // namespace pictavo
