// Start-up, shutdown, what Escape and Enter do, the menu, links, the donation panel and
// housekeeping.
#include "app/main_window.h"

#include "app/appearance.h"
#include "app/gui_host.h"
#include "app/icons.h"
#include "app/queued_call.h"
#include "app/remembered_settings.h"
#include "app/splash.h"
#include "app/widgets.h"
#include "app/workspace_view.h"
#include "core/pixel.h"
#include "engine/effect_runner.h"
#include "engine/replay_recorder.h"
#include "engine/repository.h"
#include "history/image_history.h"
#include "history/recovery.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <atomic>
#include <thread>

namespace pictavo {

namespace {

// A tool's hook that may not be registered yet.
bool has(const std::function<bool()>& hook) {
    return hook && hook();
}

void run(const std::function<void()>& hook) {
    if (hook) hook();
}

} // namespace

const QUrl TForm1::kHelpUrl(QStringLiteral("https://pictavo.app/help"));
const QUrl TForm1::kAboutUrl(QStringLiteral("https://pictavo.app/about"));
const QUrl TForm1::kDonationUrl(QStringLiteral("https://pictavo.app/coffee"));

TForm1::TForm1(TForm1Options options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), options_(std::move(options)),
      services_(options_.services), repository_(options_.repository), splash_(options_.splash) {
    FormCreate();
}

void TForm1::fillDefaultServices() {
    if (!services_.showMessage)
        services_.showMessage = [this](const QString& text) {
            QMessageBox::information(this, QStringLiteral("Pictavo"), text);
        };
    // The dialogs start in the folder the user last confirmed (remembered between launches).
    if (!services_.openFileName)
        services_.openFileName = [this](const QString& title, const QString& filter) {
            return QFileDialog::getOpenFileName(this, title, settings_->openFolder(), filter);
        };
    if (!services_.openFileNames)
        services_.openFileNames = [this](const QString& title, const QString& filter) {
            return QFileDialog::getOpenFileNames(this, title, settings_->openFolder(), filter);
        };
    if (!services_.saveFileName)
        services_.saveFileName = [this](const QString& title, const QString& filter, const QString& suffix) {
            QFileDialog dialog(this, title, settings_->saveFolder(), filter);
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setDefaultSuffix(suffix);
            if (const QString chosen = filterForSuffix(filter, suffix); !chosen.isEmpty())
                dialog.selectNameFilter(chosen);
            return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                       ? dialog.selectedFiles().first()
                       : QString();
        };
    if (!services_.openUrl) services_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!services_.quit)
        services_.quit = [this] {
            close();
            QCoreApplication::quit();
        };
    if (!services_.taskbarAutoHides) services_.taskbarAutoHides = [] { return false; };
    if (!services_.ask)
        services_.ask = [this](const QString& question) {
            return QMessageBox::question(this, QStringLiteral("Pictavo"), question,
                                         QMessageBox::Yes | QMessageBox::No,
                                         QMessageBox::Yes) == QMessageBox::Yes;
        };
}

