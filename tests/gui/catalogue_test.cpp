// The effect lists, the parameter panel and the parameter files as the window uses them.
#include "gui_support.h"

#include "app/widgets.h"
#include "engine/effect_runner.h"

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace pictavo {
namespace {

using CatalogueTest = WindowTest;

// Mouse events on a QListWidget go to its viewport, so the click is sent there at the centre of
// the item's visual rectangle.
void clickItem(QListWidget* list, int row) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

// Label texts in panel order, ready to compare with a QStringList.
QStringList texts(const std::array<QLabel*, 5>& labels) {
    QStringList out;
    for (QLabel* label : labels)
        out << label->text();
    return out;
}

TEST_F(CatalogueTest, SelectingOilPastelShowsItsNamesValuesAndMarkers) {
    // ListBoxes is indexed from 0 while effect numbers count lists from 1: ListBoxes[2], row 1 is
    // effect 301, the same effect ListBoxItemClick(3, 1) selects.
    clickItem(window->ListBoxes[2], 1);
    EXPECT_EQ(window->SelectedEffectNumber, 301);
    EXPECT_EQ(texts(window->ParamLabels),
              (QStringList{"min brush size", "max brush size", "iterations", "quality", "opacity"}));
    EXPECT_EQ(texts(window->ValueLabels), (QStringList{"10", "70", "30", "30", "100"}));
    EXPECT_EQ(window->trackBarValues(), (std::array{10, 70, 30, 30, 100}));

    // All four lists are walked: only the selected item starts with ▶ and every other item starts
    // with ‣.
    for (int list = 0; list < 4; ++list)
        for (int row = 0; row < window->ListBoxes[list]->count(); ++row) {
            const QString text = window->ListBoxes[list]->item(row)->text();
            const QChar expected = (list == 2 && row == 1) ? QChar(0x25B6) : QChar(0x2023);
            EXPECT_EQ(text.at(0), expected)
                << "list " << list + 1 << " item " << row << ": " << qPrintable(text);
        }
    EXPECT_EQ(window->ListBoxes[2]->item(1)->text(), QStringLiteral("\u25B6 Oil pastel"))
        << "only the marker changes";
    // Selecting an effect starts the preview timer.
    EXPECT_TRUE(window->UpdatePreviewTimer->isActive()) << "a preview of the new effect follows";
}

TEST_F(CatalogueTest, PanelPartsFollowTheSelectedEffect) {
    // Expected state for one selection: whether the brushes window is visible and whether the
    // erase switch is enabled.
    struct Case {
        int list, row, effect;
        bool brushes, erase;
    };
    // Among these cases, only 301 and 303 show the brushes window; the erase switch is enabled for
    // 301, 303, 305 and 202.
    const Case cases[] = {
        {3, 1, 301, true, true},   {3, 3, 303, true, true},  {3, 4, 304, false, false},
        {3, 5, 305, false, true},  {2, 2, 202, false, true}, {1, 0, 100, false, false},
        {4, 1, 401, false, false},
    };
    for (const Case& c : cases) {
        window->ListBoxItemClick(c.list, c.row);
        EXPECT_EQ(window->SelectedEffectNumber, c.effect);
        // isVisibleTo checks visibility relative to the window, so the result does not depend on
        // whether the test window itself is shown.
        EXPECT_EQ(window->LoadBrushesWindow->isVisibleTo(window.get()), c.brushes) << c.effect;
        EXPECT_EQ(window->EraseBdSwitch->isEnabled(), c.erase) << c.effect;
    }
    // A disabled switch keeps its state.
    EXPECT_TRUE(window->FEraseBdChecked);
}

// ExpanderClick counts lists from 1 while Expanders is indexed from 0. An open expander is 25 px
// of header plus 30 px per item: three items give 115 px and two give 85 px.
TEST_F(CatalogueTest, AccordionOpensOneListAtATime) {
    EXPECT_TRUE(window->Expanders[2]->isExpanded()) << "Painting is open at start";
    window->ExpanderClick(1);
    EXPECT_TRUE(window->Expanders[0]->isExpanded());
    EXPECT_FALSE(window->Expanders[2]->isExpanded());
    EXPECT_EQ(window->Expanders[0]->height(), 3 * 30 + 25);
    EXPECT_EQ(window->Expanders[2]->height(), 25);
    // Clicking the open list again closes it, which leaves every list closed.
    window->ExpanderClick(1);
    for (EffectExpander* expander : window->Expanders)
        EXPECT_FALSE(expander->isExpanded());
    // The side icon toggles too.
    QTest::mouseClick(window->Expanders[3]->sideIcon(), Qt::LeftButton);
    EXPECT_TRUE(window->Expanders[3]->isExpanded());
    EXPECT_EQ(window->Expanders[3]->height(), 2 * 30 + 25);
}

TEST_F(CatalogueTest, ValueLabelsShowTheRoundedTrackBarValue) {
    // 42.5 gives 42 and 43.5 gives 44, so halves round to even; 0.49 and 99.51 round to the
    // nearest whole number as usual.
    const std::pair<double, QString> cases[] = {{42.5, "42"}, {43.5, "44"}, {0.49, "0"}, {99.51, "100"}};
    for (const auto& [position, label] : cases) {
        window->TrackBars[1]->setPosition(position);
        EXPECT_EQ(window->ValueLabels[1]->text(), label) << position;
    }
    // 250 lies outside the range, and the label shows the clamped 100.
    window->TrackBars[1]->setPosition(250);
    EXPECT_EQ(window->ValueLabels[1]->text(), "100") << "the bar shows values beyond 100 clamped";
}

TEST_F(CatalogueTest, TrackBarValuesReachTheTableOnlyWhenThePreviewTimerFires) {
    // At start the bars edit effect 300, whose first value is 30.
    window->TrackBars[0]->setPosition(55);
    EXPECT_EQ(parametersOf(window->Params, 300)->Value1, 30) << "moving a bar alone stores nothing";
    window->UpdatePreviewTimerTimer();
    EXPECT_EQ(parametersOf(window->Params, 300)->Value1, 30) << "without a picture the timer only stops";
    EXPECT_FALSE(window->UpdatePreviewTimer->isActive());

    // With a picture loaded, the timer handler copies the bar positions into the table, so Value1
    // becomes 55.
    loadSolid({300, 300}, 0xFF808080);
    window->TrackBars[0]->setPosition(55);
    window->UpdatePreviewTimerTimer();
    EXPECT_EQ(parametersOf(window->Params, 300)->Value1, 55);
}

TEST_F(CatalogueTest, EraseSwitchTogglesAndSlidesItsThumb) {
    ASSERT_TRUE(window->FEraseBdChecked);
    EXPECT_EQ(window->EraseBdSwitch->thumbX(), ToggleSwitch::kThumbOnX);
    // The flag changes on the click itself; the thumb slides to its new place over time, so the
    // test polls for it.
    QTest::mouseClick(window->EraseBdSwitch, Qt::LeftButton);
    EXPECT_FALSE(window->FEraseBdChecked);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window->EraseBdSwitch->thumbX() == ToggleSwitch::kThumbOffX; }, 1000));
    QTest::mouseClick(window->EraseBdSwitch, Qt::LeftButton);
    EXPECT_TRUE(window->FEraseBdChecked);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window->EraseBdSwitch->thumbX() == ToggleSwitch::kThumbOnX; }, 1000));
}

