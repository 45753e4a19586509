// The command table drives the window: every row is an action whose keys, menu entry and toolbar
// button trigger it, whose guard refuses it while an effect runs or without a picture, and which
// updateActions() enables and disables as the state changes.
#include "gui_support.h"

#include "app/widgets.h"
#include "engine/effect_runner.h"
#include "history/image_history.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <map>
#include <thread>

namespace pictavo {
namespace {

// Fill colour of the partial picture that runsUntilCancelled shows; startEndlessRun waits for
// pixel (0, 0) to take it, and the running-effect test checks the display still holds it after
// every refused command.
constexpr QRgb kPartial = 0xFFFF0000;

// Shows a partial picture, then works until it is cancelled.
void runsUntilCancelled(const QImage& source, QImage&, int, int, int, int, int, bool preview,
                        EffectContext& ctx) {
    // Preview runs return at once and leave dest untouched, so only a full run shows the partial
    // picture and blocks.
    if (preview) return;
    QImage partial(source.size(), QImage::Format_ARGB32_Premultiplied);
    partial.fill(kPartial);
    ctx.ShowIntermediateResult(partial, 30);
    // The loop has no exit of its own: the run can end only by way of CheckCancellation once it is
    // cancelled, which the Escape key does in the running-effect test.
    for (;;) {
        ctx.CheckCancellation();
        // The short sleep keeps the polling loop from spinning a core while it waits for
        // cancellation.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

using P = EffectParameter;
// Both effect entries share these five parameters.
constexpr std::array<P, 5> kParams{P{"a", 10}, P{"b", 20}, P{"c", 30}, P{"d", 40}, P{"e", 50}};
// Fills dest and returns straight away, so a run of id 102 finishes at once and leaves a finished
// run behind, which the menu needs before it can export a replay.
void finishesAtOnce(const QImage&, QImage& dest, int, int, int, int, int, bool, EffectContext&) {
    dest.fill(0xFF00FF00u);
}

// Handed to makeWindow in SetUp, so the window's effect list holds exactly these two entries.
const EffectEntry kEffects[] = {{101, "Pencil Sketch 2", runsUntilCancelled, kParams},
                                {102, "Pencil Sketch 3", finishesAtOnce, kParams}};

// What the window's documentation asks of each command: refused without a picture, refused while
// an effect runs. Written out here rather than read from the table, so that a guard changed in the
// table by mistake shows up.
struct ExpectedGuard {
    // Compared with what commandRefusal reports and with the enabled state that updateActions
    // sets.
    bool needsPicture, refusedWhileRunning;
};
// One entry per Command. The first test checks that the count matches the command table, and the
// guard tests look rows up with at(), so a new command without an entry here fails loudly.
const std::map<Command, ExpectedGuard> kExpected = {
    {Command::MainMenu, {false, false}},    {Command::OpenImage, {false, true}},
    {Command::BrowseFiles, {false, false}}, {Command::SaveImage, {true, false}},
    {Command::CopyImage, {true, false}},    {Command::PasteImage, {false, true}},
    {Command::Undo, {false, true}},         {Command::Redo, {false, true}},
    {Command::SplitView, {true, false}},    {Command::SwapImages, {true, false}},
    {Command::Print, {true, true}},         {Command::Help, {false, false}},
    {Command::Language, {false, false}},    {Command::About, {false, false}},
    {Command::Coffee, {false, false}},      {Command::Quit, {false, false}},
    {Command::ZoomIn, {true, false}},       {Command::ZoomOut, {true, false}},
    {Command::ZoomTo100, {true, false}},    {Command::ZoomTo100InBox, {true, false}},
    {Command::BestFit, {true, false}},      {Command::Stop, {false, false}},
    {Command::Confirm, {false, false}},     {Command::Crop, {true, true}},
    {Command::Resize, {true, true}},        {Command::RotateLeft, {true, true}},
    {Command::RotateRight, {true, true}},   {Command::AddText, {true, true}},
    {Command::AddTexture, {true, true}},    {Command::AddFrame, {true, true}},
    {Command::ManualBrush, {true, false}},  {Command::DefaultImage, {false, true}},
    {Command::ApplyEffect, {true, false}},  {Command::FullScreen, {true, false}},
    {Command::ExportReplay, {false, true}}, {Command::SaveRecipe, {true, true}},
    {Command::ApplyRecipe, {true, true}},
};

// The toolbar's buttons by the names the documentation gives them.
const std::map<Command, const char*> kToolbar = {
    {Command::MainMenu, "bnMainMenu"},     {Command::OpenImage, "SpeedButton1"},
    {Command::SaveImage, "SpeedButton2"},  {Command::CopyImage, "SpeedButton3"},
    {Command::PasteImage, "SpeedButton4"}, {Command::Undo, "SpeedButton5"},
    {Command::Redo, "SpeedButton6"},       {Command::Print, "SpeedButton7"},
    {Command::Help, "SpeedButton8"},       {Command::Coffee, "SpeedButton9"},
    {Command::ZoomOut, "SpeedButton10"},   {Command::ZoomIn, "SpeedButton12"},
    {Command::Quit, "SpeedButton23"},      {Command::SplitView, "SpeedButton24"},
};

// A focused control that takes every key it is given, as a text box or a list might.
class KeySink : public QWidget {
public:
    using QWidget::QWidget;
    // Counts the keys that reached this control; the trigger test expects zero, because a
    // command's shortcut should consume its key first.
    int keys = 0;

protected:
    // Alt and Meta are not excluded, so a command key sent with either of them still counts here
    // when it arrives as a separate press.
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if (key != Qt::Key_Control && key != Qt::Key_Shift) ++keys; // held before the key itself
        // Accepted, so a key that reaches the sink goes no further up the widget tree.
        event->accept();
    }
};

// objectName is a Latin-1 C string; the result names the row in SCOPED_TRACE and is compared with
// the action's objectName.
QString nameOf(const CommandRow& row) {
    return QString::fromLatin1(row.objectName);
}

// PortableText gives the same spelling on every platform, matching how the menu's shortcut text is
// parsed back into a key sequence.
QString keyName(const QKeySequence& key) {
    return key.toString(QKeySequence::PortableText);
}

class CommandsTest : public WindowTest {
protected:
    // Each test gets a fresh window, built with no arguments and with the two effects above.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        window = makeWindow({}, kEffects);
        // Stopped so this timer cannot fire in the middle of a test.
        window->CleanUpTimer->stop();
        // Parented to the window, so it is deleted with the window.
        sink = new KeySink(window.get());
        sink->setGeometry(0, 0, 10, 10);
        // StrongFocus lets settle() give it keyboard focus; a hidden widget could not take focus,
        // hence show().
        sink->setFocusPolicy(Qt::StrongFocus);
        sink->show();
    }

    // Every tool counts its starts, so that no command is missing its tool.
    void registerAllTools() {
        // Pointers to members, so one lambda is stored in every tool hook; each start of any tool
        // adds one to toolStarts.
        for (auto hook :
             {&ToolHooks::Crop, &ToolHooks::Resize, &ToolHooks::RotateLeft, &ToolHooks::RotateRight,
              &ToolHooks::AddText, &ToolHooks::AddTexture, &ToolHooks::AddFrame, &ToolHooks::ManualBrush,
              &ToolHooks::Print, &ToolHooks::FullScreen})
            window->tools.*hook = [this] { ++toolStarts; };
        // Called again because the enabled state depends on whether a hook is set: a null hook
        // leaves its command disabled with the ToolMissing refusal.
        window->updateActions();
    }

    // Two pictures, so that undo and redo have states to step between.
    void loadTwoPictures() {
        // Two loads leave two history states, which the running-effect test checks are still there
        // after every refusal.
        loadSolid({40, 30}, 0xFF3060A0, QStringLiteral("first.png"));
        loadSolid({40, 30}, 0xFF60A030, QStringLiteral("second.png"));
    }

    void startEndlessRun() {
        window->ListBoxItemClick(1, 1);
        // Stopped so no preview run starts alongside the full run.
        window->UpdatePreviewTimer->stop();
        // Starts the full run; it stays running until cancelled.
        window->Button1Click();
        ASSERT_TRUE(window->IsEffectRunning());
        // Waits up to five seconds for the partial picture to reach the display, proving the run
        // has entered its endless loop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->FSkImage.pixel(0, 0) == kPartial; }, 5000));
    }

    // Dialogs and panels that a command opened go, and the window is the active one again, as
    // after a person closed them.
    void settle() {
        if (window->AboutBox) window->AboutBox->hide();
        window->MenuContainer->hide();
        window->CoffeeRectangle->hide();
        window->activateWindow();
        // Waits up to two seconds for the window to become active again, so the next key goes to
        // this window rather than to a dialog.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 2000));
        sink->setFocus();
        ASSERT_TRUE(sink->hasFocus());
    }

    // Keys go to a focused control that takes every key: a command's key works wherever the focus
    // is in the window, before the control sees the key.
    QWidget* keyTarget() const { return sink; }

    KeySink* sink = nullptr; // owned by the window
    // Raised by the hooks that registerAllTools installs; guard tests check it does not change on
    // a refused command.
    int toolStarts = 0;
};

TEST_F(CommandsTest, EveryRowIsAnActionOfTheWindowAndTheMenuShowsTheKeyThatRunsIt) {
    // Equal sizes mean each row has an expected guard, given that no command appears twice in the
    // table.
    ASSERT_EQ(TForm1::commandTable().size(), kExpected.size()) << "a command without an expected guard";
    for (const CommandRow& row : TForm1::commandTable()) {
        SCOPED_TRACE(nameOf(row).toStdString());
        QAction* action = window->action(row.id);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->objectName(), nameOf(row));
        EXPECT_EQ(action->text(), QString::fromUtf8(row.text));
        EXPECT_EQ(action->shortcuts(), row.keys);
        EXPECT_TRUE(window->actions().contains(action)) << "its keys work only as an action of the window";

        // Rows outside the menu have neither a menu entry nor a shortcut label.
        if (row.menu == MenuSection::None) continue;
        // A menu entry is found by its name; its shortcut label has the same name with "Shortcut"
        // appended.
        auto* entry = window->MenuContainer->findChild<HoverLabel*>(QString::fromLatin1(row.menuEntryName));
        auto* shortcut = window->MenuContainer->findChild<HoverLabel*>(
            QString::fromLatin1(row.menuEntryName) + QStringLiteral("Shortcut"));
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(shortcut, nullptr);
        EXPECT_EQ(entry->text(), QString::fromUtf8(row.text));
        EXPECT_EQ(shortcut->text(), QString::fromLatin1(row.shortcutText));
        // The key the menu shows runs this command's handler (the menu's "Open" shows Ctrl+O,
        // which opens without waiting for a run: another row with the same handler).
        const QKeySequence shown = QKeySequence::fromString(shortcut->text(), QKeySequence::PortableText);
        // An empty sequence means the label's text could not be parsed as a key.
        ASSERT_FALSE(shown.isEmpty());
        bool found = false;
        for (const CommandRow& other : TForm1::commandTable())
            if (other.keys.contains(shown) && other.handler == row.handler) found = true;
        EXPECT_TRUE(found) << "no command with this handler has the key " << keyName(shown).toStdString();
    }
}

TEST_F(CommandsTest, EachKeyEachMenuEntryAndEachToolbarButtonTriggersItsCommand) {
    registerAllTools();
    loadTwoPictures();
    // A finished run, whose replay the menu can export.
    window->runner().ProcessEffect(102, 0, 0, 0, 0, 0, false);
    // Waits up to five seconds, since the run ends asynchronously and ExportReplay turns on only
    // after that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->action(Command::ExportReplay)->isEnabled(); }, 5000));
    settle();
    for (const CommandRow& row : TForm1::commandTable()) {
        SCOPED_TRACE(nameOf(row).toStdString());
        QAction* action = window->action(row.id);
        QSignalSpy triggered(action, &QAction::triggered);
        for (const QKeySequence& key : row.keys) {
            // Only the first chord of each sequence is sent; the key goes to the focused sink, so
            // it proves the window's action catches it before any control sees it.
            QTest::keyClick(keyTarget(), key[0].key(), key[0].keyboardModifiers());
            EXPECT_EQ(triggered.count(), 1) << keyName(key).toStdString();
            triggered.clear();
            // A command may open a dialog or panel, or take the focus, so state is reset before
            // the next trigger.
            settle();
        }
        if (row.menu != MenuSection::None) {
            // The menu is opened before each entry is clicked, as a person would open it.
            window->bnMainMenuClick();
            auto* entry =
                window->MenuContainer->findChild<HoverLabel*>(QString::fromLatin1(row.menuEntryName));
            QTest::mouseClick(entry, Qt::LeftButton);
            EXPECT_EQ(triggered.count(), 1) << "menu entry";
            triggered.clear();
            settle();
        }
        // count() works here as a membership test, since only some commands have a toolbar button.
        if (kToolbar.count(row.id)) {
            auto* button =
                window->MainBarRect->findChild<QAbstractButton*>(QString::fromLatin1(kToolbar.at(row.id)));
            ASSERT_NE(button, nullptr);
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_EQ(triggered.count(), 1) << "toolbar button";
            settle();
        }
    }
    EXPECT_GE(quits, 3) << "Ctrl+Q, the menu's Quit and the toolbar's quit button";
    EXPECT_EQ(sink->keys, 0) << "every key was a command's";
}

TEST_F(CommandsTest, KeypadKeysAndTypedCapitalsAreTheSameCommands) {
    loadTwoPictures();
    settle();
    ASSERT_TRUE(sink->hasFocus());
    const float zoom = window->FZoomFactor;
    // The keypad variant of Ctrl++ must zoom in too; each step here multiplies the zoom by 1.1,
    // and the zoom-out step below brings it back to the starting value.
    QTest::keyClick(keyTarget(), Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_FLOAT_EQ(window->FZoomFactor, zoom * 1.1f);
    QTest::keyClick(keyTarget(), Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_FLOAT_EQ(window->FZoomFactor, zoom);

    // The split view starts off, so Shift+S turns it on and a plain S turns it off again.
    QTest::keyClick(keyTarget(), Qt::Key_S, Qt::ShiftModifier);
    EXPECT_TRUE(window->showOriginalCheckBox->isChecked()) << "S and s toggle the split view";
    QTest::keyClick(keyTarget(), Qt::Key_S);
    EXPECT_FALSE(window->showOriginalCheckBox->isChecked());
}

TEST_F(CommandsTest, WithoutAPictureTheCommandsThatNeedOneAreRefusedAndTheirKeysDoNothing) {
    registerAllTools();
    settle();
    for (const CommandRow& row : TForm1::commandTable()) {
        // Only commands that need a picture are checked; no picture has been loaded in this test.
        if (!kExpected.at(row.id).needsPicture) continue;
        SCOPED_TRACE(nameOf(row).toStdString());
        QAction* action = window->action(row.id);
        EXPECT_EQ(window->commandRefusal(row.id), Refusal::NoPicture);
        const int starts = toolStarts;
        // runCommand reports the refusal by returning false, and no tool starts.
        EXPECT_FALSE(window->runCommand(row.id));
        EXPECT_EQ(toolStarts, starts);
        // Rows with a no-picture message stay enabled and explain themselves instead; takeLast
        // removes that message, so the final check can demand that no other command posted one.
        if (row.guard.withoutPictureMessage) {
            // "Apply effect" stays enabled to say why it cannot run.
            EXPECT_TRUE(action->isEnabled());
            ASSERT_FALSE(messages.isEmpty());
            EXPECT_EQ(messages.takeLast(), QString::fromUtf8(row.guard.withoutPictureMessage));
            continue;
        }
        // A disabled action must ignore its keys, which the signal spy checks.
        EXPECT_FALSE(action->isEnabled());
        QSignalSpy triggered(action, &QAction::triggered);
        for (const QKeySequence& key : row.keys)
            QTest::keyClick(keyTarget(), key[0].key(), key[0].keyboardModifiers());
        EXPECT_EQ(triggered.count(), 0);
    }
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(QLatin1Char('\n')));
    // The window's buttons follow the same guards: save and crop stay off, while open and the
    // default picture stay on without a picture.
    EXPECT_FALSE(window->saveButton->isEnabled());
    EXPECT_FALSE(window->CropRow->isEnabled());
    EXPECT_TRUE(window->openButton->isEnabled());
    EXPECT_TRUE(window->DefaultImageButton->isEnabled());
}

TEST_F(CommandsTest, WhileAnEffectRunsTheCommandsThatTakeThePictureAreRefusedAndTheOthersStayOn) {
    registerAllTools();
    loadTwoPictures();
    QGuiApplication::clipboard()->clear();
    startEndlessRun();
    settle();
    for (const CommandRow& row : TForm1::commandTable()) {
        SCOPED_TRACE(nameOf(row).toStdString());
        QAction* action = window->action(row.id);
        // Commands not refused during a run must stay enabled while it runs.
        if (!kExpected.at(row.id).refusedWhileRunning) {
            EXPECT_TRUE(action->isEnabled());
            continue;
        }
        EXPECT_FALSE(action->isEnabled()) << "updateActions() followed the run's start";
        EXPECT_EQ(window->commandRefusal(row.id), Refusal::EffectRunning);
        QSignalSpy triggered(action, &QAction::triggered);
        for (const QKeySequence& key : row.keys)
            QTest::keyClick(keyTarget(), key[0].key(), key[0].keyboardModifiers());
        EXPECT_EQ(triggered.count(), 0);
        const int starts = toolStarts;
        EXPECT_FALSE(window->runCommand(row.id));
        EXPECT_EQ(toolStarts, starts);
    }
    // Still the two states from loadTwoPictures.
    EXPECT_EQ(window->FHistory->Count(), 2) << "nothing refused reached the picture";
    EXPECT_EQ(window->FSkImage.pixel(0, 0), kPartial);

    // Escape ends the run; the run then stops through cancellation, which happens asynchronously.
    QTest::keyClick(keyTarget(), Qt::Key_Escape);
    // Undo comes back on only once updateActions runs after the run has ended, hence the wait of
    // up to five seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->action(Command::Undo)->isEnabled(); }, 5000))
        << "updateActions() followed the run's end";
    EXPECT_TRUE(window->undoButton->isEnabled());
    EXPECT_TRUE(window->CropRow->isEnabled());
}

TEST_F(CommandsTest, UpdateActionsFollowsPictureHistoryToolsAndSplitView) {
    QAction* save = window->action(Command::SaveImage);
    QAction* undo = window->action(Command::Undo);
    // No picture yet, so save starts disabled.
    EXPECT_FALSE(save->isEnabled());
    loadSolid({40, 30}, 0xFF3060A0, QStringLiteral("first.png"));
    EXPECT_TRUE(save->isEnabled());
    EXPECT_FALSE(undo->isEnabled()) << "one state: nothing to step back to";
    loadSolid({40, 30}, 0xFF60A030, QStringLiteral("second.png"));
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_TRUE(window->undoButton->isEnabled());

    // A tool that is not built yet: disabled, and its hint says it is coming. (The print tool
    // stands in for one, its hook taken away as before it registered.)
    window->tools.Print = nullptr;
    window->tools.ManualBrush = nullptr;
    window->updateActions();
    QAction* print = window->action(Command::Print);
    EXPECT_FALSE(print->isEnabled());
    EXPECT_EQ(window->commandRefusal(Command::Print), Refusal::ToolMissing);
    EXPECT_TRUE(window->printButton->toolTip().contains(QStringLiteral("coming")))
        << qPrintable(window->printButton->toolTip());
    EXPECT_TRUE(window->ManualBrushButton->toolTip().contains(QStringLiteral("coming")));
    EXPECT_FALSE(window->ManualBrushButton->isEnabled());
    int printed = 0;
    // Restoring the hook and updating again re-enables the button and restores its plain tooltip.
    window->tools.Print = [&] { ++printed; };
    window->updateActions();
    EXPECT_TRUE(window->printButton->isEnabled());
    EXPECT_EQ(window->printButton->toolTip(), QStringLiteral("Print"));
    // A click on the button reaches the hook exactly once.
    QTest::mouseClick(window->printButton, Qt::LeftButton);
    EXPECT_EQ(printed, 1);

    // The tooltip names what a click will do: "on" while the split view is off.
    EXPECT_EQ(window->splitViewButton->toolTip(), QStringLiteral("Split view on"));
    window->SpeedButton24Click();
    EXPECT_EQ(window->splitViewButton->toolTip(), QStringLiteral("Split view off"));
    // Loading a picture resets the split view, so the tooltip reads "on" again.
    window->LoadLargeImage(writeImage(dir, QStringLiteral("third.png"), solidImage({20, 20}, 0xFF000000)));
    EXPECT_EQ(window->splitViewButton->toolTip(), QStringLiteral("Split view on"))
        << "a new picture turns the split view off";
}

} // namespace
} // namespace pictavo
