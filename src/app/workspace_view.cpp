/*
 * Thin Qt widgets that turn their paint, mouse, wheel and drag-and-drop events into calls on the
 * shared TForm1. The form holds all the state: each widget keeps only a reference to it, and
 * EdgeStrip also keeps its tag. The workspace view paints a rounded panel and then lets the form
 * draw over it. While the form's FDragging is set, mouse moves and left-button releases on the
 * view also drive the splitter, so a drag continues when the cursor leaves the thin handle.
 * Drag-and-drop passes on only local file paths, and the form decides whether they can be dropped.
 */
#include "app/workspace_view.h"

#include "app/main_window.h"
#include "app/theme.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

namespace pictavo {

namespace {

// Collects the local-file paths of a drag's URLs and skips URLs that are not local files. A null
// mime, or one without URLs, gives an empty list, and the form's drop handlers receive that list
// as it is.
QStringList localFiles(const QMimeData* mime) {
    QStringList files;
    if (!mime || !mime->hasUrls()) return files;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    return files;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// WorkspaceView

WorkspaceView::WorkspaceView(TForm1& form, QWidget* parent) : QWidget(parent), form_(form) {
    setObjectName(QStringLiteral("SkPaintBox1"));
    setAcceptDrops(true);
    // With mouse tracking on, mouseMoveEvent arrives even when no button is held, so
    // SkPaintBox1MouseMove also sees hover moves.
    setMouseTracking(true);
    // NoFocus keeps clicks on the workspace from taking keyboard focus away from other widgets.
    setFocusPolicy(Qt::NoFocus);
    // The panel has rounded corners and leaves them unpainted, so the widget must not claim to be
    // opaque; otherwise the corners would show stale content.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void WorkspaceView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme::argb(theme::kPanel));
    painter.drawRoundedRect(QRectF(rect()), theme::kPanelRadius, theme::kPanelRadius);
    // size() is in logical pixels and the ratio gives device pixels per logical pixel. For
    // example, 800 x 600 at a ratio of 2.0 is 1600 x 1200 device pixels.
    form_.SkPaintBox1Draw(painter, size(), devicePixelRatioF());
}

void WorkspaceView::resizeEvent(QResizeEvent* event) {
    // The base class runs first, then the form is told that the workspace size changed.
    QWidget::resizeEvent(event);
    form_.WorkspaceResized();
}

void WorkspaceView::mousePressEvent(QMouseEvent* event) {
    form_.SkPaintBox1MouseDown(event->button(), event->position());
}

void WorkspaceView::mouseMoveEvent(QMouseEvent* event) {
    form_.SkPaintBox1MouseMove(event->position());
    // During a splitter drag, moves over the view also move the splitter. The position is passed
    // in the view's own coordinates, without mapping.
    if (form_.FDragging) form_.SplitterMouseMove(event->position());
}

void WorkspaceView::mouseReleaseEvent(QMouseEvent* event) {
    form_.SkPaintBox1MouseUp(event->button());
    // A left-button release over the view also ends a splitter drag that is in progress.
    if (event->button() == Qt::LeftButton && form_.FDragging) form_.SplitterMouseUp();
}

void WorkspaceView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) form_.SkPaintBox1DblClick();
}

void WorkspaceView::wheelEvent(QWheelEvent* event) {
    // The event is accepted before the checks below, so the wheel never reaches parent widgets,
    // even when the event is ignored here.
    event->accept(); // always handled
    // The vertical delta is in eighths of a degree (120 for one notch on most mice) and is passed
    // to the form unscaled.
    const int delta = event->angleDelta().y();
    // A purely sideways scroll is no zoom gesture.
    if (delta == 0) return;
    form_.SkPaintBox1MouseWheel(event->position(), delta);
}

void WorkspaceView::dragEnterEvent(QDragEnterEvent* event) {
    // Entering and moving both ask the form again each time, so the answer can change as the
    // cursor moves. If the drag is ignored on enter, Qt sends no move or drop events for that
    // drag.
    if (form_.DropZoneRectDragOver(localFiles(event->mimeData()))) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void WorkspaceView::dragMoveEvent(QDragMoveEvent* event) {
    if (form_.DropZoneRectDragOver(localFiles(event->mimeData()))) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void WorkspaceView::dropEvent(QDropEvent* event) {
    const QStringList files = localFiles(event->mimeData());
    // The drop is always accepted as a copy, and the form gets the file list even when it is
    // empty.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    form_.DropZoneRectDragDrop(files);
}

// ---------------------------------------------------------------------------------------------
// SplitterHandle

SplitterHandle::SplitterHandle(TForm1& form, QWidget* parent) : QWidget(parent), form_(form) {
    setObjectName(QStringLiteral("Splitter"));
    setCursor(Qt::SplitHCursor);
    setAttribute(Qt::WA_TranslucentBackground);
}

void SplitterHandle::place(double barX, int top, int height) {
    // The widget starts kGrabMargin pixels left of the bar and is the bar plus both margins wide.
    // For example, barX 100.4 rounds to 100, giving widget x 96 and width 3 + 2*4 = 11; barX()
    // then reads back 96 + 4 = 100. A negative height becomes 0.
    setGeometry(int(std::lround(barX)) - kGrabMargin, top, kBarWidth + 2 * kGrabMargin, std::max(height, 0));
}

void SplitterHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A soft shadow on both sides, then the white bar.
    for (int i = 1; i <= kGrabMargin; ++i) {
        const QColor shade(0, 0, 0, 70 / i);
        painter.fillRect(QRect(kGrabMargin - i, 0, 1, height()), shade);
        painter.fillRect(QRect(kGrabMargin + kBarWidth + i - 1, 0, 1, height()), shade);
    }
    painter.fillRect(QRect(kGrabMargin, 0, kBarWidth, height()), Qt::white);
}

void SplitterHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) form_.SplitterMouseDown();
}

