// The splash window's binding schedule: fade-out from 4 s over 1.5 s, hand-over at 5500 ms.
#include "gui_support.h"

#include "app/splash.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

namespace pictavo {
namespace {

TEST(Splash, FadesOutFromFourSecondsAndHandsOverAt5500Milliseconds) {
    // Opacity is 1 up to 4000 ms and falls linearly to 0 at 5500 ms, so 4750, midway, gives 0.5.
    EXPECT_EQ(TForm2::panelOpacityAt(0), 1.0);
    EXPECT_EQ(TForm2::panelOpacityAt(4000), 1.0);
    EXPECT_DOUBLE_EQ(TForm2::panelOpacityAt(4750), 0.5);
    EXPECT_EQ(TForm2::panelOpacityAt(5500), 0.0);

    QElapsedTimer clock;
    clock.start();
    TForm2 splash;
    splash.show();
    QSignalSpy handOver(&splash, &TForm2::handOver);
    // Waits up to 8 s for handOver. It must come no earlier than 5500 ms, exactly once, with the
    // splash hidden and no second signal within another 300 ms.
    ASSERT_TRUE(handOver.wait(8000));
    EXPECT_GE(clock.elapsed(), 5500);
    EXPECT_EQ(handOver.count(), 1);
    EXPECT_FALSE(splash.isVisible()) << "the splash hides once the window is there";
    EXPECT_FALSE(handOver.wait(300)) << "once only";
}

} // namespace
} // namespace pictavo
