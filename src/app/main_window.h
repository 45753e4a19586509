// The main window `TForm1`: a frameless window with its own title bar, a toolbar, the left panel of
// tools and effect lists, the workspace in the middle and the parameter panel on the right.
//
// The class is split by concern over several sources:
//   main_window.cpp            start-up, shutdown, Escape and Enter, menu, links, donation panel,
//                              housekeeping
//   main_window_commands.cpp   the command table: actions, guards, keys, updateActions()
//   main_window_layout.cpp     building the controls
//   main_window_documents.cpp  opening, dropping, pasting, copying, saving; undo and redo
//   main_window_catalogue.cpp  effect lists, parameter panel, parameter files
//   main_window_preview.cpp    the preview pane: raw view, dragging, zooming, its two timers
//   main_window_apply.cpp      "Apply effect" and the progress bar
//   main_window_view.cpp       the workspace view: transform, zoom, pan, split view, swap
//   main_window_chrome.cpp     title bar, moving, maximising, edge resizing, monitors, progress bar
//   main_window_tools.cpp      crop, rotate, resize, the panel overlay and the full-screen viewer
//   main_window_combine.cpp    combining the result with a second picture
//   main_window_gallery.cpp    the gallery strip: feeding it, double-click, drops, adding files
//   main_window_print.cpp      the print window
//
// Controls are members named for what they are; their object names are the names the rest of the
// documentation uses (the undo button `undoButton` is "SpeedButton5"). Handlers of those names stay
// as one-liners (SpeedButton5Click() runs the undo command), so both vocabularies lead to the same
// code. The controls are public: tests and the tool panels of later work reach them directly.
#pragma once

#include "app/commands.h"
#include "app/workspace_render.h"
#include "core/version.h"
#include "effects/effects.h"
#include "io/parameters.h"

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class QAction;
class QCheckBox;
class QGraphicsOpacityEffect;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QSequentialAnimationGroup;
class QTimer;

namespace pictavo {

class EdgeStrip;
class EffectExpander;
class EffectRunner;
class GuiHost;
class HoverLabel;
class IconButton;
class LogoWidget;
class PreviewPane;
class RememberedSettings;
class ReplayRecorder;
class RecoveryWriter;
class ProgressStrip;
class Repository;
class RoundedPanel;
class SplitterHandle;
class TImageHistory;
struct StateRecord;
class TitleBar;
class ToggleSwitch;
class ToolRow;
class TrackBar;
class WorkspaceView;
class CropTool;
class OverlayContainer;
class TFrame2;
class TFrame4;
class GalleryStrip;
class TFullScreenForm;
class PrintWindow;
class TTextWindow;
struct TextStyle;
class TFrameManualBrush;

// What the window asks of the desktop. Members left empty get the desktop's own implementation
// (modal message boxes, file dialogs, the browser); tests put recorders in their place.
struct WindowServices {
    std::function<void(const QString& text)> showMessage;
    // Empty string (list): cancelled.
    std::function<QString(const QString& title, const QString& filter)> openFileName;
    std::function<QStringList(const QString& title, const QString& filter)> openFileNames;
    std::function<QString(const QString& title, const QString& filter, const QString& defaultSuffix)>
        saveFileName;
    std::function<void(const QUrl& url)> openUrl;
    // Ends the program at once (no question about unsaved work).
    std::function<void()> quit;
    // A yes-or-no question; true for yes.
    std::function<bool(const QString& question)> ask;
    // Whether the desktop's panel hides itself automatically. Linux desktops keep an auto-hiding
    // panel out of the work area and show it over windows, so the default answers false.
    std::function<bool()> taskbarAutoHides;
};

// Entry points of the tools (crop, resize, text, textures, frames, manual brush, printing, viewer).
// Each tool registers its own and then calls TForm1::updateActions(); until then the command that
// starts it stays disabled, and its row, key and menu entry say that it is coming.
struct ToolHooks {
    std::function<void()> Crop, Resize, RotateLeft, RotateRight, AddText, AddTexture, AddFrame, ManualBrush,
        Print, FullScreen;
    // The crop frame `Selection1`: Enter applies it, Escape cancels it while it is visible.
    std::function<bool()> CropFrameVisible;
    std::function<void()> ApplyCrop, CancelCrop;
    // The text tool: active with its window visible, Enter commits and Escape deactivates it.
    std::function<bool()> TextToolActive;
    std::function<void()> CommitText, DeactivateText;
    // The manual-brush panel: Escape closes it unless it is applying.
    std::function<bool()> ManualBrushPanelOpen, ManualBrushApplying;
    std::function<void()> CloseManualBrush;
    // A tool's own background run (the brushstroke frame): Escape stops it.
    std::function<void()> StopBackgroundTool;
};

struct TForm1Options {
    Repository* repository = nullptr; // the built-in pictures (TForm3); the window does not own it
    QStringList arguments;            // command-line arguments after the program's name
    std::span<const EffectEntry> effects = builtInEffects();
    WindowServices services;
    QWidget* splash = nullptr; // the splash window, shown again from the toolbar logo
    // Where the window keeps what it remembers between launches: empty for the user's settings,
    // else an INI file (tests).
    QString settingsFile;
    // Where the document is kept for recovery after a crash (see history/recovery.h); empty: not kept.
    QString recoveryFile;
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // FormCreate.
    explicit TForm1(TForm1Options options, QWidget* parent = nullptr);
    // FormDestroy.
    ~TForm1() override;