TEST_F(CatalogueTest, ResetRestoresNamesChangedByALoadedFile) {
    window->ListBoxItemClick(3, 1); // Oil pastel
    // A copy of the table with one name and one value changed for 301 and one name changed for
    // 100, to show what a loaded file brings in and what reset undoes.
    ParameterTable changed = window->Params;
    parametersOf(changed, 301)->Name1 = QStringLiteral("grain");
    parametersOf(changed, 301)->Value1 = 77;
    parametersOf(changed, 100)->Name2 = QStringLiteral("smudge");
    const QString file = dir.filePath(QStringLiteral("mine.ptv"));
    ASSERT_TRUE(SaveParameters(changed, file, nullptr));

    // nextOpen feeds the file dialog that the load icon's handler opens.
    nextOpen = file;
    window->SkSvg44Click();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(parametersOf(window->Params, 301)->Name1, "grain");
    EXPECT_EQ(window->TrackBars[0]->roundedValue(), 77) << "the bars follow the loaded file";
    // Selecting the effect again refreshes the panel labels from the loaded table.
    window->ListBoxItemClick(3, 1);
    EXPECT_EQ(window->ParamLabels[0]->text(), "grain");

    // A double click on the parameters label resets names and values for every effect and moves
    // the bars back.
    QTest::mouseDClick(window->ParamsLabel, Qt::LeftButton);
    EXPECT_EQ(parametersOf(window->Params, 301)->Name1, "min brush size");
    EXPECT_EQ(parametersOf(window->Params, 100)->Name2, "edge darkness")
        << "every effect, not only the selected";
    EXPECT_EQ(window->TrackBars[0]->roundedValue(), 10);
    EXPECT_EQ(window->ParamLabels[0]->text(), "min brush size");
}

TEST_F(CatalogueTest, SavingParametersReportsSuccessOrTheError) {
    nextSave = dir.filePath(QStringLiteral("all.ptv"));
    window->SkSvg45Click();
    ASSERT_EQ(messages, QStringList{"Parameters saved successfully!"});
    QFile file(nextSave);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Counting CRLF pairs checks both the line ends and the number of lines the whole table
    // writes.
    EXPECT_EQ(file.readAll().count("\r\n"), 2403);

    // The folder does not exist, so saving fails and the error is reported with its prefix.
    nextSave = dir.filePath(QStringLiteral("no/such/folder/all.ptv"));
    window->SkSvg45Click();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages.last().startsWith("Error saving parameters: ")) << qPrintable(messages.last());
}

TEST_F(CatalogueTest, ParameterFileIconsAppearOnHoverAndFadeAfterTwoTicks) {
    EXPECT_FALSE(window->loadParamsIcon->isVisible());
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    // An enter event sent straight to the label shows both icons and sets the housekeeping tag to
    // 2.
    QCoreApplication::sendEvent(window->ParamsLabel, &enter);
    EXPECT_TRUE(window->loadParamsIcon->isVisible());
    EXPECT_TRUE(window->saveParamsIcon->isVisible());
    EXPECT_EQ(window->CleanUpTimerTag, 2);
    // Each housekeeping call lowers the tag by one; at 0 the fade begins.
    window->CleanUpTimerTimer();
    EXPECT_EQ(window->CleanUpTimerTag, 1);
    window->CleanUpTimerTimer();
    EXPECT_EQ(window->CleanUpTimerTag, 0);
    // The fade runs 3 s after a 3 s delay and hides the icons at its end.
    EXPECT_TRUE(window->loadParamsIcon->isVisible());

    // Clicking an icon hides both at once (the dialog is cancelled here).
    nextOpen.clear();
    // With nextOpen cleared, the dialog returns nothing, yet both icons are still hidden.
    window->SkSvg44Click();
    EXPECT_FALSE(window->loadParamsIcon->isVisible());
    EXPECT_FALSE(window->saveParamsIcon->isVisible());
}

} // namespace
} // namespace pictavo
