// The text tool's glue: the "Add text" entry, the floating text window's handlers, the live preview
// in the workspace, placing and scaling the text with the mouse, and the commit into the result.
// The measuring, the geometry and the pixels are in tools/text, shared with the command line.
#include "app/main_window.h"

#include "app/workspace_view.h"
#include "history/image_history.h"
#include "tools/recipe_replay.h"
#include "tools/text.h"
#include "tools/text_panel.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

namespace pictavo {

// Gathers the text tool's style from the window's F-fields, except the shadow, which is read from
// the checkbox on each call. The preview, the mouse hit tests, the commit and its history record
// all call this, so they always agree on one style.
TextStyle TForm1::currentTextStyle() const {
    TextStyle s;
    s.family = FTextFontName;
    s.size = FTextFontSize;
    s.bold = FTextBold;
    s.italic = FTextItalic;
    s.color = FTextColor;
    s.shadow = TextWindow->ShadowCheckBox->isChecked();
    return s;
}

// Creates the floating text window and wires its controls to the handlers below. It must run
// before any other method here, since they all dereference TextWindow without a null check.
void TForm1::buildTextTool() {
    TextWindow = new TTextWindow(this);
    TTextWindow* w = TextWindow;
    connect(w->TextToolEdit, &QLineEdit::textChanged, this, &TForm1::TextToolEditChangeTracking);
    // Enter is ignored while no text is active. CommitText clears FTextToolActive only when it
    // succeeds, so a refused commit leaves the window open with the text still in it.
    connect(w->TextToolEdit, &TextToolLineEdit::enterPressed, this, [this] {
        if (!FTextToolActive) return;
        CommitText();
        if (!FTextToolActive) TextWindow->hide();
    });
    // Escape drops the text without committing it; the redraw removes the preview from the
    // workspace.
    connect(w->TextToolEdit, &TextToolLineEdit::escapePressed, this, [this] {
        FTextToolActive = false;
        TextWindow->hide();
        redrawWorkspace();
    });
    connect(w->FontListBox, &QListWidget::currentItemChanged, this, &TForm1::FontListBoxChange);
    connect(w->NumberBox1, &QSpinBox::valueChanged, this, &TForm1::NumberBox1ChangeTracking);
    connect(w, &TTextWindow::numberBoxKeyUp, this, &TForm1::NumberBox1KeyUp);
    connect(w->Bold, &QToolButton::clicked, this, &TForm1::BoldClick);
    connect(w->Italic, &QToolButton::clicked, this, &TForm1::ItalicClick);
    connect(w->ColorPanel1, &QColorDialog::currentColorChanged, this, &TForm1::ColorPanel1Change);
    connect(w, &TTextWindow::colorTracked, this, &TForm1::ColorPanel1Change);
    // No handler is needed beyond a redraw, because currentTextStyle reads the checkbox itself
    // each time.
    connect(w->ShadowCheckBox, &QCheckBox::toggled, this, &TForm1::redrawWorkspace); // ShadowCheckBoxClick
    connect(w->ApplyTextButton, &QPushButton::clicked, this, &TForm1::ApplyTextButtonClick);
    connect(w->CancelTextButton, &QPushButton::clicked, this, &TForm1::CancelTextButtonClick);

    // The tools table gives the keyboard and the tool rows the same entry points as the window's
    // own buttons.
    tools.AddText = [this] { Label9Click(); };
    // Enter and Escape in the main window reach the tool while its window shows.
    tools.TextToolActive = [this] { return FTextToolActive && TextWindow->isVisible(); };
    // The same commit-then-hide rule as the Enter key: the window stays open after a refused
    // commit.
    tools.CommitText = [this] {
        CommitText();
        if (!FTextToolActive) TextWindow->hide();
    };
    tools.DeactivateText = [this] {
        FTextToolActive = false;
        TextWindow->hide();
    };
}

// ---- Opening and activation ------------------------------------------------------------------------

void TForm1::Label9Click() {
    // The entry works as a toggle: a second click while the window shows cancels the text.
    if (IsEffectRunning() || FSkImage.isNull()) return;
    if (TextWindow->isVisible()) {
        CancelTextButtonClick();
        return;
    }
    // Reopening with text left in the edit brings the preview back, using the window's stored edit
    // settings.
    if (!TextWindow->TextToolEdit->text().isEmpty() && !FTextToolActive) ActivateTextTool();
    // The font list is filled only on the first opening.
    if (TextWindow->FontListBox->count() == 0) PopulateFontListBox();
    // First opening: over the workspace's top-left corner; afterwards where the user left it.
    if (TextWindow->pos() == QPoint(0, 0)) TextWindow->move(workspaceView->mapTo(this, QPoint(20, 20)));
    TextWindow->show();
    TextWindow->raise();
    TextWindow->TextToolEdit->setFocus();
    // The window is raised and focused, so typing goes straight into the edit.
    TextWindow->StartPulse();
}

// Copies the window's edit settings into the F-fields the preview and commit read, then places the
// text. The fields are copied even when the text turns out to be blank.
void TForm1::ActivateTextTool() {
    const TTextWindow* w = TextWindow;
    // The edit's "(Default)" family is the program's own.
    FTextFontName = w->editFamily.trimmed().isEmpty() ? defaultTextFamily() : w->editFamily;
    FTextFontSize = float(w->editSize);
    FTextColor = w->editColor;
    FTextBold = w->editBold;
    FTextItalic = w->editItalic;
    FTextString = w->TextToolEdit->text();
    // Whitespace-only text updates the fields but leaves the tool inactive, so nothing is
    // previewed.
    if (FTextString.trimmed().isEmpty()) return;
    FTextToolActive = true;
    // The negated comparison also catches a NaN scale. Without a picture or a usable scale the
    // text goes to a fixed picture point; otherwise centredTextOrigin centres it in the visible
    // workspace.
    if (FSkImage.isNull() || !(viewScale() > 0))
        FTextPos = QPointF(100, 100);
    else
        FTextPos = centredTextOrigin(currentTextStyle(), FTextString, workspaceSize(), FPanOffset,
                                     float(viewScale()));
    redrawWorkspace();
}

// Fills the list with one item per family, each drawn in its own family at 14 px.
void TForm1::PopulateFontListBox() {
    QListWidget* list = TextWindow->FontListBox;
    // The blocker keeps FontListBoxChange from firing during the clear and the refill, which would
    // overwrite FTextFontName with whatever item got selected.
    const QSignalBlocker block(list);
    list->clear();
    for (const QString& name : textFontFamilies()) {
        auto* item = new QListWidgetItem(name, list);
        item->setSizeHint(QSize(0, 26));
        QFont f(name);
        f.setPixelSize(14);
        item->setFont(f);
        item->setForeground(Qt::white);
    }
    if (!FTextFontName.isEmpty()) {
        // The stored name is normalised before the exact match. When nothing matches, the list is
        // left without a selection.
        const auto found = list->findItems(NormalizeFontFamily(FTextFontName), Qt::MatchExactly);
        if (!found.isEmpty()) list->setCurrentItem(found.first());
    }
}

// ---- The window's controls ---------------------------------------------------------------------------

void TForm1::TextToolEditChangeTracking() {
    // Typing the first character activates the tool. Clearing the edit keeps it active, but
    // SkPaintBox1Draw skips the preview for an empty string.
    const QString text = TextWindow->TextToolEdit->text();
    if (!text.isEmpty() && !FTextToolActive) ActivateTextTool();
    FTextString = text;
    redrawWorkspace();
}

// The current item can be null, for example while the list is being cleared.
void TForm1::FontListBoxChange() {
    QListWidgetItem* item = TextWindow->FontListBox->currentItem();
    if (!item) return;
    FTextFontName = item->text();
    TextWindow->editFamily = FTextFontName;
    TextWindow->updateEditFont();
    redrawWorkspace();
}

// The spin box gives a whole number; the font size is held as a float.
void TForm1::NumberBox1ChangeTracking() {
    TextWindow->editSize = TextWindow->NumberBox1->value();
    FTextFontSize = float(TextWindow->editSize);
    redrawWorkspace();
}

// Reads the text typed so far instead of the box's value, so the preview follows each key before
// the box commits it. Text such as "abc" fails to parse and is ignored, and so does a value equal
// to the current size, which avoids a needless redraw.
void TForm1::NumberBox1KeyUp() {
    bool ok = false;
    const double v = QLocale().toDouble(TextWindow->NumberBox1->text(), &ok);
    // The box's range is not applied here, but a size must be positive to draw anything.
    if (!ok || !(v > 0) || float(v) == FTextFontSize) return;
    FTextFontSize = float(v);
    TextWindow->editSize = v;
    redrawWorkspace();
}

// Flips the window's flag, keeps the button's checked state in step with it, and copies both style
// flags into the fields the preview reads.
void TForm1::BoldClick() {
    TextWindow->editBold = !TextWindow->editBold;
    TextWindow->Bold->setChecked(TextWindow->editBold);
    FTextBold = TextWindow->editBold;
    FTextItalic = TextWindow->editItalic;
    TextWindow->updateEditFont();
    redrawWorkspace();
}

// The mirror of BoldClick for italic.
void TForm1::ItalicClick() {
    TextWindow->editItalic = !TextWindow->editItalic;
    TextWindow->Italic->setChecked(TextWindow->editItalic);
    FTextBold = TextWindow->editBold;
    FTextItalic = TextWindow->editItalic;
    TextWindow->updateEditFont();
    redrawWorkspace();
}

// Reached both from the colour panel and from the window's colorTracked signal; the colour is also
// shown in the edit.
void TForm1::ColorPanel1Change(const QColor& color) {
    TextWindow->editColor = color;
    FTextColor = color;
    TextWindow->updateEditFont();
    redrawWorkspace();
}

void TForm1::ApplyTextButtonClick() {
    CommitText();
    // A refused commit (a running effect, no memory) keeps the text for another try.
    if (!FTextToolActive) TextWindow->hide();
}

// Also ends any drag or resize in progress, so the mouse handlers do not keep moving a text that
// is gone.
void TForm1::CancelTextButtonClick() {
    FTextToolActive = false;
    FTextDragging = FTextResizing = false;
    FTextResizeHandle = 0;
    redrawWorkspace();
    TextWindow->hide();
}

// ---- Commit ------------------------------------------------------------------------------------------

void TForm1::CommitText() {
    // Does nothing unless a text is active and a picture is loaded.
    if (!FTextToolActive || FSkImage.isNull()) return;
    // A run would land its result over the text (or draw on the picture without it): wait for it.
    if (IsEffectRunning()) return;
    QString error;
    // A null result means refusal, and the error text explains why; the document stays untouched.
    const QImage result = RasterizeText(FSkImage, currentTextStyle(), FTextString, FTextPos, &error);
    if (result.isNull()) {
        showMessage(error);
        return;
    }
    FSkImage = result;
    // The source is unchanged: an effect change.
    FHistory->Save(FSkImage, FSkSourceImage,
                   StateRecord::of(textStepFor(currentTextStyle(), FTextString, FTextPos, result.size())));
    // Ending the tool here is what tells the callers to hide the window.
    FTextToolActive = false;
    FTextDragging = FTextResizing = false;
    FTextResizeHandle = 0;
    redrawWorkspace();
    // The actions are refreshed after the new history state.
    updateActions();
}

// ---- The view's mouse ----------------------------------------------------------------------------------

bool TForm1::TextMouseDown(Qt::MouseButton button, const QPointF& position) {
    // Returns true when the text tool took the press, so the view skips panning. Only a left press
    // on an active, non-empty text counts.
    if (!FTextToolActive || FTextString.isEmpty() || button != Qt::LeftButton) return false;
    const TextStyle style = currentTextStyle();
    // The box is in paint-box coordinates, derived from the picture position, the scale and the
    // pan.
    const QRectF box = textBox(style, FTextString, FTextPos, float(viewScale()), FPanOffset);
    // Handles are tested before the box's inside, so a press on a corner resizes rather than
    // drags. A zero handle means no handle was hit.
    if (const int handle = textHandleAt(box, position)) {
        // The resize's start size and fixed anchor are kept in fields, because TextMouseMove
        // rebuilds the state from them on each move.
        const TextResize r = beginTextResize(style, FTextString, FTextPos, handle, position);
        FTextResizing = true;
        FTextResizeHandle = handle;
        FTextStartSize = float(r.startSize);
        FTextStartMousePos = position;
        FTextResizeAnchor = r.anchor;
        return true;
    }
    if (box.contains(position)) {
        FTextDragging = true;
        // The grab offset is kept in picture coordinates. With pan (10,10) and scale 2, a press at
        // (110,70) is picture point (50,30); with the text at (40,20) the offset is (10,10), so
        // the text does not jump on the first move.
        FTextDragOffset = (position - FPanOffset) / viewScale() - FTextPos;
        return true;
    }
    return false;
}

// Handles a resize first, then a drag, then the hover cursor over an idle text. It returns false
// to let the view handle the move.
bool TForm1::TextMouseMove(const QPointF& position) {
    if (FTextResizing) {
        // The resize state is rebuilt from the fields saved at mouse down.
        TextResize r;
        r.handle = FTextResizeHandle;
        r.startSize = FTextStartSize;
        r.startPointer = FTextStartMousePos;
        r.anchor = FTextResizeAnchor;
        const TextResizeResult out =
            dragTextResize(r, currentTextStyle(), FTextString, position, float(viewScale()));
        FTextFontSize = float(out.size);
        FTextPos = out.pos;
        // The box shows the size within its own range; the drag's size (up to 500) stands.
        {
            // Without the blocker, setValue would fire NumberBox1ChangeTracking and replace the
            // float size with the rounded whole number.
            const QSignalBlocker block(TextWindow->NumberBox1);
            TextWindow->NumberBox1->setValue(int(std::lround(out.size)));
        }
        TextWindow->editSize = FTextFontSize;
        redrawWorkspace();
        return true;
    }
    if (FTextDragging) {
        // The inverse of the grab: with the same pan and scale, the pointer at (130,90) is picture
        // point (60,40), and less the (10,10) offset the text goes to (50,30).
        FTextPos = (position - FPanOffset) / viewScale() - FTextDragOffset;
        redrawWorkspace();
        return true;
    }
    if (FTextToolActive && !FTextString.isEmpty()) {
        const QRectF box = textBox(currentTextStyle(), FTextString, FTextPos, float(viewScale()), FPanOffset);
        const int handle = textHandleAt(box, position);
        // Handles 1 and 4 share one diagonal cursor, and 2 and 3 the other.
        if (handle == 1 || handle == 4)
            workspaceView->setCursor(Qt::SizeFDiagCursor);
        else if (handle == 2 || handle == 3)
            workspaceView->setCursor(Qt::SizeBDiagCursor);
        else if (box.contains(position))
            workspaceView->setCursor(Qt::PointingHandCursor);
        else
            return false; // the view's own handling sets the default cursor
        return true;
    }
    return false;
}

// Any release ends a resize or a drag. Only a left release is reported as handled, so a right
// release still reaches the view and ends its source preview.
bool TForm1::TextMouseUp(Qt::MouseButton button) {
    if (!FTextResizing && !FTextDragging) return false;
    FTextResizing = false;
    FTextResizeHandle = 0;
    FTextDragging = false;
    workspaceView->unsetCursor();
    return button == Qt::LeftButton;
}

} // namespace pictavo