    static constexpr const char* kVersion = kPictavoVersion;
    static const QUrl kHelpUrl, kAboutUrl, kDonationUrl;

    EffectRunner& runner() { return *runner_; }
    bool IsEffectRunning() const;
    Repository* repository() const { return repository_; }
    WindowServices& services() { return services_; }
    // What the window remembers between launches (main_window_settings.cpp).
    RememberedSettings& rememberedSettings() { return *settings_; }
    // The entry of a dialog filter ("A (*.x);;B (*.y *.z)") that lists "*.suffix"; empty if none.
    static QString filterForSuffix(const QString& filter, const QString& suffix);
    ToolHooks tools;
    // True once the initialisation timer has filled the catalogue.
    bool isInitialized() const { return initialized_; }

    // ---- Recovery (main_window_recovery.cpp) -----------------------------------------------
    // The clean exit: the recovery file goes, so the next start asks nothing.
    void discardRecovery();
    // Waits until the recovery file holds the state shown (tests, shutdown).
    void flushRecovery();

    // ---- Document -----------------------------------------------------------------------
    QImage FSkSourceImage; // the source picture
    QImage FSkImage;       // the displayed result
    std::unique_ptr<TImageHistory> FHistory;

    // ---- Commands ---------------------------------------------------------------------------
    // The table every action, toolbar button, menu entry, tool row and shortcut is made from.
    static const std::vector<CommandRow>& commandTable();
    static const CommandRow& commandRow(Command id);
    QAction* action(Command id) const;
    // Runs the command when its guard allows it; true when its handler ran.
    bool runCommand(Command id);
    // Why the command could not run now; Refusal::None when it could.
    Refusal commandRefusal(Command id) const;
    // Enables and disables the actions from the state: picture, running effect, chosen effect,
    // history, registered tools. Called wherever that state changes.
    void updateActions();
    // A key that reached the window (its action disabled, or delivered straight to the window):
    // true when it belongs to a command, which then runs if it may. Keys of no command pass on.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers, const QString& text);

    // ---- Start-up, menu, links ------------------------------------------------------------
    void FormShow();
    void InitializationTimerTimer();
    void FormActivate();
    void FormDeactivate();
    void bnMainMenuClick(); // toggles the menu
    void HelpClick();
    void AboutClick();
    void LanguageClick();
    void ShowCoffeePanel();
    void BuyCoffeeButtonClick();
    void CancelCoffeeButtonClick();
    void Button2Click() { showMemoryUsage(); }
    void showMemoryUsage();
    void CleanUpTimerTimer();
    void PVLogoClick();
    void Quit();

    // ---- Documents ---------------------------------------------------------------------------
    static const QStringList kDropExtensions;
    static bool isAcceptedImageName(const QString& fileName);
    void LoadImageFile();
    void LoadLargeImage(const QString& fileName);
    void LoadLargeImageFromTImage();
    void showNewPictureAtFullSize();
    void DefaultImageButtonClick() { runCommand(Command::DefaultImage); }
    void SpeedButton1Click() { runCommand(Command::OpenImage); }
    void SaveImageFile();
    void CopyFSKImageToClipboard(const QImage& image);
    bool PasteFromClipboardToFSKSourceImage(QImage& image);
    void SpeedButton4Click() { runCommand(Command::PasteImage); }
    bool DropZoneRectDragOver(const QStringList& fileNames) const;
    void DropZoneRectDragDrop(const QStringList& fileNames);
    void SpeedButton5Click() { runCommand(Command::Undo); }
    void SpeedButton6Click() { runCommand(Command::Redo); }

