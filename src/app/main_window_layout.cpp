// Building the controls of the main window and wiring them to their handlers.
#include "app/logo.h"
#include "app/main_window.h"
#include "app/theme.h"
#include "app/widgets.h"
#include "app/workspace_view.h"

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QSequentialAnimationGroup>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

namespace pictavo {

namespace {

// Window-wide style sheet. Buttons are styled by their dynamic "role" property, which textButton
// sets, so a button takes one of four looks by that property alone: "panel", "small", "accent" or
// "quiet". The QScrollArea rules make the scroll area, its viewport and the widget it scrolls
// transparent, so the rounded panel painted behind them shows through. Tooltips and the thin
// vertical scroll bar are themed here once for every child.
const char* kWindowStyle = R"(
QToolTip { background: #1F2937; color: #E5E7EB; border: 1px solid #374151; padding: 4px 6px; }
QScrollArea { background: transparent; border: none; }
QScrollArea > QWidget > QWidget { background: transparent; }
QScrollBar:vertical { width: 6px; background: transparent; margin: 4px 0; }
QScrollBar::handle:vertical { background: #374151; border-radius: 3px; min-height: 30px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
QPushButton[role="panel"] { background: #314158; color: #D5D5D5; border: none; border-radius: 8px;
  text-align: left; padding-left: 44px; min-height: 36px; }
QPushButton[role="panel"]:hover { background: #3A4D68; color: #FFFFFF; }
QPushButton[role="panel"]:disabled { color: #6B7280; }
QPushButton[role="small"] { background: #1F2937; color: #D5D5D5; border: 1px solid #374151; border-radius: 7px;
  padding: 5px 10px; }
QPushButton[role="small"]:hover { color: #FFFFFF; border-color: #4B5563; }
QPushButton[role="accent"] { background: #3B82F6; color: #FFFFFF; border: none; border-radius: 10px;
  font-weight: 600; min-height: 40px; }
QPushButton[role="accent"]:hover { background: #2563EB; }
QPushButton[role="accent"]:disabled { background: #374151; color: #9CA3AF; }
QPushButton[role="quiet"] { background: transparent; color: #D5D5D5; border: 1px solid #4B5563; border-radius: 10px;
  min-height: 38px; padding: 0 16px; }
QPushButton[role="quiet"]:hover { color: #FFFFFF; border-color: #9CA3AF; }
)";

// Section caption: an 11-pixel bold font with 1.2 pixels of extra letter spacing, coloured through
// the palette's WindowText rather than the style sheet. The left panel, the right panel and the
// menu all use it for their titles, and buildRightPanel copies its font for ParamsLabel so that
// label matches the other headings.
QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(11);
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, theme::argb(theme::kMutedText));
    label->setPalette(p);
    return label;
}

// A 1 × 22 pixel vertical rule. The toolbar's gap lambda uses it between button groups, padded by
// 6 pixels on each side.
QFrame* separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedSize(1, 22);
    line->setStyleSheet(QStringLiteral("background: #374151;"));
    return line;
}

// A text push button with a role for the window's style sheet.
QPushButton* textButton(const QString& text, const char* role, const QString& objectName, QWidget* parent) {
    // The role string goes into a dynamic property, which the window style sheet's [role="..."]
    // selectors match. NoFocus stops a click from taking keyboard focus away from the workspace.
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setProperty("role", role);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// An icon laid over the left end of a panel button, leaving the clicks to the button.
IconButton* buttonIcon(QPushButton* button, const QString& iconName, int left = 14) {
    // Geometry for a "panel" button: the icon sits at x 14 and is 20 wide, so it ends at 34. That
    // leaves 10 pixels before the text, which starts at the 44-pixel padding-left. Vertically, (36
    // − 20) / 2 = 8 centres it in the button's 36-pixel minimum height.
    auto* icon = new IconButton(iconName, QSize(20, 20), 18, button);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon->move(left, 8);
    return icon;
}

} // namespace

// The style sheet and palette are set on the window before any child exists, so every widget built
// below inherits them. The root column holds the title bar, then the toolbar, then a body row. In
// that row only the workspace has a stretch factor, so it takes all extra width while the two side
// panels keep their fixed widths.
void TForm1::buildUi() {
    setStyleSheet(QString::fromUtf8(kWindowStyle));
    QPalette p = palette();
    p.setColor(QPalette::WindowText, theme::argb(theme::kIdleText));
    p.setColor(QPalette::Text, theme::argb(theme::kIdleText));
    setPalette(p);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 0, 8, 8);
    root->setSpacing(4);
    root->addWidget(buildTitleBar());
    root->addWidget(buildToolbar());
    auto* body = new QHBoxLayout;
    body->setSpacing(8);
    body->addWidget(buildLeftPanel());
    body->addWidget(buildWorkspace(), 1);
    body->addWidget(buildRightPanel());
    root->addLayout(body, 1);

    // MenuContainer is a direct child of the window and is never put into a layout. Building it
    // after the body row makes it the later sibling, so it stacks above the panels and the
    // workspace when shown.
    buildMenu();

    // The four EdgeStrip children are created last, so they stack above every other child of the
    // window. Each one receives the window and a distinct number from 1 to 4.
    TopRect = new EdgeStrip(*this, 1, this);
    BottomRect = new EdgeStrip(*this, 2, this);
    LeftRect = new EdgeStrip(*this, 3, this);
    RightRect = new EdgeStrip(*this, 4, this);
}

// The title row holds the caption, a debug label, a stretch, and then the minimise, maximise and
// close buttons at the right end.
QWidget* TForm1::buildTitleBar() {
    ProgramBarRect = new TitleBar(*this, this);
    ProgramBarRect->setFixedHeight(32);
    auto* row = new QHBoxLayout(ProgramBarRect);
    row->setContentsMargins(10, 0, 0, 0);
    row->setSpacing(1);
    CaptionLabel = new QLabel(windowTitle().trimmed(), ProgramBarRect);
    CaptionLabel->setObjectName(QStringLiteral("CaptionLabel"));
    QFont font = CaptionLabel->font();
    font.setPixelSize(12);
    CaptionLabel->setFont(font);
    QPalette p = CaptionLabel->palette();
    p.setColor(QPalette::WindowText, theme::argb(theme::kMutedText));
    CaptionLabel->setPalette(p);
    // Mouse presses on the caption go through to ProgramBarRect underneath. Keeping its size while
    // hidden means hiding the caption does not shift the debug label or the buttons.
    CaptionLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy keep = CaptionLabel->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    CaptionLabel->setSizePolicy(keep);
    row->addWidget(CaptionLabel);
    DebugLabel = new QLabel(ProgramBarRect);
    DebugLabel->setObjectName(QStringLiteral("DebugLabel"));
    DebugLabel->setFont(font);
    DebugLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addSpacing(16);
    row->addWidget(DebugLabel);
    row->addStretch(1);

    // Each title button is 39 × 32 with a 16-pixel icon. It uses the same rest fill as the others
    // and its own hover fill with 6-pixel rounding, so the close button can use a different hover
    // colour from minimise and maximise.
    auto titleButton = [&](const QString& icon, const QString& name, unsigned hoverFill) {
        auto* button = new IconButton(icon, QSize(39, 32), 16, ProgramBarRect);
        button->setObjectName(name);
        button->setFills(theme::argb(theme::kTitleButtonRest), theme::argb(hoverFill), 6);
        button->setCursor(Qt::ArrowCursor);
        row->addWidget(button);
        return button;
    };
    MinSpeedButton =
        titleButton(QStringLiteral("win-min"), QStringLiteral("MinSpeedButton"), theme::kMaxMinHover);
    MaxSpeedButton =
        titleButton(QStringLiteral("win-max"), QStringLiteral("MaxSpeedButton"), theme::kMaxMinHover);
    CloseSpeedButton =
        titleButton(QStringLiteral("win-close"), QStringLiteral("CloseSpeedButton"), theme::kCloseHover);
    connect(MinSpeedButton, &QAbstractButton::clicked, this, &TForm1::MinButtonClick);
    connect(MaxSpeedButton, &QAbstractButton::clicked, this, &TForm1::MaxButtonClick);
    connect(CloseSpeedButton, &QAbstractButton::clicked, this, &TForm1::CloseButtonClick);

    // The progress strip sits inside the title bar but outside its layout, at a fixed place: x 70,
    // and y 3 with height 25, which ends 4 pixels above the 32-pixel bar's bottom. It starts
    // hidden and 0 wide, so it shows nothing until its width is set elsewhere.
    ProgressBarRect = new ProgressStrip(ProgramBarRect);
    ProgressBarRect->setObjectName(QStringLiteral("ProgressBarRect"));
    ProgressBarRect->setGeometry(70, 3, 0, 25);
    ProgressBarRect->hide();
    return ProgramBarRect;
}

// The toolbar is a 50-pixel-high rounded panel. Its buttons are added left to right in the order
// of the calls below, then a stretch, then the zoom label and the zoom buttons at the right end.
QWidget* TForm1::buildToolbar() {
    MainBarRect = new RoundedPanel(this, theme::argb(theme::kPanel), 12);
    MainBarRect->setObjectName(QStringLiteral("MainBarRect"));
    MainBarRect->setFixedHeight(50);
    auto* row = new QHBoxLayout(MainBarRect);
    row->setContentsMargins(8, 0, 12, 0);
    row->setSpacing(2);

    // A button made from its command's row: icon and hint; a click triggers the command.
    auto tool = [&](Command id, const QString& name) {
        auto* button =
            new IconButton(QString::fromLatin1(commandRow(id).icon), QSize(36, 36), 20, MainBarRect);
        button->setObjectName(name);
        // The hover fill is white at alpha 18 of 255, a faint overlay of about 7 % on the panel
        // colour.
        button->setFills(Qt::transparent, QColor(255, 255, 255, 18), 8);
        bindToAction(button, &QAbstractButton::clicked, action(id), HintStyle::Always);
        row->addWidget(button);
        return button;
    };
    auto gap = [&] {
        row->addSpacing(6);
        row->addWidget(separator(MainBarRect));
        row->addSpacing(6);
    };
    menuButton = tool(Command::MainMenu, QStringLiteral("bnMainMenu"));
    row->addSpacing(6);
    PVLogo = new LogoWidget(MainBarRect);
    PVLogo->setToolTip(QStringLiteral("Pictavo v") + QString::fromLatin1(kPictavoVersion));
    row->addWidget(PVLogo);
    connect(PVLogo, &LogoWidget::clicked, this, &TForm1::PVLogoClick);
    row->addSpacing(18);
    openButton = tool(Command::OpenImage, QStringLiteral("SpeedButton1"));
    saveButton = tool(Command::SaveImage, QStringLiteral("SpeedButton2"));
    copyButton = tool(Command::CopyImage, QStringLiteral("SpeedButton3"));
    pasteButton = tool(Command::PasteImage, QStringLiteral("SpeedButton4"));
    gap();
    undoButton = tool(Command::Undo, QStringLiteral("SpeedButton5"));
    redoButton = tool(Command::Redo, QStringLiteral("SpeedButton6"));
    gap();
    splitViewButton = tool(Command::SplitView, QStringLiteral("SpeedButton24"));
    // The split-view indicator is a child of the split-view button itself, placed at x (36 − 17) /
    // 2 = 9 and y 31. Being 3 pixels high, it ends at the button's 36-pixel bottom edge. It
    // ignores the mouse so clicks on it still reach the button, and it starts hidden.
    SplitRectangle = new QWidget(splitViewButton);
    SplitRectangle->setObjectName(QStringLiteral("SplitRectangle"));
    SplitRectangle->setGeometry((36 - 17) / 2, 31, 17, 3); // a small bar under the icon
    SplitRectangle->setStyleSheet(QStringLiteral("background: white; border-radius: 1px;"));
    SplitRectangle->setAttribute(Qt::WA_TransparentForMouseEvents);
    SplitRectangle->hide();
    printButton = tool(Command::Print, QStringLiteral("SpeedButton7"));
    gap();
    helpButton = tool(Command::Help, QStringLiteral("SpeedButton8"));
    coffeeButton = tool(Command::Coffee, QStringLiteral("SpeedButton9"));
    quitButton = tool(Command::Quit, QStringLiteral("SpeedButton23"));
    // Only the quit button overrides its icon colours, with the idle text colour at rest and its
    // own hover colour.
    quitButton->setColors(theme::argb(theme::kIdleText), theme::argb(theme::kQuitHover));
    row->addStretch(1);

    // The fixed 56-pixel width with right alignment keeps the zoom buttons from moving as the text
    // grows, for example from "100%" to "1600%".
    ZoomLabel = new QLabel(QStringLiteral("100%"), MainBarRect);
    ZoomLabel->setObjectName(QStringLiteral("ZoomLabel"));
    ZoomLabel->setFixedWidth(56);
    ZoomLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont zoomFont = ZoomLabel->font();
    zoomFont.setWeight(QFont::DemiBold);
    ZoomLabel->setFont(zoomFont);
    row->addWidget(ZoomLabel);
    row->addSpacing(8);
    zoomOutButton = tool(Command::ZoomOut, QStringLiteral("SpeedButton10"));
    // "100%" acts on the press, not the click: left, 100 %; right, fit to the window.
    zoom100Button = new IconButton(QString::fromLatin1(commandRow(Command::ZoomTo100).icon), QSize(36, 36),
                                   20, MainBarRect);
    zoom100Button->setObjectName(QStringLiteral("SpeedButton11"));
    zoom100Button->setFills(Qt::transparent, QColor(255, 255, 255, 18), 8);
    // ZoomTo100 is bound to pressed, so it fires on the press. A right press is a separate
    // IconButton signal wired straight to BestFit's trigger, without going through bindToAction.
    bindToAction(zoom100Button, &QAbstractButton::pressed, action(Command::ZoomTo100), HintStyle::Always);
    connect(zoom100Button, &IconButton::rightPressed, action(Command::BestFit), &QAction::trigger);
    row->addWidget(zoom100Button);
    zoomInButton = tool(Command::ZoomIn, QStringLiteral("SpeedButton12"));

    // Held, the zoom buttons repeat their step every 50 ms.
    connect(zoomInButton, &QAbstractButton::pressed, this, [this] { ZoomInTimer->start(); });
    // Release must stop the timer, or the step would keep repeating. QTimer::start does not fire
    // at once, so a click shorter than the interval steps only through the action that tool()
    // bound to clicked. On a longer hold, the release that ends it still emits clicked and adds
    // one more step.
    connect(zoomInButton, &QAbstractButton::released, this, [this] { ZoomInTimer->stop(); });
    connect(zoomOutButton, &QAbstractButton::pressed, this, [this] { ZoomOutTimer->start(); });
    connect(zoomOutButton, &QAbstractButton::released, this, [this] { ZoomOutTimer->stop(); });
    return MainBarRect;
}

// The tools column scrolls only vertically, inside a fixed 237-pixel width. Because the widget is
// resizable, the panel is stretched to the scroll area's width.
QWidget* TForm1::buildLeftPanel() {
    ToolsScrollBox = new QScrollArea(this);
    ToolsScrollBox->setObjectName(QStringLiteral("ToolsScrollBox"));
    ToolsScrollBox->setFixedWidth(237);
    ToolsScrollBox->setWidgetResizable(true);
    ToolsScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ToolsScrollBox->setFocusPolicy(Qt::NoFocus);

    auto* panel = new RoundedPanel(ToolsScrollBox);
    panel->setObjectName(QStringLiteral("ToolsPanel"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 16, 16, 15);
    column->setSpacing(6);
    column->addWidget(heading(QStringLiteral("TOOLS"), panel));
    column->addSpacing(4);

    // Each tool row takes its icon and text from the command table and triggers the command's
    // action.
    auto row = [&](Command id, const QString& name) {
        const CommandRow& command = commandRow(id);
        auto* tool = new ToolRow(QString::fromLatin1(command.icon), QString::fromUtf8(command.text), panel);
        tool->setObjectName(name);
        bindToAction(tool, &ToolRow::clicked, action(id), HintStyle::WhenDifferent);
        column->addWidget(tool);
        return tool;
    };
    CropRow = row(Command::Crop, QStringLiteral("CropRect"));
    ResizeRow = row(Command::Resize, QStringLiteral("ResizeRect"));
    RotateLeftRow = row(Command::RotateLeft, QStringLiteral("RotateLeftRect"));
    RotateRightRow = row(Command::RotateRight, QStringLiteral("RotateRightRect"));
    TextRow = row(Command::AddText, QStringLiteral("AddTextRect"));
    TextureRow = row(Command::AddTexture, QStringLiteral("AddTextureRect"));
    FrameRow = row(Command::AddFrame, QStringLiteral("AddFrameRect"));

    column->addSpacing(14);
    column->addWidget(heading(QStringLiteral("ARTISTIC FILTERS"), panel));
    column->addSpacing(2);

    auto* effects = new QWidget(panel);
    effects->setObjectName(QStringLiteral("EffectsLayout"));
    auto* lists = new QVBoxLayout(effects);
    lists->setContentsMargins(0, 0, 0, 0);
    lists->setSpacing(4);
    // Four parallel arrays feed the loop below: icons, captions and item lists. Each must have 4
    // entries, because the loop bound is the literal 4. The item lists hold 3, 3, 6 and 2 effects.
    const QString icons[] = {QStringLiteral("sketch"), QStringLiteral("ink"), QStringLiteral("painting"),
                             QStringLiteral("photolab")};
    const QString captions[] = {QStringLiteral("Sketch & Drawing"), QStringLiteral("Pen & Ink"),
                                QStringLiteral("Painting"), QStringLiteral("Photo lab")};
    const QStringList items[] = {
        {QStringLiteral("‣ Pencil Sketch 1"), QStringLiteral("‣ Pencil Sketch 2"),
         QStringLiteral("‣ Pencil Sketch 3")},
        {QStringLiteral("‣ Black & white"), QStringLiteral("‣ Stippling"), QStringLiteral("‣ Felt-tip pen")},
        {QStringLiteral("‣ Watercolor"), QStringLiteral("‣ Oil pastel"),
         QStringLiteral("‣ Watercolor splashes"), QStringLiteral("‣ Impasto brushstrokes"),
         QStringLiteral("‣ Smooth painting"), QStringLiteral("‣ Stochastic painting")},
        {QStringLiteral("‣ Dream glow"), QStringLiteral("‣ Adjustments")}};
    for (int k = 0; k < 4; ++k) {
        auto* expander = new EffectExpander(icons[k], captions[k], items[k], effects);
        expander->setObjectName(QStringLiteral("Expander%1").arg(k + 1));
        expander->list()->setObjectName(QStringLiteral("ListBox%1").arg(k + 1));
        // The side icons are named SpeedButton19 to SpeedButton22.
        expander->sideIcon()->setObjectName(QStringLiteral("SpeedButton%1").arg(19 + k));
        Expanders[k] = expander;
        ListBoxes[k] = expander->list();
        lists->addWidget(expander);
        // The handlers get 1-based expander numbers. The first expander calls ExpanderClick(1).
        connect(expander, &EffectExpander::headerClicked, this, [this, k] { ExpanderClick(k + 1); });
        connect(expander->list(), &QListWidget::itemClicked, this,
                [this, k](QListWidgetItem* item) { ListBoxItemClick(k + 1, ListBoxes[k]->row(item)); });
    }
    column->addWidget(effects);
    column->addSpacing(20);
    column->addStretch(1);

    // The 203-pixel width fits inside the 237-pixel column less its two 16-pixel side margins,
    // which leaves 205.
    auto panelButton = [&](Command id, const QString& name) {
        const CommandRow& command = commandRow(id);
        QPushButton* button = textButton(QString::fromUtf8(command.text), "panel", name, panel);
        button->setFixedWidth(203);
        buttonIcon(button, QString::fromLatin1(command.icon));
        bindToAction(button, &QPushButton::clicked, action(id), HintStyle::WhenDifferent);
        column->addWidget(button);
        return button;
    };
    ManualBrushButton = panelButton(Command::ManualBrush, QStringLiteral("ManualBrushButton"));
    column->addSpacing(4); // with the column's spacing: 10 pixels above "Default Image"
    DefaultImageButton = panelButton(Command::DefaultImage, QStringLiteral("DefaultImageButton"));

    // The hidden check box drives CheckBox1Change. LoadLargeImage and LoadLargeImageFromTImage
    // uncheck it for each new picture, which emits toggled only if it was checked.
    showOriginalCheckBox = new QCheckBox(QStringLiteral("Show original image"), panel);
    showOriginalCheckBox->setObjectName(QStringLiteral("CheckBox1"));
    showOriginalCheckBox->hide();
    connect(showOriginalCheckBox, &QCheckBox::toggled, this, &TForm1::CheckBox1Change);

    // The panel is handed to the scroll area only once all its rows have been added.
    ToolsScrollBox->setWidget(panel);
    return ToolsScrollBox;
}

// The workspace has a 200 × 200 minimum. The splitter handle and both floating panels below are
// its children, drawn over the picture.
QWidget* TForm1::buildWorkspace() {
    workspaceView = new WorkspaceView(*this, this);
    workspaceView->setObjectName(QStringLiteral("PresentedScrollBox1"));
    workspaceView->setMinimumSize(200, 200);

    // The splitter starts hidden. showNewPictureAtFullSize hides it again for each new picture,
    // and pasteImage keeps it only while split view is on.
    Splitter = new SplitterHandle(*this, workspaceView);
    Splitter->hide();

    // The drop zone, shown until the first picture arrives.
    DropZoneRect = new RoundedPanel(workspaceView, QColor(0x16, 0x1F, 0x2E), 20);
    DropZoneRect->setObjectName(QStringLiteral("DropZoneRect"));
    DropZoneRect->setBorder(theme::argb(theme::kDropIdle), 2, true);
    DropZoneRect->setFixedSize(350, 250);
    // The drop zone's events pass first through the window's eventFilter. Every loading path in
    // the document hides the zone once a picture arrives.
    DropZoneRect->installEventFilter(this);
    auto* drop = new QVBoxLayout(DropZoneRect);
    drop->setContentsMargins(20, 30, 20, 30);
    drop->setSpacing(6);
    dropZoneIcon = new IconButton(QStringLiteral("drop"), QSize(56, 56), 52, DropZoneRect);
    dropZoneIcon->setObjectName(QStringLiteral("SkSvg23"));
    // The icon is forced to the same idle colour as the zone's 2-pixel border, so the two read as
    // one outline.
    dropZoneIcon->setForcedColor(theme::argb(theme::kDropIdle));
    dropZoneIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    drop->addWidget(dropZoneIcon, 0, Qt::AlignHCenter);
    drop->addSpacing(8);
    auto* label1 = new QLabel(QStringLiteral("No image loaded"), DropZoneRect);
    label1->setObjectName(QStringLiteral("Label1"));
    // This semi-bold 17-pixel font and the white palette are reused for the donation panel's
    // title.
    QFont big = label1->font();
    big.setPixelSize(17);
    big.setWeight(QFont::DemiBold);
    label1->setFont(big);
    QPalette white = label1->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    label1->setPalette(white);
    drop->addWidget(label1, 0, Qt::AlignHCenter);
    auto* label2 = new QLabel(QStringLiteral("Drop image here or"), DropZoneRect);
    label2->setObjectName(QStringLiteral("Label2"));
    drop->addWidget(label2, 0, Qt::AlignHCenter);
    browseFilesLink = new HoverLabel(QStringLiteral("Browse files"), DropZoneRect);
    browseFilesLink->setObjectName(QStringLiteral("Label12"));
    browseFilesLink->setColors(QColor(0x60, 0xA5, 0xFA), QColor(0x93, 0xC5, 0xFD));
    browseFilesLink->setCursor(Qt::PointingHandCursor);
    QFont link = browseFilesLink->font();
    link.setWeight(QFont::DemiBold);
    browseFilesLink->setFont(link);
    drop->addWidget(browseFilesLink, 0, Qt::AlignHCenter);
    // The "Browse files" link triggers the BrowseFiles action and shows no hint.
    bindToAction(browseFilesLink, &HoverLabel::clicked, action(Command::BrowseFiles), HintStyle::Never);

    // The donation panel.
    CoffeeRectangle = new RoundedPanel(workspaceView, theme::argb(theme::kPanel), 15);
    CoffeeRectangle->setObjectName(QStringLiteral("CoffeeRectangle"));
    CoffeeRectangle->setBorder(theme::argb(theme::kMenuBorder), 2);
    CoffeeRectangle->setFixedSize(363, 270);
    // A widget holds only one graphics effect, so this drop shadow is the panel's only one.
    auto* shadow = new QGraphicsDropShadowEffect(CoffeeRectangle);
    shadow->setBlurRadius(30);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 160));
    CoffeeRectangle->setGraphicsEffect(shadow);
    auto* coffee = new QVBoxLayout(CoffeeRectangle);
    coffee->setContentsMargins(26, 22, 26, 22);
    coffee->setSpacing(10);
    auto* titleRow = new QHBoxLayout;
    auto* cup = new IconButton(QStringLiteral("coffee"), QSize(28, 28), 26, CoffeeRectangle);
    cup->setForcedColor(QColor(0xF5, 0x9E, 0x0B));
    cup->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleRow->addWidget(cup);
    auto* title = new QLabel(QStringLiteral("Enjoying Pictavo?"), CoffeeRectangle);
    title->setFont(big);
    title->setPalette(white);
    titleRow->addWidget(title, 1);
    coffee->addLayout(titleRow);
    coffeeText = new QLabel(
        QStringLiteral("Pictavo is made in my spare hours, and it stays free. If it turned one of your "
                       "photos into something you like, a cup of coffee keeps the next version "
                       "brewing. Thank you for painting with it!\n\n— Mara, author of Pictavo"),
        CoffeeRectangle);
    coffeeText->setObjectName(QStringLiteral("Text1"));
    coffeeText->setWordWrap(true);
    // The word-wrapped text has stretch 1, so it absorbs the panel's fixed 270-pixel height
    // between the title row and the buttons.
    coffee->addWidget(coffeeText, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    // The leading spaces in the caption and the widget's own padding-left of 14 make room for the
    // cup icon. The widget's own style sheet takes precedence over the window's "accent" rule for
    // these two properties.
    BuyCoffeeButton = textButton(QStringLiteral("         Buy me a coffee"), "accent",
                                 QStringLiteral("BuyCoffeeButton"), CoffeeRectangle);
    BuyCoffeeButton->setStyleSheet(QStringLiteral("text-align: left; padding-left: 14px;"));
    auto* buyIcon = buttonIcon(BuyCoffeeButton, QStringLiteral("coffee"), 16);
    buyIcon->setForcedColor(Qt::white);
    // This moves the icon from buttonIcon's default y of 8 to 10, because (40 − 20) / 2 = 10
    // centres a 20-pixel icon in the accent role's 40-pixel minimum height.
    buyIcon->move(16, 10);
    CancelCoffeeButton =
        textButton(QStringLiteral("Cancel"), "quiet", QStringLiteral("CancelCoffeeButton"), CoffeeRectangle);
    buttons->addWidget(BuyCoffeeButton, 1);
    buttons->addWidget(CancelCoffeeButton);
    coffee->addLayout(buttons);
    CoffeeRectangle->hide();
    connect(BuyCoffeeButton, &QPushButton::clicked, this, &TForm1::BuyCoffeeButtonClick);
    connect(CancelCoffeeButton, &QPushButton::clicked, this, &TForm1::CancelCoffeeButtonClick);
    return workspaceView;
}

// The panel is 244 pixels wide with 22-pixel side margins, which leaves 244 − 2 × 22 = 200 pixels
// for the centred preview pane.
QWidget* TForm1::buildRightPanel() {
    ParamsRect = new RoundedPanel(this);
    ParamsRect->setObjectName(QStringLiteral("ParamsRect"));
    ParamsRect->setFixedWidth(244);
    auto* column = new QVBoxLayout(ParamsRect);
    column->setContentsMargins(22, 16, 22, 18);
    column->setSpacing(4);

    column->addWidget(heading(QStringLiteral("PREVIEW"), ParamsRect));
    column->addSpacing(6);
    previewPane = new PreviewPane(ParamsRect);
    previewPane->setObjectName(QStringLiteral("Image1"));
    column->addWidget(previewPane, 0, Qt::AlignHCenter);
    // These fields point at the preview pane's own child widgets; the pane keeps ownership. They
    // let the window wire and reach them directly.
    PreviewZoomRect = previewPane->PreviewZoomRect;
    previewZoomOutIcon = previewPane->previewZoomOutIcon;
    previewZoomInIcon = previewPane->previewZoomInIcon;
    previewZoomLabel = previewPane->previewZoomLabel;
    connect(previewPane, &PreviewPane::mousePressed, this, &TForm1::Image1MouseDown);
    connect(previewPane, &PreviewPane::mouseMoved, this, &TForm1::Image1MouseMove);
    // A release is forwarded without arguments, so Image1MouseUp takes none.
    connect(previewPane, &PreviewPane::mouseReleased, this, [this] { Image1MouseUp(); });
    connect(previewPane, &PreviewPane::wheelTurned, this, &TForm1::Image1MouseWheel);
    connect(previewPane, &PreviewPane::zoomBoxClicked, this, &TForm1::PreviewZoomRectClick);
    connect(previewZoomInIcon, &QAbstractButton::clicked, this, &TForm1::zoominskvgClick);
    connect(previewZoomOutIcon, &QAbstractButton::clicked, this, &TForm1::zoomoutskvgClick);
    connect(previewZoomLabel, &HoverLabel::clicked, this, &TForm1::Label22Click);
    UpdatePreviewButton = textButton(QStringLiteral("Update preview"), "small",
                                     QStringLiteral("UpdatePreviewButton"), ParamsRect);
    UpdatePreviewButton->hide();
    connect(UpdatePreviewButton, &QPushButton::clicked, this, &TForm1::UpdatePreviewButtonClick);
    column->addSpacing(16);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(2);
    ParamsLabel = new HoverLabel(QStringLiteral("PARAMETERS"), ParamsRect);
    ParamsLabel->setObjectName(QStringLiteral("ParamsLabel"));
    ParamsLabel->setToolTip(QStringLiteral("Double-click to reset all parameters"));
    // ParamsLabel uses heading's font to match the other titles. Its colours come from HoverLabel,
    // so hovering can change them.
    ParamsLabel->setFont(heading(QString(), ParamsRect)->font());
    ParamsLabel->setColors(theme::argb(theme::kMutedText), theme::argb(theme::kHoverText));
    ParamsLabel->setMouseTracking(true);
    ParamsLabel->setFixedHeight(26);
    titleRow->addWidget(ParamsLabel);
    titleRow->addStretch(1);
    loadParamsIcon = new IconButton(QStringLiteral("params-load"), QSize(26, 26), 17, ParamsRect);
    loadParamsIcon->setObjectName(QStringLiteral("SkSvg44"));
    loadParamsIcon->setToolTip(QStringLiteral("Load parameter file"));
    saveParamsIcon = new IconButton(QStringLiteral("params-save"), QSize(26, 26), 17, ParamsRect);
    saveParamsIcon->setObjectName(QStringLiteral("SkSvg45"));
    saveParamsIcon->setToolTip(QStringLiteral("Save parameter file"));
    titleRow->addWidget(loadParamsIcon);
    titleRow->addWidget(saveParamsIcon);
    column->addLayout(titleRow);
    // Keep the row's height while the icons are hidden.
    for (IconButton* icon : {loadParamsIcon, saveParamsIcon}) {
        QSizePolicy policy = icon->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        icon->setSizePolicy(policy);
        icon->hide();
    }
    // Each opacity effect is owned by its icon once set as the icon's graphics effect. The window
    // keeps the pointers in members.
    loadIconOpacity_ = new QGraphicsOpacityEffect(loadParamsIcon);
    saveIconOpacity_ = new QGraphicsOpacityEffect(saveParamsIcon);
    loadParamsIcon->setGraphicsEffect(loadIconOpacity_);
    saveParamsIcon->setGraphicsEffect(saveIconOpacity_);
    // Each fade group waits 3000 ms and then takes opacity from 1 to 0 over another 3000 ms. When
    // it finishes it hides the icon, 6 seconds after the group starts. The effect is left at
    // opacity 0, and the icon's retained size keeps the title row's height steady.
    auto fade = [this](QGraphicsOpacityEffect* effect, IconButton* icon) {
        auto* group = new QSequentialAnimationGroup(this);
        group->addPause(3000);
        auto* animation = new QPropertyAnimation(effect, "opacity", group);
        animation->setDuration(3000);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        group->addAnimation(animation);
        connect(group, &QAbstractAnimation::finished, icon, &QWidget::hide);
        return group;
    };
    FloatAnimation1 = fade(loadIconOpacity_, loadParamsIcon);
    FloatAnimation2 = fade(saveIconOpacity_, saveParamsIcon);
    connect(ParamsLabel, &HoverLabel::doubleClicked, this, &TForm1::ParamsLabelDblClick);
    // Only entering the label acts on hover. Leaving it starts nothing, so the fade alone takes
    // the icons away.
    connect(ParamsLabel, &HoverLabel::hoverChanged, this, [this](bool on) {
        if (on) ShowParameterFileIcons();
    });
    connect(loadParamsIcon, &QAbstractButton::clicked, this, &TForm1::SkSvg44Click);
    connect(saveParamsIcon, &QAbstractButton::clicked, this, &TForm1::SkSvg45Click);
    column->addSpacing(4);

    QFont valueFont = ParamsRect->font();
    valueFont.setWeight(QFont::DemiBold);
    // Five parameter rows, indexed 0 to 4 in ParamLabels, ValueLabels and TrackBars. Each row is a
    // name label with an empty text, a white right-aligned value that starts at "0", and a slider
    // below. Handlers get 1-based numbers: moving the third slider calls TrackBarTracking(3).
    for (int k = 0; k < 5; ++k) {
        auto* labels = new QHBoxLayout;
        ParamLabels[k] = new QLabel(ParamsRect);
        ParamLabels[k]->setObjectName(QStringLiteral("Param%1Label").arg(k + 1));
        ValueLabels[k] = new QLabel(QStringLiteral("0"), ParamsRect);
        ValueLabels[k]->setObjectName(QStringLiteral("P%1labelpc").arg(k + 1));
        ValueLabels[k]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        ValueLabels[k]->setFont(valueFont);
        QPalette p = ValueLabels[k]->palette();
        p.setColor(QPalette::WindowText, Qt::white);
        ValueLabels[k]->setPalette(p);
        labels->addWidget(ParamLabels[k], 1);
        labels->addWidget(ValueLabels[k]);
        column->addLayout(labels);
        TrackBars[k] = new TrackBar(ParamsRect);
        TrackBars[k]->setObjectName(QStringLiteral("TrackBar%1").arg(k + 1));
        column->addWidget(TrackBars[k]);
        column->addSpacing(6);
        connect(TrackBars[k], &TrackBar::tracking, this, [this, k] { TrackBarTracking(k + 1); });
    }

    auto* eraseRow = new QHBoxLayout;
    eraseBackgroundLabel = new HoverLabel(QStringLiteral("Erase background"), ParamsRect);
    eraseBackgroundLabel->setObjectName(QStringLiteral("Label23"));
    EraseBdSwitch = new ToggleSwitch(ParamsRect);
    EraseBdSwitch->setObjectName(QStringLiteral("EraseBdSwitch"));
    eraseRow->addWidget(eraseBackgroundLabel, 1);
    eraseRow->addWidget(EraseBdSwitch);
    column->addLayout(eraseRow);
    connect(EraseBdSwitch, &ToggleSwitch::clicked, this, &TForm1::EraseBdSwitchClick);
    // A click on the label bypasses the switch's own disabled state. The label therefore calls the
    // same handler as the switch, and only while the switch is enabled.
    connect(eraseBackgroundLabel, &HoverLabel::clicked, this, [this] {
        if (EraseBdSwitch->isEnabled()) EraseBdSwitchClick();
    });

    LoadBrushesWindow = new QWidget(ParamsRect);
    LoadBrushesWindow->setObjectName(QStringLiteral("LoadBrushesWindow"));
    // One button a row: side by side the panel is too narrow for "Load custom brushes".
    auto* brushes = new QVBoxLayout(LoadBrushesWindow);
    brushes->setContentsMargins(0, 10, 0, 0);
    brushes->setSpacing(6);
    TestBrushButton = textButton(QStringLiteral("Load custom brushes"), "small",
                                 QStringLiteral("TestBrushButton"), LoadBrushesWindow);
    ResetBrushesButton = textButton(QStringLiteral("Reset brushes"), "small",
                                    QStringLiteral("ResetBrushesButton"), LoadBrushesWindow);
    // Both brush buttons use an 11-pixel font. The row of brush buttons starts hidden.
    QFont small = TestBrushButton->font();
    small.setPixelSize(11);
    TestBrushButton->setFont(small);
    ResetBrushesButton->setFont(small);
    brushes->addWidget(TestBrushButton);
    brushes->addWidget(ResetBrushesButton);
    column->addWidget(LoadBrushesWindow);
    LoadBrushesWindow->hide();
    connect(TestBrushButton, &QPushButton::clicked, this, &TForm1::TestBrushButtonClick);
    connect(ResetBrushesButton, &QPushButton::clicked, this, &TForm1::ResetBrushesButtonClick);

    // The stretch pushes the Apply button, and the hidden memory button under it, to the bottom of
    // the panel. The Apply button triggers the ApplyEffect action and shows no hint.
    column->addStretch(1);
    applyEffectButton =
        textButton(QStringLiteral("Apply effect"), "accent", QStringLiteral("Button1"), ParamsRect);
    addPressEffect(applyEffectButton);
    column->addWidget(applyEffectButton);
    bindToAction(applyEffectButton, &QPushButton::clicked, action(Command::ApplyEffect), HintStyle::Never);
    memoryUsageButton =
        textButton(QStringLiteral("Memory usage"), "small", QStringLiteral("Button2"), ParamsRect);
    memoryUsageButton->hide();
    connect(memoryUsageButton, &QPushButton::clicked, this, &TForm1::Button2Click);
    return ParamsRect;
}

// The menu is a floating 353 × 600 panel outside any layout. It starts hidden, and its events pass
// through the window's eventFilter. Its entries come from commandTable, grouped under FILE, EDIT
// and HELP in that order. Within a section they follow the table's order, and a command whose menu
// is none of these three gets no entry.
void TForm1::buildMenu() {
    MenuContainer = new RoundedPanel(this, theme::argb(theme::kFrameSolid), 15);
    MenuContainer->setObjectName(QStringLiteral("MenuContainer"));
    MenuContainer->setBorder(theme::argb(theme::kMenuBorder), 2);
    MenuContainer->setFixedSize(353, 600);
    MenuContainer->installEventFilter(this);
    auto* shadow = new QGraphicsDropShadowEffect(MenuContainer);
    shadow->setBlurRadius(28);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 150));
    MenuContainer->setGraphicsEffect(shadow);
    auto* column = new QVBoxLayout(MenuContainer);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(0);

    auto section = [&](const QString& title) {
        column->addSpacing(6);
        auto* label = heading(title, MenuContainer);
        label->setFixedHeight(28);
        column->addWidget(label);
    };
    // An entry and its shortcut text, both views of the command's action; a click closes the menu.
    auto entry = [&](const CommandRow& command) {
        QAction* commandAction = action(command.id);
        const QString name = QString::fromLatin1(command.menuEntryName);
        auto* row = new QHBoxLayout;
        auto* label = new HoverLabel(QString::fromUtf8(command.text), MenuContainer);
        label->setObjectName(name);
        label->setFixedHeight(34);
        label->setCursor(Qt::PointingHandCursor);
        auto* key = new HoverLabel(QString::fromLatin1(command.shortcutText), MenuContainer);
        key->setObjectName(name + QStringLiteral("Shortcut"));
        key->setColors(theme::argb(theme::kMutedText), theme::argb(theme::kHoverText));
        key->setCursor(Qt::PointingHandCursor);
        QFont keyFont = key->font();
        keyFont.setPixelSize(11);
        key->setFont(keyFont);
        row->addWidget(label, 1);
        row->addWidget(key);
        column->addLayout(row);
        // Both the entry's text and its shortcut text trigger the command. On each of them, the
        // menu hide is connected before the action binding.
        for (HoverLabel* part : {label, key}) {
            connect(part, &HoverLabel::clicked, MenuContainer, &QWidget::hide);
            bindToAction(part, &HoverLabel::clicked, commandAction, HintStyle::Never);
        }
    };
    const std::pair<MenuSection, QString> sections[] = {{MenuSection::File, QStringLiteral("FILE")},
                                                        {MenuSection::Edit, QStringLiteral("EDIT")},
                                                        {MenuSection::Help, QStringLiteral("HELP")}};
    for (const auto& [menuSection, title] : sections) {
        section(title);
        for (const CommandRow& command : commandTable())
            if (command.menu == menuSection) entry(command);
    }
    column->addStretch(1);
    MenuContainer->hide();
}

// The About box is a non-modal dialog, built once and kept in AboutBox. It starts hidden, and its
// Close button only hides it, so the same dialog is reused each time it is shown.
void TForm1::buildAboutBox() {
    auto* box = new QDialog(this, Qt::Dialog);
    box->setObjectName(QStringLiteral("AboutBox"));
    box->setWindowTitle(QStringLiteral("About Pictavo"));
    box->setModal(false);
    box->resize(520, 560);
    box->setStyleSheet(QStringLiteral("QDialog { background: #111827; } QLabel { color: #D5D5D5; }"
                                      "QTextBrowser { background: #1F2937; color: #D5D5D5; border: none;"
                                      " border-radius: 10px; padding: 10px; }"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(26, 24, 26, 20);
    column->setSpacing(12);
    auto* logo = new QLabel(box);
    // The logo is rendered at 220 wide with the window's device pixel ratio, so it stays sharp on
    // a high-density display.
    logo->setPixmap(QPixmap::fromImage(renderWideLogo(220, devicePixelRatioF())));
    column->addWidget(logo, 0, Qt::AlignHCenter);
    auto* version = new QLabel(
        QStringLiteral("Version %1 — turns your photos into artworks.").arg(QString::fromLatin1(kVersion)),
        box);
    column->addWidget(version, 0, Qt::AlignHCenter);
    auto* credits = new QTextBrowser(box);
    credits->setObjectName(QStringLiteral("AboutCredits"));
    // With external links off, a clicked link is not passed to the desktop's browser.
    credits->setOpenExternalLinks(false);
    QFile attribution(QStringLiteral(":/app/ATTRIBUTION.md"));
    // The credits come from a Qt resource as Markdown. If the resource cannot be opened, the
    // browser is left empty and the dialog still builds.
    if (attribution.open(QIODevice::ReadOnly)) credits->setMarkdown(QString::fromUtf8(attribution.readAll()));
    column->addWidget(credits, 1);
    auto* buttons = new QHBoxLayout;
    auto* web =
        textButton(QStringLiteral("Visit the web page"), "quiet", QStringLiteral("AboutWebButton"), box);
    auto* close = textButton(QStringLiteral("Close"), "accent", QStringLiteral("AboutCloseButton"), box);
    close->setFixedWidth(110);
    buttons->addWidget(web);
    buttons->addStretch(1);
    buttons->addWidget(close);
    column->addLayout(buttons);
    // The web button opens kAboutUrl through the window's services_ object.
    connect(web, &QPushButton::clicked, this, [this] { services_.openUrl(kAboutUrl); });
    connect(close, &QPushButton::clicked, box, &QDialog::hide);
    AboutBox = box;
}

} // namespace pictavo
