// The window's commands: the table, the actions made from it, their guards, and the keys.
//
// Keys are the actions' shortcuts, live wherever the focus is in the window. The key of a disabled
// action goes to the focused control as a plain key press and, unless the control takes it, on to
// the window, where FormKeyDown() takes it: a refused command's key does nothing.
#include "app/main_window.h"
#include "tools/panel_overlay.h"

#include "engine/effect_runner.h"
#include "history/image_history.h"

#include <QAction>
#include <QKeyEvent>

namespace pictavo {

namespace {

// These helpers build the key combinations used in the table's keys field.
constexpr QKeyCombination ctrl(Qt::Key key) {
    return QKeyCombination(Qt::ControlModifier, key);
}

constexpr QKeyCombination ctrlShift(Qt::Key key) {
    return QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, key);
}

constexpr QKeyCombination shift(Qt::Key key) {
    return QKeyCombination(Qt::ShiftModifier, key);
}

// Guards. Every refusal is silent unless a message is named.
constexpr CommandGuard kPicture{.needsPicture = true};
// kPicture needs a loaded picture. The others refuse while an effect runs, and add a needed
// picture or history.
constexpr CommandGuard kNotWhileRunning{.refusedWhileRunning = true};
constexpr CommandGuard kPictureNotWhileRunning{.refusedWhileRunning = true, .needsPicture = true};
constexpr CommandGuard kHistoryNotWhileRunning{.refusedWhileRunning = true, .needsHistory = true};

// Hint text for a command whose tool hook is not set. updateActions() uses it in place of the
// plain tooltip.
QString coming(const QString& hint) {
    return hint + QStringLiteral(" (coming in a later version)");
}

} // namespace