    // ---- Effect catalogue and parameters ----------------------------------------------------
    ParameterTable Params;
    int SelectedEffectNumber = 300;
    bool FEraseBdChecked = true;
    int CleanUpTimerTag = 0; // ticks left before the parameter-file icons fade
    void UpdateListboxes(QListWidget* listBox, int itemIndex);
    void ListBoxItemClick(int listNumber, int itemIndex); // listNumber 1..4
    void TrackBarTracking(int k);                         // k = 1..5
    void ParamsLabelDblClick();
    void EraseBdSwitchClick();
    void ExpanderClick(int k); // k = 1..4
    void ShowParameterFileIcons();
    void SkSvg44Click() { loadParameterFile(); }
    void SkSvg45Click() { saveParameterFile(); }
    void loadParameterFile();
    void saveParameterFile();
    void TestBrushButtonClick();
    void ResetBrushesButtonClick();
    // The rounded values of the five track bars.
    std::array<int, 5> trackBarValues() const;
    // Shows or hides the panel parts that depend on the selected effect.
    void UpdateEffectPanelState();

    // ---- Preview pane ------------------------------------------------------------------------
    void DrawZoomedPreview();
    void UpdatePreviewTimerTimer();
    void PreviewDebounceTimerTimer();
    void UpdatePreviewButtonClick();
    // The mouse on the preview pane (Image1).
    void Image1MouseDown(Qt::MouseButton button, const QPointF& position);
    void Image1MouseMove(Qt::MouseButtons buttons, const QPointF& position);
    void Image1MouseUp();
    void Image1MouseWheel(int delta);
    void zoominskvgClick();
    void zoomoutskvgClick();
    void Label22Click() { resetPreviewZoom(); }
    void resetPreviewZoom();
    void PreviewZoomRectClick();
    static constexpr float kMinPreviewZoom = 0.25f, kMaxPreviewZoom = 5.0f;

    // ---- Applying an effect ------------------------------------------------------------------
    // "Apply effect": the selected effect on the whole picture, with the rounded track bar values.
    void Button1Click() { runCommand(Command::ApplyEffect); }
    // 0..100 shows the bar at that percent; any other value hides it and frees the busy slot.
    // Callable from any thread: off the UI thread it queues itself to it.
    void UpdateProgressBar(int Value);

    // ---- Workspace view ----------------------------------------------------------------------
    // The zoom the user sees: device pixels per picture pixel, so that "100 %" shows one picture
    // pixel on one device pixel on a high-density display too. The pan is in paint-box (logical)
    // pixels; viewScale() converts the zoom to them.
    float FZoomFactor = 1;
    QPointF FPanOffset;
    bool FZooming = false;
    bool FIsPanning = false;
    QPointF FLastMousePos;
    bool FRightPreview = false;
    double FDividerX = 0;
    bool FDragging = false;
    QSizeF FPaintBoxSize; // the paint box: the zoomed picture, at least the workspace's size
    static constexpr float kMinZoom = 0.1f, kMaxZoom = 10.0f;
    void CalculateBestFitAndCenter();
    void FullSizeAndCenter();
    void CenterImageInPaintBox();
    void UpdatePaintBoxSize();
    void UpdateDivider();
    void ZoomIn();
    void ZoomOut();
    void ZoomTo100AndCenter(); // Ctrl+0
    // The mouse on the workspace's paint box (SkPaintBox1).
    void SkPaintBox1MouseWheel(const QPointF& position, int delta);
    void SkPaintBox1MouseDown(Qt::MouseButton button, const QPointF& position);
    void SkPaintBox1MouseMove(const QPointF& position);
    void SkPaintBox1MouseUp(Qt::MouseButton button);
    void SkPaintBox1DblClick() { runCommand(Command::FullScreen); }
    void ZoomDebounceTimerTimer();
    void SpeedButton24Click() { runCommand(Command::SplitView); }
    void CheckBox1Change() { splitViewChanged(); }
    void splitViewChanged();
    bool isSplitViewOn() const;
    void SwapMIClick() { runCommand(Command::SwapImages); }
    void SplitterMouseDown();
    void SplitterMouseMove(const QPointF& paintBoxPosition);
    void SplitterMouseUp();
    void redrawWorkspace();
    // Draws the document into the paint box (SkPaintBox1Draw).
    void SkPaintBox1Draw(class QPainter& painter, const QSize& size, qreal dpr);
    // The workspace (scroll box) size.
    QSizeF workspaceSize() const;
    // Device pixels per logical pixel of the workspace (2 on a doubled display).
    qreal workspaceDpr() const;
    // Paint-box pixels per picture pixel: picture pixel (x, y) lies at FPanOffset + (x, y) x
    // viewScale(). Every map between the view and the picture (crop frame, text, brush) uses it.
    double viewScale() const { return double(FZoomFactor) / workspaceDpr(); }