void TForm1::FormCreate() {
    initAppResources();
    openRememberedSettings();
    fillDefaultServices();
    setObjectName(QStringLiteral("Form1"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    frameFill_ = theme::argb(theme::kFrame);

    // Two leading blanks keep the caption off the edge where the system shows it (the task bar);
    // our own title bar trims them.
    setWindowTitle(QStringLiteral("  Pictavo v") + QString::fromLatin1(kPictavoVersion));
    // The actions come first: the toolbar, the menu and the panels are made from them.
    createActions();
    buildUi();
    buildGeometryTools();
    buildPrintTool();
    buildTextureTools();
    buildTextTool();
    buildManualBrush();

    // The runner holds the state it shares with its workers (busy slot, cancel flag,
    // preview generation and window, preview zoom); they start as the runner's defaults.
    host_ = std::make_unique<GuiHost>(*this);
    runner_ = std::make_unique<EffectRunner>(*host_, options_.effects);
    buildReplayExport();
    SelectedEffectNumber = 300;
    FEraseBdChecked = true;
    FZoomFactor = 1;
    FPanOffset = QPointF(0, 0);
    FIsPanning = false;
    FDividerX = workspaceView->width() / 2.0;

    // 98 % of the screen, centred in its work area. The window is never smaller than
    // 1024 x 768, unless the work area itself is smaller (a 768-pixel screen with a panel):
    // then the work area is the limit, so that the window always fits on its screen.
    setMinimumSize(1024, 768);
    if (QScreen* screen = this->screen()) {
        const QRect work = screen->availableGeometry();
        setMinimumSize(QSize(1024, 768).boundedTo(work.size()));
        const QSize size(roundHalfEven(screen->geometry().width() * 0.98),
                         roundHalfEven(screen->geometry().height() * 0.98));
        resize(size);
        move(work.left() + (work.width() - width()) / 2, work.top() + (work.height() - height()) / 2);
    }

    // The history tells the gallery (and the actions) about every state it stores.
    createTimers();
    FHistory = std::make_unique<TImageHistory>();
    FHistory->SetOnImageSaved([this](const QImage& display, const QImage& source, bool isSourceChange) {
        HistoryImageSaved(display, source, isSourceChange);
    });
    buildGallery();
    if (!options_.recoveryFile.isEmpty()) recovery_ = std::make_unique<RecoveryWriter>(options_.recoveryFile);

    // The split view starts off, so its divider is hidden.
    Splitter->hide();

    // Frame: the edge strips take the mouse; the background starts in its resting fill.
    placeEdgeStrips();
    FLastLeft = x();
    FLastTop = y();
    setFrameFill(theme::kFrame);

    // The catalogue opens on Painting with its first effect, Watercolor (300), chosen.
    UpdateListboxes(ListBoxes[2], 0);
    Expanders[2]->setExpanded(true);

    // The splash registers the Inter font; while it is still around, this window takes it too.
    if (splash_) ApplyInterFontToAllForms([this](const QString& text) { showMessage(text); });

    // The window starts maximised over the work area; restoring brings back the size set above.
    MaxButtonClick();
    updateActions();
}

void TForm1::createTimers() {
    auto timer = [this](const char* name, int ms, bool singleShot, void (TForm1::*handler)()) {
        auto* t = new QTimer(this);
        t->setObjectName(QString::fromLatin1(name));
        t->setInterval(ms);
        t->setSingleShot(singleShot);
        connect(t, &QTimer::timeout, this, handler);
        return t;
    };
    InitializationTimer = timer("InitializationTimer", 10, true, &TForm1::InitializationTimerTimer);
    UpdatePreviewTimer = timer("UpdatePreviewTimer", 500, false, &TForm1::UpdatePreviewTimerTimer);
    // Waits for the user to stop dragging or zooming the preview; its handler stops it.
    PreviewDebounceTimer = timer("PreviewDebounceTimer", 1000, false, &TForm1::PreviewDebounceTimerTimer);
    CleanUpTimer = timer("CleanUpTimer", 2000, false, &TForm1::CleanUpTimerTimer);
    frameTimer = timer("Timer1", 100, false, &TForm1::frameBookkeeping);
    MoveWinTimer = timer("MoveWinTimer", 200, true, &TForm1::MoveWinTimerTimer);
    ZoomInTimer = timer("ZoomInTimer", 50, false, &TForm1::ZoomIn);
    ZoomOutTimer = timer("ZoomOutTimer", 50, false, &TForm1::ZoomOut);
    FZoomDebounceTimer = timer("FZoomDebounceTimer", 150, true, &TForm1::ZoomDebounceTimerTimer);
    FMonitorCheckTimer = timer("FMonitorCheckTimer", 500, false, &TForm1::MonitorCheckTimerTimer);
    CleanUpTimer->start();
    frameTimer->start();
    FMonitorCheckTimer->start();
}

TForm1::~TForm1() {
    // FormDestroy: stop the engine (and wait for its workers) before anything they reach goes.
    shutdownEngine();
    runner_.reset();
    recovery_.reset(); // finishes its last write: the file stays unless discardRecovery() ran
    FHistory.reset();
    FSkImage = QImage();
    FSkSourceImage = QImage();
}

void TForm1::shutdownEngine() {
    if (!runner_) return;
    // No new runs from here on: the timers that start them stop, and so does the window.
    closing_ = true;
    for (QTimer* t :
         {ZoomOutTimer, ZoomInTimer, MoveWinTimer, frameTimer, UpdatePreviewTimer, InitializationTimer,
          FZoomDebounceTimer, FMonitorCheckTimer, CleanUpTimer, PreviewDebounceTimer})
        t->stop();
    runner_->StopEffectEngine();
    runner_->requestCancel();
    runner_->invalidatePreviews();
    // Workers may be waiting for a call on this thread: keep serving those (but no user input,
    // which could start new work) until every worker has ended.
    std::atomic<bool> idle{false};
    std::thread waiter([this, &idle] {
        runner_->waitForIdle();
        idle = true;
        // Wake the loop below.
        postQueued(QCoreApplication::instance(), [] {});
    });
    while (!idle)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    waiter.join();
}

bool TForm1::IsEffectRunning() const {
    return runner_->IsEffectRunning();
}

void TForm1::showMessage(const QString& text) {
    services_.showMessage(text);
}

void TForm1::HistoryImageSaved(const QImage& display, const QImage& source, bool isSourceChange) {
    // Every accepted change of the picture ends in a save: the actions follow it here.
    updateActions();
    keepForRecovery();
    emit imageSaved(display, source, isSourceChange);
}

// ---------------------------------------------------------------------------------------------
// Showing, activation, closing

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    FormShow();
}

void TForm1::FormShow() {
    InitializationTimer->start();
    setFocus();
    const QStringList& args = options_.arguments;
    if (!args.isEmpty() && !args.first().startsWith(QStringLiteral("-psn")) &&
        QFileInfo(args.first()).isFile())
        LoadLargeImage(args.first());
    // Once the window is on screen: the question about the last session comes over it.
    if (recovery_) QTimer::singleShot(0, this, &TForm1::offerRecovery);
}

void TForm1::InitializationTimerTimer() {
    InitializationTimer->stop();
    InitializeParameters(Params, options_.effects);
    UpdateListboxes(ListBoxes[2], 0);
    if (repository_) repository_->GlobalBrushCount = 40;
    MainBarRect->show();
    MainBarRect->raise();
    restoreRememberedSettings();
    initialized_ = true;
}

bool TForm1::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::WindowActivate:
        FormActivate();
        break;
    case QEvent::WindowDeactivate:
        FormDeactivate();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void TForm1::FormActivate() {
    if (windowState() & Qt::WindowMaximized) setEdgeStripsVisible(false);
    for (int k = 0; k < 5; ++k)
        ValueLabels[k]->setText(QString::number(TrackBars[k]->roundedValue()));
}

void TForm1::FormDeactivate() {
    FIsPanning = false;
}

void TForm1::closeEvent(QCloseEvent* event) {
    // FormClose: a running effect stops; the engine winds down before the window goes.
    runner_->requestCancel();
    shutdownEngine();
    if (AboutBox) AboutBox->hide();
    event->accept();
}

void TForm1::Quit() {
    services_.quit();
}

// ---------------------------------------------------------------------------------------------
// Escape and Enter. Their keys are commands of the table; what they do depends on what is open.

void TForm1::stopAndLeave() {
    // A running effect stops whatever else Escape does.
    runner_->requestCancel();
    if (recipeStop_) *recipeStop_ = true;
    run(tools.StopBackgroundTool);
    if (has(tools.ManualBrushPanelOpen)) {
        if (!has(tools.ManualBrushApplying)) run(tools.CloseManualBrush);
    } else if (has(tools.TextToolActive)) {
        run(tools.DeactivateText);
        redrawWorkspace();
    } else {
        if (has(tools.CropFrameVisible)) run(tools.CancelCrop);
        if (CoffeeRectangle->isVisible()) CancelCoffeeButtonClick();
    }
}

void TForm1::confirmOrTake() {
    if (has(tools.TextToolActive)) {
        run(tools.CommitText);
        return;
    }
    if (has(tools.CropFrameVisible)) run(tools.ApplyCrop);
    if (CoffeeRectangle->isVisible()) BuyCoffeeButtonClick();
}

// ---------------------------------------------------------------------------------------------
// Menu, links, donation panel, memory read-out

void TForm1::bnMainMenuClick() {
    if (MenuContainer->isVisible()) {
        MenuContainer->hide();
        return;
    }
    const QPoint below = menuButton->mapTo(this, QPoint(0, menuButton->height() + 10));
    MenuContainer->move(below);
    MenuContainer->show();
    MenuContainer->raise();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == MenuContainer && event->type() == QEvent::Leave) {
        // Leaving into a child is no leaving: test the pointer against the menu's own rectangle.
        if (!MenuContainer->rect().contains(MenuContainer->mapFromGlobal(QCursor::pos())))
            MenuContainer->hide();
    } else if (watched == DropZoneRect &&
               (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        const QColor color =
            theme::argb(event->type() == QEvent::Enter ? theme::kDropHover : theme::kDropIdle);
        DropZoneRect->setBorder(color, 2, true);
        dropZoneIcon->setForcedColor(color);
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::HelpClick() {
    services_.openUrl(kHelpUrl);
}

void TForm1::AboutClick() {
    if (!AboutBox) buildAboutBox();
    AboutBox->move(geometry().center() - AboutBox->rect().center());
    AboutBox->show();
    AboutBox->raise();
}

void TForm1::LanguageClick() {
    showMessage(
        QStringLiteral("Pictavo %1 is only available in English for now. More languages to come soon.")
            .arg(QString::fromLatin1(kPictavoVersion)));
}

void TForm1::ShowCoffeePanel() {
    // The brush panel covers the workspace; the offer would hide behind it.
    if (has(tools.ManualBrushPanelOpen)) return;
    centerCoffeePanel();
    CoffeeRectangle->show();
    CoffeeRectangle->raise();
}

void TForm1::centerCoffeePanel() {
    CoffeeRectangle->move((workspaceView->width() - CoffeeRectangle->width()) / 2,
                          (workspaceView->height() - CoffeeRectangle->height()) / 2);
}

void TForm1::BuyCoffeeButtonClick() {
    services_.openUrl(kDonationUrl);
    CoffeeRectangle->hide();
}

void TForm1::CancelCoffeeButtonClick() {
    CoffeeRectangle->hide();
}

void TForm1::showMemoryUsage() {
    DebugLabel->setText(
        QString::asprintf("History uses %.2f MB", double(FHistory->MemoryUsedBytes()) / 1048576.0));
}

void TForm1::PVLogoClick() {
    if (auto* splash = qobject_cast<TForm2*>(splash_.data())) splash->showAgain(this);
}

// ---------------------------------------------------------------------------------------------
// Housekeeping

void TForm1::CleanUpTimerTimer() {
    if (!IsEffectRunning() && !has(tools.ManualBrushPanelOpen)) UpdateProgressBar(101);
    // Our pictures are always rasters; keep the one shown in the format the engine works on.
    if (!FSkImage.isNull() && FSkImage.format() != QImage::Format_ARGB32_Premultiplied)
        FSkImage = FSkImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (CleanUpTimerTag > 0) {
        --CleanUpTimerTag;
        if (CleanUpTimerTag == 0) startParameterIconFade();
    }
    if (!FSkImage.isNull() && CleanUpTimerTag > 0) redrawWorkspace();
}

} // namespace pictavo
