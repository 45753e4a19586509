// A render fixture, pictures and pixel checks shared by the effect tests.
#pragma once

#include "core/pixel.h"
#include "effects/effects.h"
#include "engine/effect_runner.h"
#include "engine/effect_table.h"
#include "engine/headless_host.h"
#include "engine/repository.h"

#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace pictavo::effect_test {

// A picture of one stored (premultiplied) value.
inline QImage flat(int w, int h, TAlphaColor stored) {
    QImage image = makeSurface(w, h);
    image.fill(stored);
    return image;
}

// A picture made pixel by pixel from `at(x, y)`, stored values.
inline QImage drawn(int w, int h, const std::function<TAlphaColor(int, int)>& at) {
    QImage image = makeSurface(w, h);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<TAlphaColor*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = at(x, y);
    }
    return image;
}

// A photo-like picture: smooth opaque gradients with a hard-edged block in the middle.
inline QImage blockPhoto(int w, int h) {
    return drawn(w, h, [w, h](int x, int y) -> TAlphaColor {
        const bool block = x > w / 3 && x < 2 * w / 3 && y > h / 3 && y < 2 * h / 3;
        return block ? makeColor(255, 30, 40, 160)
                     : makeColor(255, unsigned(60 + 150 * x / w), unsigned(90 + 120 * y / h), 140);
    });
}

// The stored (premultiplied) value of one pixel.
inline TAlphaColor pixelAt(const QImage& image, int x, int y) {
    return reinterpret_cast<const TAlphaColor*>(image.constScanLine(y))[x];
}

inline std::string hex(TAlphaColor c) {
    std::ostringstream out;
    out << std::hex << std::setw(8) << std::setfill('0') << c;
    return out.str();
}

// Every pixel of `image` is `color`, stored values; reports the first that is not.
inline ::testing::AssertionResult allPixels(const QImage& image, TAlphaColor color) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (pixelAt(image, x, y) != color)
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is "
                                                     << hex(pixelAt(image, x, y)) << ", not " << hex(color);
    return ::testing::AssertionSuccess();
}

// Every pixel has alpha 0.
inline bool allTransparent(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (alphaOf(row[x]) != 0) return false;
    }
    return true;
}

// No colour channel above the alpha: every pixel a valid premultiplied value.
inline bool validPremultiplied(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const TAlphaColor c = row[x];
            if (redOf(c) > alphaOf(c) || greenOf(c) > alphaOf(c) || blueOf(c) > alphaOf(c)) return false;
        }
    }
    return true;
}

// The catalogue's default parameters of effect `number`.
inline std::array<int, 5> defaultParams(int number) {
    std::array<int, 5> p{};
    const EffectEntry* entry = findEffect(builtInEffects(), number);
    if (!entry) {
        ADD_FAILURE() << "no effect " << number << " in the catalogue";
        return p;
    }
    for (int k = 0; k < 5; ++k)
        p[k] = entry->params[k].value;
    return p;
}

// The numbers of the catalogue's effects that have a procedure (the ones a run can paint with).
inline std::vector<int> builtEffectNumbers() {
    std::vector<int> numbers;
    for (const EffectEntry& e : builtInEffects())
        if (e.proc) numbers.push_back(e.number);
    return numbers;
}

// What a render does with the host's document, the whole picture an effect may read besides its
// source (for its background, or to place a preview's crop).
enum class Document {
    Untouched,     // the host holds what the test loaded, if anything
    Source,        // every render loads its source as the document first
    SourceIfEmpty, // a render loads its source only while the host holds no document
};

// Which repository the host hands the effect.
enum class Resources {
    None,    // none: the effect does without its pictures
    BuiltIn, // the fixture's `repository`, made as the built-in set
    Own,     // the fixture's `repository`, made empty for the test to fill
};

struct RenderSetup {
    int effect = 0;
    std::array<int, 5> defaults{};       // the parameters of render(source)
    bool preview = false;                // the run kind of a render that names none
    std::optional<std::uint32_t> seed{}; // the runs' seed; none: every run draws a fresh one
    // Pin `seed` before every render that names no seed of its own, instead of once when the
    // fixture is made (so a test's own seed lasts only for its own render).
    bool seedEveryRender = false;
    Document document = Document::Untouched;
    Resources resources = Resources::None;
};

// Renders one effect through the runner onto a blank surface of the source's size, as a full run
// or a preview, and expects the run to finish.
template <class Host = HeadlessHost> class EffectRenderTest : public ::testing::Test {
protected:
    explicit EffectRenderTest(const RenderSetup& setup) : setup_(setup) {
        if (setup.resources == Resources::BuiltIn) repository = Repository::builtIn();
        if (setup.resources != Resources::None) host.setRepository(&repository);
        if (setup.seed && !setup.seedEveryRender) runner.setFixedSeed(*setup.seed);
    }

    QImage render(const QImage& source) { return render(source, setup_.defaults); }
    QImage render(const QImage& source, const std::array<int, 5>& p) {
        return render(source, p, setup_.preview);
    }
    QImage render(const QImage& source, const std::array<int, 5>& p, bool preview) {
        if (setup_.seedEveryRender && setup_.seed) runner.setFixedSeed(*setup_.seed);
        return renderAsIs(source, p, preview);
    }
    QImage render(const QImage& source, const std::array<int, 5>& p, bool preview, std::uint32_t seed) {
        runner.setFixedSeed(seed);
        return renderAsIs(source, p, preview);
    }

    Repository repository;
    Host host;
    EffectRunner runner{host, builtInEffects()};

private:
    QImage renderAsIs(const QImage& source, const std::array<int, 5>& p, bool preview) {
        if (setup_.document == Document::Source ||
            (setup_.document == Document::SourceIfEmpty && host.sourceImage().isNull()))
            host.load(source);
        QImage dest = makeSurface(source.width(), source.height());
        EXPECT_TRUE(runner.renderSynchronously(source, dest, setup_.effect, p, preview));
        return dest;
    }

    RenderSetup setup_;
};

} // namespace pictavo::effect_test