    // ---- Geometry tools and the viewer (main_window_tools.cpp) ---------------------------------
    void Label5Click();  // "Crop": starts the crop tool, or cancels it when it shows
    void Check1Click();  // applies the crop
    void Cancel1Click(); // leaves the crop tool without change
    void Label7Click();  // "Rotate left"
    void Label8Click();  // "Rotate right"
    void Label6Click();  // "Resize", refused while an effect runs
    void ShowResizeFrame();
    void DoResizeImage(TFrame2* Sender, int NewWidth, int NewHeight);
    void CloseResizeFrame(TFrame2* Sender);
    // Shows `panel` centred over a blurred, darkened picture of the window; takes ownership.
    void ShowOverlayPanel(QWidget* panel);
    void CloseOverlay();
    // The viewer shown by a double-click on the workspace (null when none is open).
    QPointer<TFullScreenForm> FFullScreenForm;
    CropTool* cropTool = nullptr;
    OverlayContainer* layOverlayContainer = nullptr;

    // ---- Combining images (main_window_combine.cpp) ---------------------------------------------
    // Opens the combine panel with `ABlendImage` over the displayed result; messages when either
    // picture is missing, nothing while another panel shows.
    void ShowCombineImagesFrame(const QImage& ABlendImage);
    // The gallery's way in: clears the gallery selection, then ShowCombineImagesFrame.
    void ShowBlendDialog(const QImage& image);

    // ---- Gallery strip (main_window_gallery.cpp) -------------------------------------------------
    GalleryStrip* HistoryRect = nullptr;
    // Puts the tile's picture into the workspace (no history state).
    void GalleryThumbnailDoubleClick(int index);
    // A tile dropped on the workspace: loads it into an empty workspace, else combines with it.
    void galleryThumbnailDropped(int index);
    void BtnAddToGalleryClick();
    static const QString kGalleryOpenFilter;
    // ---- Printing (main_window_print.cpp) ----------------------------------------------------------
    // The print tool button, "Print" in the menu and Ctrl+P: opens the print window, or closes it.
    void SpeedButton7Click();
    pictavo::PrintWindow* printWindow = nullptr; // `PrintWindow`, floating over the window
    // ---- Text tool (main_window_text.cpp) -------------------------------------------------------
    // Picture pixels of FSkImage unless named screen (paint-box) positions.
    TTextWindow* TextWindow = nullptr;
    bool FTextToolActive = false;
    QString FTextString;                         // one line, untrimmed
    QPointF FTextPos;                            // left end of the baseline
    QString FTextFontName;                       // family
    float FTextFontSize = 24;                    // picture pixels
    bool FTextBold = false, FTextItalic = false; // FTextFontStyle: normal, bold, italic, bold italic
    QColor FTextColor = QColor::fromRgba(0xBFFFFFFFu);
    bool FTextDragging = false;
    QPointF FTextDragOffset; // pointer minus origin at the press
    bool FTextResizing = false;
    int FTextResizeHandle = 0; // 1 top-left, 2 top-right, 3 bottom-left, 4 bottom-right, 0 none
    float FTextStartSize = 0;
    QPointF FTextStartMousePos; // screen
    QPointF FTextResizeAnchor;  // the corner that stays during a handle drag
    void Label9Click();         // "Add text": opens or closes the text window
    void ActivateTextTool();
    void PopulateFontListBox();
    void TextToolEditChangeTracking();
    void FontListBoxChange();
    void NumberBox1ChangeTracking();
    void NumberBox1KeyUp();
    void BoldClick();
    void ItalicClick();
    void ColorPanel1Change(const QColor& color);
    void ApplyTextButtonClick();
    void CancelTextButtonClick();
    void CommitText();
    // The text's family, size, style, colour and shadow as the tool holds them now.
    TextStyle currentTextStyle() const;
    // The view's mouse: true when the text tool took the event.
    bool TextMouseDown(Qt::MouseButton button, const QPointF& position);
    bool TextMouseMove(const QPointF& position);
    bool TextMouseUp(Qt::MouseButton button);

