// The recovery file: the state shown survives a crash or a kill, and the next start offers it.
#include "gui_support.h"

#include "engine/effect_runner.h"
#include "history/image_history.h"
#include "history/recovery.h"
#include "io/image_io.h"

#include <QAction>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>

namespace pictavo {
namespace {

// The exact wording the window must use when it offers a restore; the tests compare the recorded
// questions against it, so any change to the window's text fails them.
const QString kQuestion = QStringLiteral("Restore the picture from your last session?");

// Each test starts one window in a fresh temporary folder, and recoveryFile is where the tests
// look for the recovery data inside that folder's cache subfolder.
class RecoveryTest : public WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // useOwnCache points XDG_CACHE_HOME at dir/cache, so together with the pictavo subfolder
        // both the separate program and the in-process window are expected to use this one path.
        recoveryFile = dir.filePath(QStringLiteral("cache/pictavo/recovery.pictavo"));
        window = start();
    }
    // The two timers are stopped so nothing fires between a test's steps. Any restore question is
    // asked while the window is built, which is why tests set answerYes before calling start, and
    // flushRecovery writes the file at once.
    std::unique_ptr<TForm1> start() {
        auto form = makeWindow();
        form->CleanUpTimer->stop();
        form->UpdatePreviewTimer->stop();
        form->flushRecovery();
        return form;
    }
    // What the window's history holds for the state shown, decoded.
    std::pair<QImage, QImage> historyState(TForm1& form) {
        QByteArray display, source;
        // EXPECT rather than ASSERT: if nothing can be encoded, the caller still gets two decoded,
        // possibly null, images and the comparison that follows reports the failure.
        EXPECT_TRUE(form.FHistory->CurrentEncoded(display, source));
        return {decodeImageBytes(display), decodeImageBytes(source)};
    }
    // Gives nullopt when readRecoveryFile returns nothing, otherwise the decoded pair in the same
    // order as historyState (display first, source second), so the two compare directly with ==.
    std::optional<std::pair<QImage, QImage>> fileState() {
        const auto stored = readRecoveryFile(recoveryFile);
        if (!stored) return std::nullopt;
        return std::pair{decodeImageBytes(stored->DisplayData), decodeImageBytes(stored->SourceData)};
    }
    // The real program keeps its recovery file in this test's folder, with no display.
    void useOwnCache(QProcess& program) {
        // Starting from the system environment keeps everything else the program needs; only the
        // cache folder and the Qt platform plugin are overridden.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
    }
    // Selects row 4 of the effect list, stops the preview timer so no preview run starts beside
    // the full run, and starts the run. It waits up to 20 s for the run to end, then flushes so
    // the file holds the landed result.
    void applyDreamGlow() {
        window->ListBoxItemClick(4, 0);
        window->UpdatePreviewTimer->stop();
        window->Button1Click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->IsEffectRunning(); }, 20000));
        window->flushRecovery();
    }
};

TEST_F(RecoveryTest, FollowsTheStateShownAndComesBackAfterACrash) {
    EXPECT_TRUE(questions.isEmpty()) << "nothing to offer on a first start";
    EXPECT_FALSE(QFile::exists(recoveryFile)) << "no picture, no file";

    // Loads a plain 64x48 picture. Once flushed, the file must exist and hold exactly the
    // history's current state.
    loadSolid({64, 48}, 0xFF3060A0);
    window->flushRecovery();
    // The ASSERT stops the test before the next line dereferences an empty optional.
    ASSERT_TRUE(fileState());
    EXPECT_EQ(*fileState(), historyState(*window));

    applyDreamGlow();
    const auto landed = historyState(*window);
    // If the effect left the picture unchanged, the later checks could not tell the result from
    // the source.
    ASSERT_NE(landed.first, landed.second) << "the effect changed the picture";
    EXPECT_EQ(*fileState(), landed);

    // Loading was the only step before the effect, so undo shows the source again. The file must
    // follow what is shown, not the newest state, and redo then brings the result back.
    window->action(Command::Undo)->trigger();
    window->flushRecovery();
    EXPECT_EQ(fileState()->first, landed.second) << "undo: the file holds the picture shown";
    window->action(Command::Redo)->trigger();
    window->flushRecovery();

    window.reset(); // no clean exit: the file stays
    ASSERT_TRUE(QFile::exists(recoveryFile));
    // With answerYes set, the stubbed question is answered yes and the window built by start loads
    // the stored pair.
    answerYes = true;
    window = start();
    EXPECT_EQ(questions, QStringList{kQuestion});
    EXPECT_EQ(window->FSkImage, landed.first);
    EXPECT_EQ(window->FSkSourceImage, landed.second);
    EXPECT_EQ(window->FHistory->Count(), 1) << "the restored picture is one state";
}

