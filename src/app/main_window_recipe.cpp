// Recipes in the window: "Save recipe..." writes the steps that made the shown picture, followed
// back through the history; "Apply recipe..." replays a recipe's steps on the picture on a worker
// that holds the busy slot like an effect run, with one history state per step. The replay is the
// command line's (tools/recipe_replay), so both give the same pixels.
#include "app/main_window.h"

#include "app/gui_host.h"
#include "engine/effect_runner.h"
#include "history/image_history.h"
#include "io/recipe.h"
#include "tools/recipe_replay.h"

#include <QFileInfo>

namespace pictavo {

namespace {
const QString kRecipeFilter = QStringLiteral("Recipes (*.json);;All files (*)");
}

void TForm1::saveRecipe() {
    if (IsEffectRunning() || FSkImage.isNull()) return;
    QString error;
    const std::optional<Recipe> recipe = FHistory->RecipeToCursor(&error);
    if (!recipe) {
        showMessage(QStringLiteral("Cannot save a recipe: ") + error);
        return;
    }
    if (recipe->steps.empty()) {
        showMessage(QStringLiteral("The picture has no steps yet: apply an effect or a tool first."));
        return;
    }
    const QString fileName =
        services_.saveFileName(QStringLiteral("Save recipe"), kRecipeFilter, QStringLiteral("json"));
    if (fileName.isEmpty()) return;
    if (!writeRecipeFile(*recipe, fileName, &error))
        showMessage(QStringLiteral("Error saving recipe: ") + error);
}

void TForm1::applyRecipe() {
    if (IsEffectRunning() || FSkImage.isNull() || FSkSourceImage.isNull()) return;
    const QString fileName = services_.openFileName(QStringLiteral("Apply recipe"), kRecipeFilter);
    if (fileName.isEmpty()) return;
    QString error;
    std::optional<Recipe> recipe = readRecipeFile(fileName, &error);
    if (!recipe) {
        showMessage(QStringLiteral("Error loading recipe: ") + error);
        return;
    }
    if (recipe->steps.empty()) return;
    const std::uint64_t token = runner_->tryClaimBusySlot(kRecipeBusyNumber);
    if (token == 0) return;
    runner_->clearCancelRequest();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    recipeStop_ = stop;
    UpdateProgressBar(0);
    updateActions();

    const bool started = runner_->startWorker([this, recipe = std::move(*recipe), stop, token,
                                               baseDir = QFileInfo(fileName).absolutePath(),
                                               doc = RecipeDocument{FSkImage, FSkSourceImage}]() mutable {
        RecipeReplayer replayer(*runner_, *repository_, baseDir);
        replayer.cancelled = [this, stop] { return stop->load() || runner_->cancelRequested(); };
        QString error;
        StepStatus status = StepStatus::Done;
        const int count = int(recipe.steps.size());
        for (int i = 0; i < count && status == StepStatus::Done; ++i) {
            const RecipeStep& step = recipe.steps[std::size_t(i)];
            status = replayer.apply(step, i, doc, &error);
            if (status != StepStatus::Done) break;
            host_->runOnUiThread([&] {
                const bool resized = doc.display.size() != FSkImage.size();
                FSkImage = doc.display;
                FSkSourceImage = doc.source;
                FHistory->Save(FSkImage, FSkSourceImage, StateRecord::of(step));
                if (resized) CalculateBestFitAndCenter();
                redrawWorkspace();
                UpdateProgressBar((i + 1) * 100 / count);
            });
        }
        host_->runOnUiThread([&] {
            // An effect step that was stopped may have shown a partial picture: the last finished
            // step's picture comes back.
            FSkImage = doc.display;
            FSkSourceImage = doc.source;
            redrawWorkspace();
            UpdateProgressBar(101);
            runner_->releaseBusySlot(token);
            if (recipeStop_ == stop) recipeStop_.reset();
            updateActions();
            if (status == StepStatus::Failed && !closing_)
                showMessage(QStringLiteral("Error applying recipe: ") + error);
        });
    });
    if (!started) {
        UpdateProgressBar(101);
        runner_->releaseBusySlot(token);
        recipeStop_.reset();
        updateActions();
    }
}

} // namespace pictavo
