// The window's commands as one table. Each row becomes one QAction of the main window: its text,
// icon, shortcut keys and the shortcut text the menu shows, the guard that decides when it may run,
// and its handler. Toolbar buttons, menu entries, tool rows and the keyboard are bound to those
// actions, and TForm1::updateActions() enables them from the window's state.
//
// A tool panel that is not built yet keeps its row: the row names the ToolHooks entry it waits for,
// its action stays disabled (with a tooltip saying it is coming) until a tool registers that hook.
#pragma once

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QObject>

#include <functional>

namespace pictavo {

class TForm1;
struct ToolHooks;

enum class Command {
    MainMenu,
    OpenImage,   // toolbar and menu: refused while an effect runs
    BrowseFiles, // the drop zone's link and Ctrl+O: opens even while an effect runs
    SaveImage,
    CopyImage,
    PasteImage,
    Undo,
    Redo,
    SplitView,
    SwapImages,
    Print,
    Help,
    Language,
    About,
    Coffee,
    Quit,
    ZoomIn,
    ZoomOut,
    ZoomTo100,      // the "100%" button: zoom 1, centred in the workspace
    ZoomTo100InBox, // Ctrl+0: zoom 1, centred in the paint box
    BestFit,
    Stop,    // Escape: stops a running effect, then leaves whatever tool or panel is open
    Confirm, // Enter: commits the text tool, the crop frame or the donation offer
    Crop,
    Resize,
    RotateLeft,
    RotateRight,
    AddText,
    AddTexture,
    AddFrame,
    ManualBrush,
    DefaultImage,
    ApplyEffect,
    FullScreen,
    ExportReplay, // "Export painting replay...": the last full run as an animated WebP
    SaveRecipe,   // "Save recipe...": the steps that made the shown picture, from the history
    ApplyRecipe,  // "Apply recipe...": replays a recipe's steps on the picture, one state each
};

// When a command may run. The conditions are tested in this order; a refused command does nothing,
// or shows `withoutPictureMessage` when a picture is all it lacks and it has one.
struct CommandGuard {
    bool needsEffect = false;         // an effect chosen in the lists
    bool refusedWhileRunning = false; // a full-image effect run holds the picture
    bool needsPicture = false;        // a displayed picture exists
    bool needsHistory = false;        // two states in the history to step between
    bool needsReplay = false;         // a full run that finished, whose replay can be exported
    const char* withoutPictureMessage = nullptr;
};

// Why a command cannot run now.
// PanelOpen: a tool panel shows in the overlay; the window behind it takes no command, and the
// keys go to the panel.
enum class Refusal { None, ToolMissing, NoEffect, EffectRunning, NoPicture, NoHistory, NoReplay, PanelOpen };

enum class MenuSection { None, File, Edit, Help };

struct CommandRow {
    Command id;
    const char* objectName;        // the action's object name
    const char* text;              // the menu entry or tool row text; the action's text
    const char* toolTip = nullptr; // the toolbar button's hint (null: the text)
    const char* icon = nullptr;    // icon name for its toolbar button or tool row (null: none)
    QList<QKeySequence> keys = {};
    const char* shortcutText = nullptr; // as the menu shows it, e.g. "CTRL+SHIFT+Z" (null: none)
    MenuSection menu = MenuSection::None;
    const char* menuEntryName = nullptr; // object name of its menu entry (null: not in the menu)
    CommandGuard guard = {};             // default: always allowed
    void (TForm1::*handler)() = nullptr;
    // The tool that runs it until the window has a handler of its own for it (null: none). The
    // command stays disabled until the tool is registered.
    std::function<void()> ToolHooks::*tool = nullptr;
};

// How a control shows the hint of the action it is bound to: icon buttons always (it is all they
// say), text controls only when it says more than their text (a tool that is coming), menu entries
// never.
enum class HintStyle { Always, WhenDifferent, Never };

// Makes `control` a view of `action`: the control's `signal` triggers the action, and the control
// is enabled, and hints, as the action says.
template <class Control, class Signal>
void bindToAction(Control* control, Signal signal, QAction* action, HintStyle hint) {
    QObject::connect(control, signal, action, &QAction::trigger);
    auto follow = [control, action, hint] {
        control->setEnabled(action->isEnabled());
        if (hint == HintStyle::Always)
            control->setToolTip(action->toolTip());
        else if (hint == HintStyle::WhenDifferent)
            control->setToolTip(action->toolTip() != action->text() ? action->toolTip() : QString());
    };
    QObject::connect(action, &QAction::changed, control, follow);
    follow();
}

} // namespace pictavo