// Two starts are checked: one where the offer is declined, then one over a file whose bytes do not
// decode as pictures.
TEST_F(RecoveryTest, DecliningOrADamagedFileStartsEmptyAndDropsTheFile) {
    loadSolid({32, 32}, 0xFF808000);
    window->flushRecovery();
    window.reset();
    ASSERT_TRUE(QFile::exists(recoveryFile));

    answerYes = false;
    window = start();
    EXPECT_EQ(questions.size(), 1);
    EXPECT_TRUE(window->FSkImage.isNull()) << "declined: the window starts as always";
    // Declining still deletes the file, so the same offer does not return on the next start.
    EXPECT_FALSE(QFile::exists(recoveryFile));
    window.reset();

    // Cleared so the second half counts only the questions asked by its own start.
    questions.clear();
    QFile damaged(recoveryFile);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The file is well formed but its payload is not image data. The window must find nothing to
    // restore, ask nothing and remove the file.
    damaged.write(serializeRecovery({QByteArrayLiteral("not a picture"), QByteArrayLiteral("x")}));
    damaged.close();
    window = start();
    EXPECT_TRUE(questions.isEmpty()) << "nothing to restore: no question";
    EXPECT_FALSE(QFile::exists(recoveryFile));
}

TEST_F(RecoveryTest, TheProgramKilledAfterAnEffectLandedIsRestoredOnTheNextStart) {
    // The real program, in a cache folder of its own: it loads the built-in picture, applies
    // Dream glow and would wait ten minutes before its screenshot; it is killed long before.
    QProcess program;
    useOwnCache(program);
    // The arguments name a screenshot file, an apply state, effect 401 and a delay of 600000 ms.
    // The test never waits that long.
    program.start(QStringLiteral(PICTAVO_APP),
                  {QStringLiteral("--screenshot"), dir.filePath(QStringLiteral("never.png")),
                   QStringLiteral("--screenshot-state"), QStringLiteral("apply"),
                   QStringLiteral("--screenshot-effect"), QStringLiteral("401"),
                   QStringLiteral("--screenshot-delay"), QStringLiteral("600000")});
    ASSERT_TRUE(program.waitForStarted());
    // Landed: the file's result differs from its source.
    std::optional<std::pair<QImage, QImage>> stored;
    // Polls for up to 60 s. stored keeps the last pair read, so the restore below can be compared
    // with exactly what the killed program left.
    const bool landed = QTest::qWaitFor(
        [&] {
            stored = fileState();
            return stored && !stored->first.isNull() && stored->first != stored->second;
        },
        60000);
    // The program is killed before the ASSERT, so a failed wait still stops it and its standard
    // error can be read for the message.
    program.kill();
    program.waitForFinished();
    ASSERT_TRUE(landed) << "the program never kept an effect's result: "
                        << program.readAllStandardError().toStdString();
    // The missing screenshot shows the program ended by the kill, not by finishing its run
    // normally.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("never.png"))));

    answerYes = true;
    window = start();
    EXPECT_EQ(questions, QStringList{kQuestion});
    EXPECT_EQ(window->FSkImage, stored->first);
    EXPECT_EQ(window->FSkSourceImage, stored->second);
}

TEST_F(RecoveryTest, TheProgramsCleanExitRemovesTheFile) {
    QProcess program;
    useOwnCache(program);
    // The screenshot run ends the program the normal way once its picture is saved.
    program.start(QStringLiteral(PICTAVO_APP),
                  {QStringLiteral("--screenshot"), dir.filePath(QStringLiteral("shot.png")),
                   QStringLiteral("--screenshot-state"), QStringLiteral("default")});
    // This run ends by itself. A zero exit code and the written shot show a normal exit, after
    // which no recovery file may remain.
    ASSERT_TRUE(program.waitForFinished(60000));
    ASSERT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    ASSERT_TRUE(QFile::exists(dir.filePath(QStringLiteral("shot.png")))) << "the picture was shown";
    EXPECT_FALSE(QFile::exists(recoveryFile));
}

} // namespace
} // namespace pictavo