void SplitterHandle::mouseMoveEvent(QMouseEvent* event) {
    // The position is mapped into the parent widget's coordinates, not left in the handle's own.
    if (form_.FDragging) form_.SplitterMouseMove(mapToParent(event->position()));
}

void SplitterHandle::mouseReleaseEvent(QMouseEvent* event) {
    // Unlike the view's release, this one ends the drag on a left release without checking
    // FDragging.
    if (event->button() == Qt::LeftButton) form_.SplitterMouseUp();
}

// ---------------------------------------------------------------------------------------------
// TitleBar

TitleBar::TitleBar(TForm1& form, QWidget* parent) : QWidget(parent), form_(form) {
    setObjectName(QStringLiteral("ProgramBarRect"));
}

void TitleBar::mousePressEvent(QMouseEvent* event) {
    form_.ProgramBarRectMouseDown(event->button());
}

void TitleBar::mouseMoveEvent(QMouseEvent* event) {
    // Moves count only while the left button is held. The global position is used because it stays
    // valid while the window itself moves under the cursor.
    if (event->buttons() & Qt::LeftButton) form_.ProgramBarRectMouseMove(event->globalPosition());
}

void TitleBar::mouseReleaseEvent(QMouseEvent*) {
    // Any button's release ends the title-bar press.
    form_.ProgramBarRectMouseUp();
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) form_.ProgramBarRectDblClick();
}

// ---------------------------------------------------------------------------------------------
// EdgeStrip

EdgeStrip::EdgeStrip(TForm1& form, int tag, QWidget* parent) : QWidget(parent), form_(form), tag_(tag) {
    // Index 0 holds an empty name, so tags 1..4 pick their strip's name directly.
    static const char* names[] = {"", "TopRect", "BottomRect", "LeftRect", "RightRect"};
    setObjectName(QString::fromLatin1(names[tag]));
    // Tags 1 and 2 (top and bottom) get the vertical resize cursor; tags 3 and 4 (left and right)
    // get the horizontal one.
    setCursor(tag <= 2 ? Qt::SizeVerCursor : Qt::SizeHorCursor);
}

void EdgeStrip::mousePressEvent(QMouseEvent* event) {
    // The strip passes itself so the form can read tag(). Global positions stay meaningful while
    // the window's geometry changes.
    if (event->button() == Qt::LeftButton) form_.ResizeRectMouseDown(this, event->globalPosition());
}

void EdgeStrip::mouseMoveEvent(QMouseEvent* event) {
    if (form_.FFormResizing) form_.ResizeRectMouseMove(event->globalPosition());
}

void EdgeStrip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && form_.FFormResizing)
        form_.ResizeRectMouseUp(event->globalPosition());
}

} // namespace pictavo
