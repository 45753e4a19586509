// The window's commands: the table, the actions made from it, their guards, and the keys.
//
// Keys are the actions' shortcuts, live anywhere in the window. A key whose action is disabled
// still reaches the window as a plain key press; FormKeyDown() then takes it, so that a refused
// command's key does nothing instead of reaching a control behind it.
#include "app/main_window.h"

#include "engine/effect_runner.h"
#include "history/image_history.h"

#include <QAction>
#include <QKeyEvent>

namespace pictavo {

namespace {

using Q = QKeySequence;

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
constexpr CommandGuard kAlways{};
constexpr CommandGuard kPicture{.needsPicture = true};
constexpr CommandGuard kNotWhileRunning{.refusedWhileRunning = true};
constexpr CommandGuard kPictureNotWhileRunning{.refusedWhileRunning = true, .needsPicture = true};
constexpr CommandGuard kHistoryNotWhileRunning{.refusedWhileRunning = true, .needsHistory = true};

QString coming(const QString& hint) {
    return hint + QStringLiteral(" (coming in a later version)");
}

} // namespace

const std::vector<CommandRow>& TForm1::commandTable() {
    using M = MenuSection;
    using C = Command;
    // Menu entries appear in the order of this table. Typed characters are taken with and without
    // Shift (C and c), Ctrl+"+" and Ctrl+"_" also with the Shift they are typed with.
    static const std::vector<CommandRow> table = {
        {C::OpenImage,
         "OpenAction",
         "Open",
         "Open image",
         "open",
         {},
         "CTRL+O",
         M::File,
         "OpenMI",
         kNotWhileRunning,
         &TForm1::LoadImageFile,
         nullptr},
        {C::SaveImage,
         "SaveAction",
         "Save",
         "Save image",
         "save",
         {Q(ctrl(Qt::Key_S))},
         "CTRL+S",
         M::File,
         "SaveMI",
         kPicture,
         &TForm1::SaveImageFile,
         nullptr},
        {C::Print,
         "PrintAction",
         "Print",
         nullptr,
         "print",
         {Q(ctrl(Qt::Key_P))},
         "CTRL+P",
         M::File,
         "PrintMI",
         kPictureNotWhileRunning,
         nullptr,
         &ToolHooks::Print},
        {C::Quit,
         "QuitAction",
         "Quit",
         "Close Pictavo",
         "quit",
         {Q(ctrl(Qt::Key_Q))},
         "CTRL+Q",
         M::File,
         "QuitMI",
         kAlways,
         &TForm1::Quit,
         nullptr},

        {C::Undo,
         "UndoAction",
         "Undo",
         nullptr,
         "undo",
         {Q(ctrl(Qt::Key_Z))},
         "CTRL+Z",
         M::Edit,
         "UndoMI",
         kHistoryNotWhileRunning,
         &TForm1::undo,
         nullptr},
        {C::Redo,
         "RedoAction",
         "Redo",
         nullptr,
         "redo",
         {Q(ctrlShift(Qt::Key_Z))},
         "CTRL+SHIFT+Z",
         M::Edit,
         "RedoMI",
         kHistoryNotWhileRunning,
         &TForm1::redo,
         nullptr},
        {C::CopyImage,
         "CopyAction",
         "Copy to clipboard",
         nullptr,
         "copy",
         {Q(ctrl(Qt::Key_C))},
         "CTRL+C",
         M::Edit,
         "CopyMI",
         kPicture,
         &TForm1::copyImage,
         nullptr},
        {C::PasteImage,
         "PasteAction",
         "Paste from clipboard",
         nullptr,
         "paste",
         {Q(ctrl(Qt::Key_V))},
         "CTRL+V",
         M::Edit,
         "PasteMI",
         kNotWhileRunning,
         &TForm1::pasteImage,
         nullptr},
        {C::SplitView,
         "SplitViewAction",
         "View source image",
         "Split view on",
         "split",
         {Q(Qt::Key_S), Q(shift(Qt::Key_S))},
         "S",
         M::Edit,
         "ViewSourceMI",
         kPicture,
         &TForm1::toggleSplitView,
         nullptr},
        {C::SwapImages,
         "SwapAction",
         "Swap Source/Result",
         nullptr,
         nullptr,
         {Q(Qt::Key_F12)},
         "F12",
         M::Edit,
         "SwapMI",
         kPicture,
         &TForm1::swapImages,
         nullptr},

        {C::Help,
         "HelpAction",
         "Online help",
         "Help",
         "help",
         {Q(Qt::Key_F1)},
         "F1",
         M::Help,
         "HelpMI",
         kAlways,
         &TForm1::HelpClick,
         nullptr},
        {C::Language,
         "LanguageAction",
         "Language",
         nullptr,
         nullptr,
         {Q(ctrl(Qt::Key_L))},
         "CTRL+L",
         M::Help,
         "LanguageMI",
         kAlways,
         &TForm1::LanguageClick,
         nullptr},
        {C::About,
         "AboutAction",
         "About Pictavo",
         nullptr,
         nullptr,
         {Q(Qt::Key_F2)},
         "F2",
         M::Help,
         "AboutMI",
         kAlways,
         &TForm1::AboutClick,
         nullptr},
        {C::Coffee,
         "CoffeeAction",
         "How about a coffee?",
         "A cup of coffee?",
         "coffee",
         {Q(Qt::Key_C), Q(shift(Qt::Key_C))},
         "C",
         M::Help,
         "CoffeeMI",
         kAlways,
         &TForm1::ShowCoffeePanel,
         nullptr},

        {C::MainMenu,
         "MenuAction",
         "Menu",
         nullptr,
         "menu",
         {Q(Qt::Key_F10)},
         nullptr,
         M::None,
         nullptr,
         kAlways,
         &TForm1::bnMainMenuClick,
         nullptr},
        {C::BrowseFiles,
         "BrowseFilesAction",
         "Browse files",
         nullptr,
         nullptr,
         {Q(ctrl(Qt::Key_O))},
         nullptr,
         M::None,
         nullptr,
         kAlways,
         &TForm1::LoadImageFile,
         nullptr},
        {C::ZoomIn,
         "ZoomInAction",
         "Zoom in",
         nullptr,
         "zoom-in",
         {Q(ctrl(Qt::Key_Plus)), Q(ctrlShift(Qt::Key_Plus)), Q(ctrl(Qt::Key_Equal))},
         nullptr,
         M::None,
         nullptr,
         kPicture,
         &TForm1::ZoomIn,
         nullptr},
        {C::ZoomOut,
         "ZoomOutAction",
         "Zoom out",
         nullptr,
         "zoom-out",
         {Q(ctrl(Qt::Key_Minus)), Q(ctrl(Qt::Key_Underscore)), Q(ctrlShift(Qt::Key_Underscore))},
         nullptr,
         M::None,
         nullptr,
         kPicture,
         &TForm1::ZoomOut,
         nullptr},
        {C::ZoomTo100,
         "ZoomTo100Action",
         "100% zoom",
         nullptr,
         "zoom-100",
         {},
         nullptr,
         M::None,
         nullptr,
         kPicture,
         &TForm1::FullSizeAndCenter,
         nullptr},
        {C::ZoomTo100InBox,
         "ZoomTo100InBoxAction",
         "Actual size",
         nullptr,
         nullptr,
         {Q(ctrl(Qt::Key_0))},
         nullptr,
         M::None,
         nullptr,
         kPicture,
         &TForm1::ZoomTo100AndCenter,
         nullptr},
        {C::BestFit,
         "BestFitAction",
         "Fit to window",
         nullptr,
         nullptr,
         {Q(ctrl(Qt::Key_F))},
         nullptr,
         M::None,
         nullptr,
         kPicture,
         &TForm1::CalculateBestFitAndCenter,
         nullptr},
        {C::Stop,
         "StopAction",
         "Stop",
         nullptr,
         nullptr,
         {Q(Qt::Key_Escape)},
         nullptr,
         M::None,
         nullptr,
         kAlways,
         &TForm1::stopAndLeave,
         nullptr},
        {C::Confirm,
         "ConfirmAction",
         "Confirm",
         nullptr,
         nullptr,
         {Q(Qt::Key_Return), Q(Qt::Key_Enter)},
         nullptr,
         M::None,
         nullptr,
         kAlways,
         &TForm1::confirmOrTake,
         nullptr},

        // The left panel's tools. Rotating goes on beside a running effect: it turns whatever
        // picture is shown, and the run's result lands on the picture of that moment.
        {C::Crop,
         "CropAction",
         "Crop",
         nullptr,
         "crop",
         {},
         nullptr,
         M::None,
         nullptr,
         kPictureNotWhileRunning,
         nullptr,
         &ToolHooks::Crop},
        {C::Resize,
         "ResizeAction",
         "Resize",
         nullptr,
         "resize",
         {Q(ctrl(Qt::Key_R))},
         nullptr,
         M::None,
         nullptr,
         kPictureNotWhileRunning,
         nullptr,
         &ToolHooks::Resize},
        {C::RotateLeft,
         "RotateLeftAction",
         "Rotate left",
         nullptr,
         "rotate-left",
         {Q(Qt::Key_L), Q(shift(Qt::Key_L))},
         nullptr,
         M::None,
         nullptr,
         kPicture,
         nullptr,
         &ToolHooks::RotateLeft},
        {C::RotateRight,
         "RotateRightAction",
         "Rotate right",
         nullptr,
         "rotate-right",
         {Q(Qt::Key_R), Q(shift(Qt::Key_R))},
         nullptr,
         M::None,
         nullptr,
         kPicture,
         nullptr,
         &ToolHooks::RotateRight},
        {C::AddText,
         "AddTextAction",
         "Add text",
         nullptr,
         "text",
         {},
         nullptr,
         M::None,
         nullptr,
         kPictureNotWhileRunning,
         nullptr,
         &ToolHooks::AddText},
        {C::AddTexture,
         "AddTextureAction",
         "Add texture",
         nullptr,
         "texture",
         {},
         nullptr,
         M::None,
         nullptr,
         kPictureNotWhileRunning,
         nullptr,
         &ToolHooks::AddTexture},
        {C::AddFrame,
         "AddFrameAction",
         "Add a frame",
         nullptr,
         "frame",
         {},
         nullptr,
         M::None,
         nullptr,
         kPictureNotWhileRunning,
         nullptr,
         &ToolHooks::AddFrame},
        {C::ManualBrush,
         "ManualBrushAction",
         "Manual brush",
         nullptr,
         "manual-brush",
         {},
         nullptr,
         M::None,
         nullptr,
         CommandGuard{.needsEffect = true, .needsPicture = true},
         nullptr,
         &ToolHooks::ManualBrush},
        {C::DefaultImage,
         "DefaultImageAction",
         "Default Image",
         nullptr,
         "default-image",
         {},
         nullptr,
         M::None,
         nullptr,
         kNotWhileRunning,
         &TForm1::showDefaultImage,
         nullptr},
        // A second run is refused by the runner itself, with a message naming the running effect.
        {C::ApplyEffect,
         "ApplyEffectAction",
         "Apply effect",
         nullptr,
         nullptr,
         {},
         nullptr,
         M::None,
         nullptr,
         CommandGuard{.needsEffect = true, .needsPicture = true, .withoutPictureMessage = "No image loaded"},
         &TForm1::applyEffect,
         nullptr},
        // A double-click on the workspace.
        {C::FullScreen,
         "FullScreenAction",
         "Full screen",
         nullptr,
         nullptr,
         {},
         nullptr,
         M::None,
         nullptr,
         kPicture,
         nullptr,
         &ToolHooks::FullScreen},
    };
    return table;
}

const CommandRow& TForm1::commandRow(Command id) {
    for (const CommandRow& row : commandTable())
        if (row.id == id) return row;
    // Every command has a row; the table test walks them all.
    Q_UNREACHABLE();
}

QAction* TForm1::action(Command id) const {
    return actions_.at(std::size_t(id));
}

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

bool TForm1::toolRegistered(const CommandRow& row) const {
    return row.handler || (row.tool && tools.*row.tool);
}

Refusal TForm1::commandRefusal(Command id) const {
    const CommandRow& row = commandRow(id);
    const CommandGuard& guard = row.guard;
    if (!toolRegistered(row)) return Refusal::ToolMissing;
    if (guard.needsEffect && SelectedEffectNumber < 0) return Refusal::NoEffect;
    if (guard.refusedWhileRunning && IsEffectRunning()) return Refusal::EffectRunning;
    if (guard.needsPicture && FSkImage.isNull()) return Refusal::NoPicture;
    if (guard.needsHistory && FHistory->Count() < 2) return Refusal::NoHistory;
    return Refusal::None;
}

bool TForm1::runCommand(Command id) {
    const CommandRow& row = commandRow(id);
    const Refusal refusal = commandRefusal(id);
    if (refusal == Refusal::NoPicture && row.guard.withoutPictureMessage)
        showMessage(QString::fromUtf8(row.guard.withoutPictureMessage));
    if (refusal != Refusal::None) return false;
    if (row.handler)
        (this->*row.handler)();
    else
        (tools.*row.tool)();
    updateActions();
    return true;
}

void TForm1::updateActions() {
    if (actions_.empty() || !runner_ || !FHistory) return; // still being built
    runningShown_ = IsEffectRunning();
    for (const CommandRow& row : commandTable()) {
        QAction* a = action(row.id);
        const Refusal refusal = commandRefusal(row.id);
        // A command that explains its refusal stays enabled for the reason it explains.
        a->setEnabled(refusal == Refusal::None ||
                      (refusal == Refusal::NoPicture && row.guard.withoutPictureMessage));
        QString hint = QString::fromUtf8(row.toolTip ? row.toolTip : row.text);
        // The split button's hint says what the next click does.
        if (row.id == Command::SplitView && isSplitViewOn()) hint = QStringLiteral("Split view off");
        a->setToolTip(refusal == Refusal::ToolMissing ? coming(hint) : hint);
    }
}

void TForm1::noteRunState() {
    if (IsEffectRunning() != runningShown_) updateActions();
}

// ---------------------------------------------------------------------------------------------
// Keys that reach the window

void TForm1::keyPressEvent(QKeyEvent* event) {
    if (FormKeyDown(event->key(), event->modifiers(), event->text()))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

bool TForm1::FormKeyDown(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    // A typed character without a key code stands for its letter's key.
    if ((key == 0 || key == Qt::Key_unknown) && text.size() == 1) key = text.at(0).toUpper().unicode();
    // The keypad's keys are the main keys for every command (Ctrl and keypad + zooms in).
    const QKeySequence pressed(QKeyCombination(modifiers & ~Qt::KeypadModifier, Qt::Key(key)));
    for (QAction* a : actions_) {
        if (!a->shortcuts().contains(pressed)) continue;
        if (a->isEnabled()) a->trigger();
        return true;
    }
    return false;
}

} // namespace pictavo
