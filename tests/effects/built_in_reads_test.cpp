// Which built-in pictures a run decodes: only those its effect reads, since each is decoded on
// first use. A run of Dream glow decodes none. Adding an effect to the catalogue adds it here.
#include "core/pixel.h"
#include "effect_test_support.h"
#include "effects/effects.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "engine/repository.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace pictavo {
namespace {

QImage photo(int w, int h) {
    QImage image = makeSurface(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, makeColor(255, 40 + x * 3, 60 + y * 2, (x / 8 + y / 8) % 2 ? 200 : 30));
    return image;
}

class BuiltInReads : public ::testing::TestWithParam<int> {};

TEST_P(BuiltInReads, ARunDecodesOnlyThePicturesItsEffectReads) {
    // The files each effect paints with; every other effect reads no built-in picture.
    static const std::map<int, std::multiset<std::string>> reads = {
        {100, {"pencil-texture.png"}},
        {300, {"watercolor-texture.png"}}, // through the luminance grid
        {301, {"pastel-brushes.png"}},
        {302, {"watercolor-brushes.png"}},
        {303, {"default-brushes.png"}},
        {304, {"template-matching-brushes.png"}},
        {305, {"template-matching-brushes.png"}},
    };
    const int number = GetParam();
    std::mutex mutex;
    std::multiset<std::string> decoded;
    Repository repository = Repository::builtInFrom([&](const QString& file) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            decoded.insert(file.toStdString());
        }
        return Repository::decodeBuiltInPicture(file);
    });
    HeadlessHost host;
    host.setRepository(&repository);
    host.load(photo(128, 112)); // the oil pastel paints nothing on pictures of 99 or less
    const EffectEntry* entry = findEffect(builtInEffects(), number);
    ASSERT_NE(entry, nullptr);
    {
        EffectRunner runner(host, builtInEffects());
        runner.setFixedSeed(3);
        runner.ProcessEffect(number, entry->params[0].value, entry->params[1].value, entry->params[2].value,
                             entry->params[3].value, entry->params[4].value, false);
        runner.waitForIdle();
    }
    ASSERT_EQ(host.historySaves(), 1) << "effect " << number << " finished";
    const auto expected = reads.find(number);
    EXPECT_EQ(decoded, expected == reads.end() ? std::multiset<std::string>{} : expected->second)
        << "each picture read is decoded once";
}

INSTANTIATE_TEST_SUITE_P(Catalogue, BuiltInReads, ::testing::ValuesIn(effect_test::builtEffectNumbers()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param);
                         });

} // namespace
} // namespace pictavo
