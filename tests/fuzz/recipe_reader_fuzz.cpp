// libFuzzer target for the recipe reader: any bytes are either refused with a message or read into
// a recipe that writes and reads back to the same steps and the same text.
#include "io/recipe.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const std::optional<pictavo::Recipe> recipe = pictavo::parseRecipe(bytes, &error);
    if (!recipe) {
        if (error.isEmpty()) {
            std::fprintf(stderr, "recipe: refused without a message\n");
            std::abort();
        }
        return 0;
    }
    const QByteArray written = pictavo::recipeToJson(*recipe);
    const std::optional<pictavo::Recipe> again = pictavo::parseRecipe(written, &error);
    if (!again || again->steps.size() != recipe->steps.size()) {
        std::fprintf(stderr, "recipe: a written recipe does not read back: %s\n", qPrintable(error));
        std::abort();
    }
    for (std::size_t i = 0; i < recipe->steps.size(); ++i)
        if (!(again->steps[i] == recipe->steps[i])) {
            std::fprintf(stderr, "recipe: step %zu changed on the way through a file\n", i + 1);
            std::abort();
        }
    if (pictavo::recipeToJson(*again) != written) {
        std::fprintf(stderr, "recipe: writing is not stable\n");
        std::abort();
    }
    return 0;
}