// The table is built once, on the first call, as a function-local static. Each row gives either a
// handler member function or a ToolHooks member. A row's id also indexes actions_, so each id must
// be below the table size. The File menu's Open shows CTRL+O but has no keys: that key belongs to
// BrowseFiles, which runs the same LoadImageFile.
const std::vector<CommandRow>& TForm1::commandTable() {
    using M = MenuSection;
    using C = Command;
    // Menu entries appear in the order of this table. Typed characters are taken with and without
    // Shift (C and c), Ctrl+"+" and Ctrl+"_" also with the Shift they are typed with.
    // clang-format off
    static const std::vector<CommandRow> table = {
        {.id = C::OpenImage, .objectName = "OpenAction", .text = "Open", .toolTip = "Open image",
         .icon = "open", .shortcutText = "CTRL+O", .menu = M::File, .menuEntryName = "OpenMI",
         .guard = kNotWhileRunning, .handler = &TForm1::LoadImageFile},
        {.id = C::SaveImage, .objectName = "SaveAction", .text = "Save", .toolTip = "Save image",
         .icon = "save",
         .keys = {ctrl(Qt::Key_S)}, .shortcutText = "CTRL+S", .menu = M::File, .menuEntryName = "SaveMI",
         .guard = kPicture, .handler = &TForm1::SaveImageFile},
        {.id = C::Print, .objectName = "PrintAction", .text = "Print", .icon = "print",
         .keys = {ctrl(Qt::Key_P)}, .shortcutText = "CTRL+P", .menu = M::File, .menuEntryName = "PrintMI",
         .guard = kPictureNotWhileRunning, .tool = &ToolHooks::Print},
        {.id = C::ExportReplay, .objectName = "ExportReplayAction", .text = "Export painting replay...",
         .keys = {ctrlShift(Qt::Key_E)}, .shortcutText = "CTRL+SHIFT+E", .menu = M::File,
         .menuEntryName = "ExportReplayMI",
         .guard = {.refusedWhileRunning = true, .needsReplay = true}, .handler = &TForm1::exportReplay},
        {.id = C::SaveRecipe, .objectName = "SaveRecipeAction", .text = "Save recipe...",
         .keys = {ctrlShift(Qt::Key_S)}, .shortcutText = "CTRL+SHIFT+S", .menu = M::File,
         .menuEntryName = "SaveRecipeMI", .guard = kPictureNotWhileRunning, .handler = &TForm1::saveRecipe},
        {.id = C::ApplyRecipe, .objectName = "ApplyRecipeAction", .text = "Apply recipe...",
         .keys = {ctrlShift(Qt::Key_A)}, .shortcutText = "CTRL+SHIFT+A", .menu = M::File,
         .menuEntryName = "ApplyRecipeMI", .guard = kPictureNotWhileRunning, .handler = &TForm1::applyRecipe},
        {.id = C::Quit, .objectName = "QuitAction", .text = "Quit", .toolTip = "Close Pictavo",
         .icon = "quit",
         .keys = {ctrl(Qt::Key_Q)}, .shortcutText = "CTRL+Q", .menu = M::File, .menuEntryName = "QuitMI",
         .handler = &TForm1::Quit},

        {.id = C::Undo, .objectName = "UndoAction", .text = "Undo", .icon = "undo",
         .keys = {ctrl(Qt::Key_Z)}, .shortcutText = "CTRL+Z", .menu = M::Edit, .menuEntryName = "UndoMI",
         .guard = kHistoryNotWhileRunning, .handler = &TForm1::undo},
        {.id = C::Redo, .objectName = "RedoAction", .text = "Redo", .icon = "redo",
         .keys = {ctrlShift(Qt::Key_Z)}, .shortcutText = "CTRL+SHIFT+Z", .menu = M::Edit,
         .menuEntryName = "RedoMI", .guard = kHistoryNotWhileRunning, .handler = &TForm1::redo},
        {.id = C::CopyImage, .objectName = "CopyAction", .text = "Copy to clipboard", .icon = "copy",
         .keys = {ctrl(Qt::Key_C)}, .shortcutText = "CTRL+C", .menu = M::Edit, .menuEntryName = "CopyMI",
         .guard = kPicture, .handler = &TForm1::copyImage},
        {.id = C::PasteImage, .objectName = "PasteAction", .text = "Paste from clipboard", .icon = "paste",
         .keys = {ctrl(Qt::Key_V)}, .shortcutText = "CTRL+V", .menu = M::Edit, .menuEntryName = "PasteMI",
         .guard = kNotWhileRunning, .handler = &TForm1::pasteImage},
        {.id = C::SplitView, .objectName = "SplitViewAction", .text = "View source image",
         .toolTip = "Split view on", .icon = "split",
         .keys = {Qt::Key_S, shift(Qt::Key_S)}, .shortcutText = "S", .menu = M::Edit,
         .menuEntryName = "ViewSourceMI", .guard = kPicture, .handler = &TForm1::toggleSplitView},
        {.id = C::SwapImages, .objectName = "SwapAction", .text = "Swap Source/Result",
         .keys = {Qt::Key_F12}, .shortcutText = "F12", .menu = M::Edit, .menuEntryName = "SwapMI",
         .guard = kPicture, .handler = &TForm1::swapImages},

        {.id = C::Help, .objectName = "HelpAction", .text = "Online help", .toolTip = "Help", .icon = "help",
         .keys = {Qt::Key_F1}, .shortcutText = "F1", .menu = M::Help, .menuEntryName = "HelpMI",
         .handler = &TForm1::HelpClick},
        {.id = C::Language, .objectName = "LanguageAction", .text = "Language",
         .keys = {ctrl(Qt::Key_L)}, .shortcutText = "CTRL+L", .menu = M::Help, .menuEntryName = "LanguageMI",
         .handler = &TForm1::LanguageClick},
        {.id = C::About, .objectName = "AboutAction", .text = "About Pictavo",
         .keys = {Qt::Key_F2}, .shortcutText = "F2", .menu = M::Help, .menuEntryName = "AboutMI",
         .handler = &TForm1::AboutClick},
        {.id = C::Coffee, .objectName = "CoffeeAction", .text = "How about a coffee?",
         .toolTip = "A cup of coffee?", .icon = "coffee",
         .keys = {Qt::Key_C, shift(Qt::Key_C)}, .shortcutText = "C", .menu = M::Help,
         .menuEntryName = "CoffeeMI", .handler = &TForm1::ShowCoffeePanel},

        {.id = C::MainMenu, .objectName = "MenuAction", .text = "Menu", .icon = "menu",
         .keys = {Qt::Key_F10}, .handler = &TForm1::bnMainMenuClick},
        {.id = C::BrowseFiles, .objectName = "BrowseFilesAction", .text = "Browse files",
         .keys = {ctrl(Qt::Key_O)}, .handler = &TForm1::LoadImageFile},
        {.id = C::ZoomIn, .objectName = "ZoomInAction", .text = "Zoom in", .icon = "zoom-in",
         .keys = {ctrl(Qt::Key_Plus), ctrlShift(Qt::Key_Plus), ctrl(Qt::Key_Equal)},
         .guard = kPicture, .handler = &TForm1::ZoomIn},
        {.id = C::ZoomOut, .objectName = "ZoomOutAction", .text = "Zoom out", .icon = "zoom-out",
         .keys = {ctrl(Qt::Key_Minus), ctrl(Qt::Key_Underscore), ctrlShift(Qt::Key_Underscore)},
         .guard = kPicture, .handler = &TForm1::ZoomOut},
        {.id = C::ZoomTo100, .objectName = "ZoomTo100Action", .text = "100% zoom", .icon = "zoom-100",
         .guard = kPicture, .handler = &TForm1::FullSizeAndCenter},
        {.id = C::ZoomTo100InBox, .objectName = "ZoomTo100InBoxAction", .text = "Actual size",
         .keys = {ctrl(Qt::Key_0)}, .guard = kPicture, .handler = &TForm1::ZoomTo100AndCenter},
        {.id = C::BestFit, .objectName = "BestFitAction", .text = "Fit to window",
         .keys = {ctrl(Qt::Key_F)}, .guard = kPicture, .handler = &TForm1::CalculateBestFitAndCenter},
        {.id = C::Stop, .objectName = "StopAction", .text = "Stop",
         .keys = {Qt::Key_Escape}, .handler = &TForm1::stopAndLeave},
        {.id = C::Confirm, .objectName = "ConfirmAction", .text = "Confirm",
         .keys = {Qt::Key_Return, Qt::Key_Enter}, .handler = &TForm1::confirmOrTake},

        // The left panel's tools. Rotating goes on beside a running effect: it turns whatever
        // picture is shown, and the run's result lands on the picture of that moment.
        {.id = C::Crop, .objectName = "CropAction", .text = "Crop", .icon = "crop",
         .guard = kPictureNotWhileRunning, .tool = &ToolHooks::Crop},
        {.id = C::Resize, .objectName = "ResizeAction", .text = "Resize", .icon = "resize",
         .keys = {ctrl(Qt::Key_R)}, .guard = kPictureNotWhileRunning, .tool = &ToolHooks::Resize},
        {.id = C::RotateLeft, .objectName = "RotateLeftAction", .text = "Rotate left", .icon = "rotate-left",
         .keys = {Qt::Key_L, shift(Qt::Key_L)}, .guard = kPictureNotWhileRunning, .tool = &ToolHooks::RotateLeft},
        {.id = C::RotateRight, .objectName = "RotateRightAction", .text = "Rotate right",
         .icon = "rotate-right",
         .keys = {Qt::Key_R, shift(Qt::Key_R)}, .guard = kPictureNotWhileRunning, .tool = &ToolHooks::RotateRight},
        {.id = C::AddText, .objectName = "AddTextAction", .text = "Add text", .icon = "text",
         .guard = kPictureNotWhileRunning, .tool = &ToolHooks::AddText},
        {.id = C::AddTexture, .objectName = "AddTextureAction", .text = "Add texture", .icon = "texture",
         .guard = kPictureNotWhileRunning, .tool = &ToolHooks::AddTexture},
        {.id = C::AddFrame, .objectName = "AddFrameAction", .text = "Add a frame", .icon = "frame",
         .guard = kPictureNotWhileRunning, .tool = &ToolHooks::AddFrame},
        {.id = C::ManualBrush, .objectName = "ManualBrushAction", .text = "Manual brush",
         .icon = "manual-brush",
         .guard = {.needsEffect = true, .needsPicture = true}, .tool = &ToolHooks::ManualBrush},
        {.id = C::DefaultImage, .objectName = "DefaultImageAction", .text = "Default Image",
         .icon = "default-image", .guard = kNotWhileRunning, .handler = &TForm1::showDefaultImage},
        // A second run is refused by the runner itself, with a message naming the running effect.
        {.id = C::ApplyEffect, .objectName = "ApplyEffectAction", .text = "Apply effect",
         .guard = {.needsEffect = true, .needsPicture = true, .withoutPictureMessage = "No image loaded"},
         .handler = &TForm1::applyEffect},
        // A double-click on the workspace.
        {.id = C::FullScreen, .objectName = "FullScreenAction", .text = "Full screen",
         .guard = kPicture, .tool = &ToolHooks::FullScreen},
    };
    // clang-format on
    return table;
}