    // ---- Manual brush (main_window_brush.cpp) ---------------------------------------------------
    // "Manual brush": opens the brush panel over the workspace when a picture and an effect are there.
    void Button3Click();
    void ShowManualBrushFrame();
    // Closes the panel (cancelling a stroke being applied) and keeps its settings for next time.
    void CloseManualBrushFrame();
    // Paints the selected effect in through the panel's mask on a worker: one history state per stroke.
    void ApplyManualBrushEffect(TFrameManualBrush* Frame);
    QPointer<TFrameManualBrush> FManualBrushFrame; // the open panel, or null
    // ---- Painting replay (main_window_replay.cpp) ------------------------------------------------
    // "Export painting replay...": asks for a file name and writes the last finished full run as
    // an animated WebP.
    void exportReplay();
    // Whether a full run has finished since the window opened, so that its replay can be exported.
    bool hasReplay() const;
    // ---- Recipes (main_window_recipe.cpp) ----------------------------------------------------------
    // "Save recipe...": writes the steps that made the shown picture (from the history) to a file.
    void saveRecipe();
    // "Apply recipe...": replays a recipe file's steps on the picture on a worker holding the busy
    // slot, one history state per step, with the progress bar; Escape stops it between or inside
    // steps.
    void applyRecipe();

    // ---- Window chrome -----------------------------------------------------------------------
    bool FIsCustomMaximized = false;
    QRectF FRestoreBounds;
    QRectF FNormalBounds;
    int FLastMonitorIndex = -1;
    bool FFormResizing = false;
    EdgeStrip* FResizeRect = nullptr;
    QPointF FStartPoint;
    QRectF FStartBounds;
    int FLastLeft = 0, FLastTop = 0, FLastWidth = 0, FLastHeight = 0;
    QColor frameFill() const { return frameFill_; }
    void setFrameFill(unsigned argb);
    void ProgramBarRectMouseDown(Qt::MouseButton button);
    void ProgramBarRectMouseUp();
    // Moves the window by hand when the window system could not start its own move.
    void ProgramBarRectMouseMove(const QPointF& globalPosition);
    void ProgramBarRectDblClick();
    void MoveWinTimerTimer();
    void MaxButtonClick();
    void MinButtonClick();
    void CloseButtonClick();
    void ResizeRectMouseDown(EdgeStrip* strip, const QPointF& globalPosition);
    void ResizeRectMouseMove(const QPointF& globalPosition);
    void ResizeRectMouseUp(const QPointF& globalPosition);
    void MonitorCheckTimerTimer();
    void Timer1Timer() { frameBookkeeping(); }
    void frameBookkeeping();
    void WorkspaceResized();
    // The progress bar: 0..100 shows, any other value hides (the runner frees its busy slot).
    void showProgressBar(int value);
    int progressBarTag() const { return progressTag_; }
    // The work area of the display that holds the window.
    QRect workArea() const;

    // ---- Other fields of the window -----------------------------------------------------------
    int FDraggedThumbnailIndex = -1;
    std::uint32_t FLastPanTime = 0;
    QPointF PreviewLastPos;
    int FManualBrushSize = 100, FManualBrushSoftness = 50, FManualBrushOpacity = 100;
    QPointF FManualBrushPanelPos;

