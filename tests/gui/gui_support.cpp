/*
 * Sets up one Qt application per test process on an offscreen screen of desktop size, and gives
 * the tests helpers that build solid pictures and write them to files. The WindowTest fixture
 * creates a main window in SetUp and destroys it in TearDown. Every service the window would ask
 * the user for is wired to fixture fields that the test sets beforehand: file names, answers,
 * taskbar state. Every message, question, link or quit request is appended to lists that the tests
 * inspect afterwards.
 */
#include "gui_support.h"

#include "app/appearance.h"
#include "app/workspace_view.h"
#include "engine/repository.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace pictavo {

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    // Runs once, before any test and before QApplication exists; the platform variable must be set
    // by then, because the platform plugin is chosen when the application is constructed.
    void SetUp() override {
        // Nothing a test does may reach the user's own settings or files.
        QStandardPaths::setTestModeEnabled(true);
        // A desktop-sized offscreen screen: the window's layout needs more than the default 800 x 800.
        // Under QT_SCALE_FACTOR (the high-density runs) the screen grows by the same factor, so that
        // the window keeps its logical size of 1600 x 1000.
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        // Only the offscreen platform, named or left unset, gets the sized screen; any other
        // platform is left as configured.
        if (platform.isEmpty() || platform == "offscreen") {
            // A missing or unreadable factor converts to 0 and is raised to 1; a factor of 2 asks
            // for a 3200 x 2000 screen.
            const double scale = std::max(1.0, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
            screenConfig_.setFileTemplate(QDir::tempPath() + QStringLiteral("/pictavo-screen-XXXXXX.json"));
            // The file is a member because the platform reads it when the application starts, and
            // a QTemporaryFile removes its file when destroyed. If it cannot be opened, the
            // default offscreen screen is used.
            if (screenConfig_.open()) {
                screenConfig_.write(QStringLiteral(R"({"screens": [{"name": "desk", "x": 0, "y": 0, )"
                                                   R"("width": %1, "height": %2, "logicalDpi": 96, )"
                                                   R"("logicalBaseDpi": 96, "dpr": 1}]})")
                                        .arg(int(1600 * scale))
                                        .arg(int(1000 * scale))
                                        .toUtf8());
                screenConfig_.close();
                qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screenConfig_.fileName().toLocal8Bit());
            } else {
                qputenv("QT_QPA_PLATFORM", "offscreen");
            }
        }
        // Static because QApplication keeps references to argc and argv, which must outlive it.
        static int argc = 1;
        static char name[] = "test_gui";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        applyDarkAppearance();
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
    QTemporaryFile screenConfig_;
};

// Registers the environment at static initialisation; Google Test takes ownership and calls SetUp
// before the first test.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

Repository& sharedRepository() {
    // The window reads only the default picture here; a stand-in of its size keeps every test
    // process from decoding all the built-in pictures.
    static Repository repository = [] {
        Repository r;
        r.DefaultImage = solidImage({960, 1440}, 0xFF5080B0);
        return r;
    }();
    return repository;
}

QImage solidImage(QSize size, QRgb color) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromRgba(color));
    return image;
}

// The format follows the file name's suffix. A failed save is recorded as a test failure, but the
// path is still returned.
QString writeImage(const QTemporaryDir& dir, const QString& name, const QImage& image) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path)) << qPrintable(path);
    return path;
}

QString WindowTest::settingsFile() const {
    return dir.filePath(QStringLiteral("settings.ini"));
}

// A failed temporary directory stops the test before any window is made.
void WindowTest::SetUp() {
    ASSERT_TRUE(dir.isValid());
    window = makeWindow();
}

// Destroys the window at the end of each test, before the next test builds its own.
void WindowTest::TearDown() {
    window.reset();
}

WindowServices WindowTest::recordingServices() {
    WindowServices s;
    s.showMessage = [this](const QString& text) { messages << text; };
    s.openFileName = [this](const QString&, const QString&) { return nextOpen; };
    // A queued list of files wins; otherwise the single queued name, or an empty list when none is
    // set.
    s.openFileNames = [this](const QString&, const QString&) {
        if (!nextOpenFiles.isEmpty()) return nextOpenFiles;
        return nextOpen.isEmpty() ? QStringList() : QStringList{nextOpen};
    };
    s.saveFileName = [this](const QString&, const QString& filter, const QString& suffix) {
        lastSaveFilter = filter;
        lastSaveSuffix = suffix;
        return nextSave;
    };
    s.openUrl = [this](const QUrl& url) { urls << url; };
    s.quit = [this] { ++quits; };
    s.taskbarAutoHides = [this] { return autoHide; };
    s.ask = [this](const QString& question) {
        questions << question;
        return answerYes;
    };
    return s;
}

std::unique_ptr<TForm1> WindowTest::makeWindow(const QStringList& arguments,
                                               std::span<const EffectEntry> effects, Repository* repository) {
    TForm1Options options;
    options.repository = repository ? repository : &sharedRepository();
    options.arguments = arguments;
    options.effects = effects;
    options.services = recordingServices();
    options.settingsFile = settingsFile();
    options.recoveryFile = recoveryFile;
    auto form = std::make_unique<TForm1>(std::move(options));
    form->show();
    // Up to 2 seconds for the window to finish initialising; a timeout is a failure, but the
    // window is still returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->isInitialized(); }, 2000));
    // The monitor check keeps a maximised window on its work area; tests size the window freely.
    form->FMonitorCheckTimer->stop();
    return form;
}

// Un-maximises first, then grows or shrinks the window by the difference between the wanted and
// the actual workspace size. For example, a 980 x 560 workspace that should be 1000 x 600 adds 20
// x 40. This repeats up to four times, because the layout may settle on a different size after
// each resize.
void WindowTest::setWorkspaceSize(QSize size) {
    if (window->FIsCustomMaximized) window->MaxButtonClick();
    window->setMinimumSize(0, 0);
    for (int attempt = 0; attempt < 4 && window->workspaceView->size() != size; ++attempt) {
        window->resize(window->size() + size - window->workspaceView->size());
        QApplication::processEvents();
    }
    ASSERT_EQ(window->workspaceView->size(), size);
}

void WindowTest::loadSolid(QSize size, QRgb color, const QString& name) {
    window->LoadLargeImage(writeImage(dir, name, solidImage(size, color)));
    ASSERT_EQ(window->FSkImage.size(), size);
}

QRgb WindowTest::shownAt(QPoint point) {
    // The grab shows what the view actually painted; QImage::pixel ignores the device-pixel ratio,
    // so under a scale factor the point is read in device pixels.
    const QImage shot = window->workspaceView->grab().toImage();
    return shot.pixel(point);
}

} // namespace pictavo