// A linear search through the table, run on every command and every action update.
const CommandRow& TForm1::commandRow(Command id) {
    for (const CommandRow& row : commandTable())
        if (row.id == id) return row;
    // Every command has a row; the table test walks them all.
    Q_UNREACHABLE();
}

QAction* TForm1::action(Command id) const {
    // The at() call throws std::out_of_range before createActions() has sized actions_.
    return actions_.at(std::size_t(id));
}

// Creates one QAction per row, parented to the window. The slot vector is sized first, so each
// action lands at its command's index whatever the row order. Triggering goes through
// runCommand(), so the guards also apply when an action is triggered in code.
void TForm1::createActions() {
    const auto& table = commandTable();
    actions_.assign(table.size(), nullptr);
    for (const CommandRow& row : table) {
        auto* a = new QAction(QString::fromUtf8(row.text), this);
        a->setObjectName(QString::fromLatin1(row.objectName));
        a->setShortcuts(row.keys);
        const Command id = row.id;
        connect(a, &QAction::triggered, this, [this, id] { runCommand(id); });
        addAction(a); // its keys work anywhere in the window
        actions_.at(std::size_t(id)) = a;
    }
}

bool TForm1::handlerAvailable(const CommandRow& row) const {
    // A tool row counts only while its hook in tools is set. A handler row always counts.
    return row.handler || (row.tool && tools.*row.tool);
}