    // ---- Controls ----------------------------------------------------------------------------
    // Title bar.
    TitleBar* ProgramBarRect = nullptr;
    QLabel* CaptionLabel = nullptr;
    ProgressStrip* ProgressBarRect = nullptr;
    IconButton *MinSpeedButton = nullptr, *MaxSpeedButton = nullptr, *CloseSpeedButton = nullptr;
    QLabel* DebugLabel = nullptr;
    // Toolbar.
    RoundedPanel* MainBarRect = nullptr;
    IconButton* menuButton = nullptr;
    LogoWidget* PVLogo = nullptr;
    IconButton *openButton = nullptr, *saveButton = nullptr, *copyButton = nullptr, *pasteButton = nullptr;
    IconButton *undoButton = nullptr, *redoButton = nullptr, *printButton = nullptr;
    IconButton* splitViewButton = nullptr; // split view
    QWidget* SplitRectangle = nullptr;     // white bar on the split button while the split view is on
    IconButton *helpButton = nullptr, *coffeeButton = nullptr, *quitButton = nullptr;
    IconButton *zoomOutButton = nullptr, *zoom100Button = nullptr, *zoomInButton = nullptr;
    QLabel* ZoomLabel = nullptr;
    // Left panel.
    QScrollArea* ToolsScrollBox = nullptr;
    ToolRow *CropRow = nullptr, *ResizeRow = nullptr, *RotateLeftRow = nullptr, *RotateRightRow = nullptr;
    ToolRow *TextRow = nullptr, *TextureRow = nullptr, *FrameRow = nullptr;
    std::array<EffectExpander*, 4> Expanders{};
    std::array<QListWidget*, 4> ListBoxes{}; // ListBox1 .. ListBox4
    QPushButton *ManualBrushButton = nullptr, *DefaultImageButton = nullptr;
    QCheckBox* showOriginalCheckBox = nullptr; // "Show original image": the split view's state (hidden)
    // Workspace.
    WorkspaceView* workspaceView = nullptr; // the workspace: scroll box and paint box in one
    SplitterHandle* Splitter = nullptr;
    RoundedPanel* DropZoneRect = nullptr;
    IconButton* dropZoneIcon = nullptr;
    HoverLabel* browseFilesLink = nullptr; // "Browse files"
    RoundedPanel* CoffeeRectangle = nullptr;
    QLabel* coffeeText = nullptr;
    QPushButton *BuyCoffeeButton = nullptr, *CancelCoffeeButton = nullptr;
    // Right panel.
    RoundedPanel* ParamsRect = nullptr;
    PreviewPane* previewPane = nullptr;
    // The preview's zoom box and its parts (children of previewPane).
    RoundedPanel* PreviewZoomRect = nullptr;
    IconButton *previewZoomOutIcon = nullptr, *previewZoomInIcon = nullptr;
    HoverLabel* previewZoomLabel = nullptr;
    QPushButton* UpdatePreviewButton = nullptr; // "Update preview", hidden
    HoverLabel* ParamsLabel = nullptr;
    IconButton *loadParamsIcon = nullptr, *saveParamsIcon = nullptr; // load / save parameter file
    std::array<QLabel*, 5> ParamLabels{};                            // Param1Label .. Param5Label
    std::array<TrackBar*, 5> TrackBars{};                            // TrackBar1 .. TrackBar5
    std::array<QLabel*, 5> ValueLabels{};                            // P1labelpc .. P5labelpc
    HoverLabel* eraseBackgroundLabel = nullptr;                      // "Erase background"
    ToggleSwitch* EraseBdSwitch = nullptr;
    QWidget* LoadBrushesWindow = nullptr;
    QPushButton *TestBrushButton = nullptr, *ResetBrushesButton = nullptr;
    QPushButton* applyEffectButton = nullptr; // "Apply effect"
    QPushButton* memoryUsageButton = nullptr; // "Memory usage", hidden
    // Menu and boxes.
    RoundedPanel* MenuContainer = nullptr;
    QWidget* AboutBox = nullptr;
    // Edge strips.
    EdgeStrip *TopRect = nullptr, *BottomRect = nullptr, *LeftRect = nullptr, *RightRect = nullptr;

    // ---- Timers ------------------------------------------------------------------------------
    QTimer* InitializationTimer = nullptr;  // 10 ms, once after showing
    QTimer* UpdatePreviewTimer = nullptr;   // 500 ms
    QTimer* PreviewDebounceTimer = nullptr; // 1000 ms
    QTimer* CleanUpTimer = nullptr;         // 2000 ms housekeeping
    QTimer* frameTimer = nullptr;           // 100 ms frame bookkeeping
    QTimer* MoveWinTimer = nullptr;         // 200 ms hold before a window move
    QTimer* ZoomInTimer = nullptr;          // 50 ms while the zoom button is held
    QTimer* ZoomOutTimer = nullptr;
    QTimer* FZoomDebounceTimer = nullptr; // 150 ms after the last zoom step
    QTimer* FMonitorCheckTimer = nullptr; // 500 ms

signals:
    // After each history save, for the gallery strip.
    void imageSaved(const QImage& display, const QImage& source, bool isSourceChange);
    // A gallery thumbnail was dropped on the workspace (the gallery strip takes it from here).
    void thumbnailDropped(int index);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class GuiHost;

