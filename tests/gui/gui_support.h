// Shared pieces of the window tests: one QApplication for the whole run (offscreen platform), the
// built-in pictures, and a fixture that drives a real main window with recorded desktop services.
#pragma once

#include "app/main_window.h"

#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace pictavo {

class Repository;

Repository& sharedRepository();

// A picture of one colour, premultiplied.
QImage solidImage(QSize size, QRgb color);

// Writes `image` as `name` into `dir` (format by extension) and returns the path.
QString writeImage(const QTemporaryDir& dir, const QString& name, const QImage& image);

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the window (the fixture makes one in SetUp), shows it and waits for its
    // initialisation timer. Without `repository` it uses sharedRepository().
    std::unique_ptr<TForm1> makeWindow(const QStringList& arguments = {},
                                       std::span<const EffectEntry> effects = builtInEffects(),
                                       Repository* repository = nullptr);
    WindowServices recordingServices();
    // The INI file the fixture's windows remember their settings in (inside `dir`).
    QString settingsFile() const;
    // Un-maximises and resizes the window until the workspace has `size`.
    void setWorkspaceSize(QSize size);
    // Loads a picture of one colour through the file road.
    void loadSolid(QSize size, QRgb color, const QString& name = QStringLiteral("picture.png"));
    // The colour the workspace shows at a point of the paint box.
    QRgb shownAt(QPoint point);

    QTemporaryDir dir;
    std::unique_ptr<TForm1> window;
    // What the services saw and will answer.
    QStringList messages;
    QList<QUrl> urls;
    QString nextOpen, nextSave;
    QStringList nextOpenFiles;              // the multiple-file dialog's answer, when set
    QString lastSaveFilter, lastSaveSuffix; // what the last save dialog was given
    int quits = 0;
    bool autoHide = false;
    QStringList questions; // asked through the services' yes-or-no question
    bool answerYes = false;
    QString recoveryFile; // handed to windows made from here on; empty: no recovery file
};

} // namespace pictavo
