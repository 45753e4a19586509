// The recipe of the shown state: the steps followed back through the states they were made from,
// so undone branches are left out, and a state a recipe cannot hold (or one that left the ring)
// makes the recipe unavailable with a reason.
#include "history/image_history.h"

#include <gtest/gtest.h>

namespace pictavo {
namespace {

QImage picture(QRgb color) {
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

StateRecord rotate(bool clockwise) {
    return StateRecord::of(RotateStep{clockwise});
}

std::vector<bool> rotations(const Recipe& recipe) {
    std::vector<bool> out;
    for (const RecipeStep& s : recipe.steps)
        out.push_back(std::get<RotateStep>(s).clockwise);
    return out;
}

TEST(StateRecipe, FollowsTheStatesThePictureWasMadeFromNotTheRingOrder) {
    TImageHistory history;
    const QImage photo = picture(0xFF102030);
    history.Save(photo, photo, StateRecord::newPicture());
    history.Save(picture(0xFF000001), photo, rotate(true));  // S2
    history.Save(picture(0xFF000002), photo, rotate(false)); // S3
    QImage d, s;
    ASSERT_TRUE(history.Undo(d, s));                        // back at S2
    history.Save(picture(0xFF000003), photo, rotate(true)); // S4, made from S2
    QString error;
    std::optional<Recipe> recipe = history.RecipeToCursor(&error);
    ASSERT_TRUE(recipe) << error.toStdString();
    EXPECT_EQ(rotations(*recipe), (std::vector<bool>{true, true}));

    ASSERT_TRUE(history.Undo(d, s)); // S3, which the undone branch made
    recipe = history.RecipeToCursor(&error);
    ASSERT_TRUE(recipe) << error.toStdString();
    EXPECT_EQ(rotations(*recipe), (std::vector<bool>{true, false}));

    // A newly opened picture starts a recipe of its own.
    history.Save(photo, photo, StateRecord::newPicture());
    recipe = history.RecipeToCursor(&error);
    ASSERT_TRUE(recipe);
    EXPECT_TRUE(recipe->steps.empty());
}

TEST(StateRecipe, UnrecordedStatesAndLostStartsAreReported) {
    TImageHistory history;
    const QImage photo = picture(0xFF102030);
    QString error;
    EXPECT_FALSE(history.RecipeToCursor(&error));

    history.Save(photo, photo, StateRecord::newPicture());
    history.Save(picture(0xFF000001), photo, StateRecord::unrecorded(QStringLiteral("a cancelled effect")));
    history.Save(picture(0xFF000002), photo, rotate(true));
    EXPECT_FALSE(history.RecipeToCursor(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("a cancelled effect"))) << error.toStdString();

    // The ring keeps 100 states: after 100 steps the opened picture is gone.
    history.Save(photo, photo, StateRecord::newPicture());
    for (int i = 0; i < TImageHistory::kCapacity; ++i)
        history.Save(picture(0xFF000000u + unsigned(i)), photo, rotate(true));
    EXPECT_FALSE(history.RecipeToCursor(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("no longer holds"))) << error.toStdString();
}

} // namespace
} // namespace pictavo