    // Handlers of the command table that have no name of their own elsewhere.
    void undo();
    void redo();
    void copyImage();
    void pasteImage();
    void showDefaultImage();
    void applyEffect();
    void toggleSplitView();
    void swapImages();
    void stopAndLeave();  // Escape
    void confirmOrTake(); // Enter

    void createActions();
    bool handlerAvailable(const CommandRow& row) const;
    Refusal refusalOf(const CommandRow& row) const;
    // Called after every hop of the effect runner to this thread: a run that started or ended
    // changes what the actions allow.
    void noteRunState();

    void FormCreate();
    void buildUi();
    QWidget* buildTitleBar();
    QWidget* buildToolbar();
    QWidget* buildLeftPanel();
    QWidget* buildWorkspace();
    QWidget* buildRightPanel();
    void buildMenu();
    void buildAboutBox();
    void createTimers();
    void fillDefaultServices();
    void shutdownEngine();
    void showMessage(const QString& text);
    void placeEdgeStrips();
    void setEdgeStripsVisible(bool visible);
    void centerCoffeePanel();
    void centerDropZone();
    void setZoomLabel(float zoom);
    void zoomAroundPoint(const QPointF& point, float newZoom);
    void applyDividerAfterZoom();
    void enablePreviewTimer();
    // Sets the preview zoom, shows the raw view and its percentage, and restarts the debounce.
    void setPreviewZoom(float zoom);
    void showPreviewZoomLabel();
    void setTrackBarsFrom(int effectNumber);
    void updateSplitButton();
    void MainFormRectMouseUp();
    void HistoryImageSaved(const QImage& display, const QImage& source, bool isSourceChange);
    void startParameterIconFade();
    void updateMaxButtonIcon();
    void startManualMove(const QPointF& globalPosition);
    void layoutOverlays();
    void buildGeometryTools();
    void buildGallery();
    void buildPrintTool();
    void buildTextureTools(); // textures, frames, brushstroke frame (main_window_textures.cpp)
    void buildTextTool();
    void buildManualBrush();
    void buildReplayExport(); // records every full run for its replay (main_window_replay.cpp)
    void openRememberedSettings();
    // Brings back the gallery strip's state and the custom brushes at the end of the start-up.
    void restoreRememberedSettings();
    void keepForRecovery(); // the state shown goes to the recovery file
    void offerRecovery();   // at start-up: asks, then restores or drops the last session's file
    void rotateDocument(int direction);
    // Crop, rotate and resize: both pictures take the same new geometry, the view recentres on
    // them and one history state is added.
    void replaceDocumentGeometry(const QImage& source, const QImage& display, StateRecord record);

    TForm1Options options_;
    WindowServices services_;
    Repository* repository_;
    QPointer<QWidget> splash_;
    std::shared_ptr<std::atomic<bool>> recipeStop_; // the recipe being applied stops when set
    // Before the runner: it outlives the runs it records.
    std::unique_ptr<ReplayRecorder> replay_;
    std::unique_ptr<RememberedSettings> settings_;
    std::unique_ptr<GuiHost> host_;
    std::unique_ptr<EffectRunner> runner_;
    std::unique_ptr<RecoveryWriter> recovery_; // null when the options name no recovery file
    bool recoveryOffered_ = false;             // the last session's file has had its chance
    ViewRenderer renderer_;
    bool initialized_ = false;
    bool shownOnce_ = false;
    bool closing_ = false;          // closed or being destroyed: start no more runs
    std::vector<QAction*> actions_; // by Command
    bool runningShown_ = false;     // the running state updateActions() last showed
    QColor frameFill_;
    int progressTag_ = -1;
    // The title bar's fallback move when the system cannot move the window.
    bool manualMove_ = false;
    QPointF manualMoveOffset_;
    bool buttonHeld_ = false; // left button held on the title bar or the background
    QGraphicsOpacityEffect *loadIconOpacity_ = nullptr, *saveIconOpacity_ = nullptr;
    QSequentialAnimationGroup *FloatAnimation1 = nullptr, *FloatAnimation2 = nullptr;
};

} // namespace pictavo