Refusal TForm1::commandRefusal(Command id) const {
    return refusalOf(commandRow(id));
}

// The order of the checks decides which reason is reported. For example, ApplyEffect with no
// effect selected and no picture is refused as NoEffect, so its no-picture message is not shown.
Refusal TForm1::refusalOf(const CommandRow& row) const {
    const CommandGuard& guard = row.guard;
    if (!handlerAvailable(row)) return Refusal::ToolMissing;
    // While the manual brush panel is open, handler rows and the brush's own row get past this
    // check, and the overlay check is skipped.
    if (tools.ManualBrushPanelOpen && tools.ManualBrushPanelOpen()) {
        // The brush lies over the workspace only: the window takes its commands, but the other
        // tools would work under the brush's canvas.
        if (row.tool && row.tool != &ToolHooks::ManualBrush) return Refusal::PanelOpen;
    } else if (layOverlayContainer && layOverlayContainer->isVisible()) {
        return Refusal::PanelOpen;
    }
    if (guard.needsEffect && SelectedEffectNumber < 0) return Refusal::NoEffect;
    if (guard.refusedWhileRunning && IsEffectRunning()) return Refusal::EffectRunning;
    if (guard.needsPicture && FSkImage.isNull()) return Refusal::NoPicture;
    // A history with fewer than two entries refuses both undo and redo.
    if (guard.needsHistory && FHistory->Count() < 2) return Refusal::NoHistory;
    if (guard.needsReplay && !hasReplay()) return Refusal::NoReplay;
    return Refusal::None;
}

// Returns whether the command ran. A refusal shows a message only for NoPicture, and only when the
// row names one.
bool TForm1::runCommand(Command id) {
    const CommandRow& row = commandRow(id);
    const Refusal refusal = refusalOf(row);
    if (refusal == Refusal::NoPicture && row.guard.withoutPictureMessage)
        showMessage(QString::fromUtf8(row.guard.withoutPictureMessage));
    if (refusal != Refusal::None) return false;
    if (row.handler)
        (this->*row.handler)();
    else
        (tools.*row.tool)();
    // Refreshes the enabled states and hints, since the command may have changed the picture,
    // history or panels.
    updateActions();
    return true;
}

void TForm1::updateActions() {
    // Until the actions, runner and history all exist, the window is still being built and nothing
    // is updated.
    if (actions_.empty() || !runner_ || !FHistory) return; // still being built
    // Remembers the running state the actions now reflect, for noteRunState().
    runningShown_ = IsEffectRunning();
    for (const CommandRow& row : commandTable()) {
        QAction* a = action(row.id);
        const Refusal refusal = refusalOf(row);
        // A command that explains its refusal stays enabled for the reason it explains.
        a->setEnabled(refusal == Refusal::None ||
                      (refusal == Refusal::NoPicture && row.guard.withoutPictureMessage));
        QString hint = QString::fromUtf8(row.toolTip ? row.toolTip : row.text);
        // The split button's hint says what the next click does.
        if (row.id == Command::SplitView && isSplitViewOn()) hint = QStringLiteral("Split view off");
        // Commands refused only because their tool is missing keep their hint, with the
        // later-version note added.
        a->setToolTip(refusal == Refusal::ToolMissing ? coming(hint) : hint);
    }
}

// Cheap enough to call often: the actions are rebuilt only when the running state differs from the
// one last shown.
void TForm1::noteRunState() {
    if (IsEffectRunning() != runningShown_) updateActions();
}

// ---------------------------------------------------------------------------------------------
// Keys that reach the window

void TForm1::keyPressEvent(QKeyEvent* event) {
    // The event is accepted only when a shortcut matched. Other keys go on to QWidget's default
    // handling.
    if (FormKeyDown(event->key(), event->modifiers(), event->text()))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

// Returns true for any matching action, enabled or not, so the key of a refused command is
// consumed. For example, text "c" with key 0 becomes Qt::Key_C and, with no modifiers, matches the
// Coffee row.
bool TForm1::FormKeyDown(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    // A typed character without a key code stands for its letter's key.
    if ((key == 0 || key == Qt::Key_unknown) && text.size() == 1) key = text.at(0).toUpper().unicode();
    // The keypad's keys are the main keys for every command (Ctrl and keypad + zooms in).
    const QKeySequence pressed(QKeyCombination(modifiers & ~Qt::KeypadModifier, Qt::Key(key)));
    // Actions are checked in table order, and the first one holding the key wins.
    for (QAction* a : actions_) {
        if (!a->shortcuts().contains(pressed)) continue;
        if (a->isEnabled()) a->trigger();
        return true;
    }
    return false;
}

} // namespace pictavo
