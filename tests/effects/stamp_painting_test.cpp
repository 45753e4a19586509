#include "core/raster.h"
#include "effects/effects.h"
#include "effects/painting/stamp_painting.h"
#include "effects/painting/stamp_queue.h"
#include "engine/effect_context.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <new>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace pictavo {
namespace {

// ---------------------------------------------------------------------------------------------
// Pixel math.

TEST(StampPixelMath, ColorErrorWeighsAlphaTwice) {
    struct Case {
        TAlphaColor a, b;
        int expected;
    };
    const Case cases[] = {
        {0xFF102030u, 0xFF102030u, 0},
        {0xFF000000u, 0xFFFFFFFFu, 765},
        {0x00000000u, 0xFFFFFFFFu, 1275},
        {0x80402010u, 0x40402010u, 128},
        {0xFF0A141Eu, 0xFA141E0Au, 10 + 10 + 10 + 20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colorError(c.a, c.b), c.expected) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(colorError(c.b, c.a), c.expected) << std::hex << c.b << " " << c.a;
    }
}

// The formula as written, one channel at a time.
TAlphaColor stampOverReference(TAlphaColor s, TAlphaColor d) {
    const int sa = int(s >> 24);
    if (sa == 255) return s;
    TAlphaColor out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int k = int((d >> shift) & 255) * (255 - sa);
        const int v = int((s >> shift) & 255) + ((k + (k >> 7)) >> 8);
        out |= TAlphaColor(v & 255) << shift;
    }
    return out;
}

TEST(StampPixelMath, StampOverMatchesTheFormulaForEveryPremultipliedPair) {
    // Every stamp alpha, every colour value a premultiplied stamp can carry with it, every
    // canvas value (the channels are independent, so one channel of the canvas stands for all).
    for (int sa = 0; sa < 256; ++sa) {
        for (int sc = 0; sc <= sa; ++sc) {
            const TAlphaColor s = makeColor(unsigned(sa), unsigned(sc), unsigned(sa - sc), unsigned(sc / 2));
            for (int dc = 0; dc < 256; ++dc) {
                const TAlphaColor d =
                    makeColor(unsigned(dc), unsigned(255 - dc), unsigned(dc), unsigned(dc / 3));
                const TAlphaColor got = stampOver(s, d), want = stampOverReference(s, d);
                if (got != want)
                    FAIL() << std::hex << "s " << s << " d " << d << ": " << got << " != " << want;
                // Within one step of s + d (1 - sa / 255) in every channel.
                for (int shift = 0; shift < 32; shift += 8) {
                    const double exact = ((s >> shift) & 255) + ((d >> shift) & 255) * (255 - sa) / 255.0;
                    if (std::abs(double((got >> shift) & 255) - exact) > 1.0)
                        FAIL() << std::hex << "s " << s << " d " << d << ": " << got;
                }
            }
        }
    }
}

TEST(StampPixelMath, TransparentStampsChangeNothingAndOpaqueCanvasesStayOpaque) {
    for (int d = 0; d < 256; ++d) {
        const TAlphaColor canvas = makeColor(unsigned(d), unsigned(d), unsigned(d / 2), unsigned(d / 3));
        ASSERT_EQ(stampOver(0, canvas), canvas) << d;
        const TAlphaColor stamp = makeColor(unsigned(d), unsigned(d / 2), 0, unsigned(d));
        ASSERT_EQ(alphaOf(stampOver(stamp, 0xFF808080u)), 255) << d;
    }
}

TEST(StampPixelMath, CompositingMatchesStampOverPixelByPixel) {
    // Rows of every width from 1 to 11 at every start column mod 4 (the vector loop and its tail),
    // with transparent stamp pixels that carry colour (skipped), opaque ones, and channels that
    // overflow (capped).
    RandomGenerator rng(7);
    const TAlphaColor special[] = {0x00FF00FFu, 0xFF123456u, 0x80FFFFFFu, 0x01000000u, 0u};
    for (int width = 1; width <= 11; ++width)
        for (int left = 0; left < 4; ++left) {
            StampScratch scratch(16);
            std::vector<TAlphaColor> canvas(16 * 16), want;
            std::vector<TAlphaColor*> rows;
            for (int y = 0; y < 16; ++y) {
                rows.push_back(canvas.data() + y * 16);
                for (int x = 0; x < 16; ++x) {
                    const int pick = rng.Random(10);
                    scratch.row(y)[x] =
                        pick < 5 ? special[pick]
                                 : TAlphaColor(rng.Random(1 << 16)) << 16 | TAlphaColor(rng.Random(1 << 16));
                    canvas[std::size_t(y) * 16 + x] =
                        TAlphaColor(rng.Random(1 << 16)) << 16 | TAlphaColor(rng.Random(1 << 16));
                }
            }
            scratch.setDirty(QRect(0, 0, 16, 16));
            const QRect window(left, 2, width, 3);
            want = canvas;
            for (int y = window.top(); y <= window.bottom(); ++y)
                for (int x = window.left(); x <= window.right(); ++x) {
                    const TAlphaColor sp = scratch.row(y)[x];
                    TAlphaColor& d = want[std::size_t(y + 1) * 16 + x + 2];
                    if (alphaOf(sp) != 0) d = stampOver(sp, d);
                }
            scratch.compositeOnto(rows.data(), 2, 1, window);
            ASSERT_EQ(canvas, want) << "width " << width << " left " << left;
        }
}

// ---------------------------------------------------------------------------------------------
// Relief.

// A 9 x 9 block of (A 200, grey 100) around the centre (10, 10) of a 21 x 21 scratch.
StampScratch reliefFixture() {
    StampScratch scratch(21);
    for (int y = 6; y <= 14; ++y)
        for (int x = 6; x <= 14; ++x)
            scratch.row(y)[x] = makeColor(200, 100, 100, 100);
    scratch.setDirty(QRect(6, 6, 9, 9));
    return scratch;
}

TEST(ImpastoReliefTest, LightsTheLeftAndLowerFlanksAndShadesTheOthers) {
    // size 10: c = 5, d = 7. At (6, 10): t = 200 - 0 -> 40, u = 0, k1 = 120, k2 = 120 x 156 div 255
    // = 73, dist 4, f = 255 - 1020 div 7 = 110, A = 73 x (12100 div 255) div 255 = 13,
    // channel 100 + 13 x 100 div 512 = 102. Mirrored: k2 = -73, A = -13, n = 255 - 6,
    // channel 100 x 249 shr 8 = 97.
    StampScratch scratch = reliefFixture();
    ImpastoRelief(scratch, 10, 10, 30, 1, 19);
    EXPECT_EQ(scratch.row(10)[6], makeColor(200, 102, 102, 102));  // alpha rises to the right
    EXPECT_EQ(scratch.row(14)[10], makeColor(200, 102, 102, 102)); // alpha falls downwards
    EXPECT_EQ(scratch.row(10)[14], makeColor(200, 97, 97, 97));
    EXPECT_EQ(scratch.row(6)[10], makeColor(200, 97, 97, 97));
    EXPECT_EQ(scratch.row(10)[10], makeColor(200, 100, 100, 100)); // flat inside
    EXPECT_EQ(scratch.row(6)[6], makeColor(200, 100, 100, 100));   // t - u = 0 at the corner
    EXPECT_EQ(scratch.row(7)[6], makeColor(200, 100, 100, 100));   // dist 7 is not below d
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x) {
            const bool inside = x >= 6 && x <= 14 && y >= 6 && y <= 14;
            ASSERT_EQ(alphaOf(scratch.row(y)[x]), inside ? 200 : 0) << x << "," << y;
        }
}

TEST(ImpastoReliefTest, StaysInsideItsRowsAndColumnsAndSkipsFaintPixels) {
    StampScratch scratch = reliefFixture();
    ImpastoRelief(scratch, 10, 10, 30, 7, 13); // the block's outer ring is not visited
    EXPECT_EQ(scratch.row(10)[6], makeColor(200, 100, 100, 100));
    EXPECT_EQ(scratch.row(10)[14], makeColor(200, 100, 100, 100));

    StampScratch faint(21);
    for (int y = 6; y <= 14; ++y)
        for (int x = 6; x <= 14; ++x)
            faint.row(y)[x] = makeColor(5, 5, 5, 5);
    faint.setDirty(QRect(6, 6, 9, 9));
    ImpastoRelief(faint, 10, 10, 30, 1, 19);
    EXPECT_EQ(faint.row(10)[6], makeColor(5, 5, 5, 5));
}

// ---------------------------------------------------------------------------------------------
// Brush masks and stamps.

QImage cellOf(const std::function<int(int x, int y)>& alpha) {
    QImage cell = makeSurface(256, 256);
    for (int y = 0; y < 256; ++y) {
        auto* row = reinterpret_cast<TAlphaColor*>(cell.scanLine(y));
        for (int x = 0; x < 256; ++x) {
            const unsigned a = unsigned(alpha(x, y));
            row[x] = makeColor(a, a, a, a);
        }
    }
    return cell;
}

QImage blobCell() {
    return cellOf([](int x, int y) {
        const double d = std::hypot(x - 110.0, (y - 140.0) * 2.2);
        return d < 100 ? int(255 - d * 2) : 0;
    });
}

TEST(StampTest, AnUnturnedFullSizeStampReproducesTheCellsAlpha) {
    // Bilinear sampling on texel centres returns the texels (Mitchell's cubic would soften them).
    const QImage cell = blobCell();
    const BrushMask mask(cell);
    const StampTint white(0xFFFFFFFFu, 255);
    StampScratch scratch(256);
    Stamp(mask, 128, 256, 0, Sampling::Medium, white).drawInto(scratch);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const unsigned a = alphaOf(reinterpret_cast<const TAlphaColor*>(cell.constScanLine(y))[x]);
            ASSERT_EQ(scratch.row(y)[x], makeColor(a, a, a, a)) << x << "," << y;
        }
}

TEST(StampTest, SparseVisitsSeeExactlyThePixelsOfTheFullDraw) {
    const BrushMask mask(blobCell());
    const StampTint tint(0xFF3080C0u, 200);
    struct Case {
        double size, angle;
        Sampling sampling;
        int step;
    };
    const Case cases[] = {{37, 0.3, Sampling::Medium, 2},  {128, -1.1, Sampling::Medium, 5},
                          {300, 2.0, Sampling::Medium, 4}, {61, 0.7, Sampling::High, 4},
                          {90, 3.0, Sampling::High, 1},    {5, 0.5, Sampling::Medium, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " angle " << c.angle << " step " << c.step);
        const Stamp stamp(mask, 250, c.size, c.angle, c.sampling, tint);
        StampScratch scratch(500);
        stamp.drawInto(scratch);
        int visited = 0;
        for (int y = 0; y < 500; y += c.step) {
            std::vector<int> seen;
            stamp.visitRow(y, 1, 499, c.step, [&](int x, TAlphaColor p) {
                ASSERT_EQ((x - 1) % c.step, 0);
                ASSERT_EQ(p, scratch.row(y)[x]) << x << "," << y;
                seen.push_back(x);
            });
            std::size_t next = 0;
            for (int x = 1; x < 500; x += c.step) {
                const bool painted = alphaOf(scratch.row(y)[x]) != 0;
                const bool listed = next < seen.size() && seen[next] == x;
                ASSERT_EQ(painted, listed) << x << "," << y;
                next += listed;
            }
            visited += int(seen.size());
        }
        EXPECT_GT(visited, 0);
    }
}

TEST(StampTest, RowScoresAddUpThePerPixelColourErrors) {
    // Source and canvas of hashed bytes (premultiplied), with about every fourth canvas pixel equal
    // to the source, against the colour errors of visitRow's pixels added up one by one.
    const BrushMask mask(blobCell());
    const StampTint tint(0xC0306090u, 230);
    auto pixelAt = [](std::uint32_t seed, int x, int y) {
        std::uint32_t h = (std::uint32_t(x) * 73856093u) ^ (std::uint32_t(y) * 19349663u) ^ seed;
        h *= 2654435761u;
        const unsigned a = (h >> 24) | (seed & 1 ? 0u : 0xF0u);
        auto part = [&](int shift) { return a ? ((h >> shift) & 255u) % (a + 1) : 0u; };
        return makeColor(a, part(0), part(8), part(16));
    };
    std::vector<TAlphaColor> src(500 * 500), canvas(500 * 500);
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 500; ++x) {
            src[std::size_t(y) * 500 + x] = pixelAt(1, x, y);
            canvas[std::size_t(y) * 500 + x] =
                (pixelAt(9, x, y) >> 30) == 0 ? pixelAt(1, x, y) : pixelAt(6, x, y);
        }
    struct Case {
        double size, angle;
        Sampling sampling;
        int step;
    };
    const Case cases[] = {{37, 0.3, Sampling::Medium, 2},  {300, -1.1, Sampling::Medium, 1},
                          {200, 2.0, Sampling::Medium, 4}, {61, 0.7, Sampling::High, 5},
                          {90, 3.0, Sampling::High, 1},    {30, 0.5, Sampling::Medium, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " angle " << c.angle << " step " << c.step);
        const Stamp stamp(mask, 250, c.size, c.angle, c.sampling, tint);
        TrialSums expected, sums;
        for (int y = 0; y < 500; y += c.step) {
            const TAlphaColor* s = src.data() + std::size_t(y) * 500;
            const TAlphaColor* d = canvas.data() + std::size_t(y) * 500;
            stamp.visitRow(y, 2, 497, c.step, [&](int x, TAlphaColor p) {
                const int before = colorError(s[x], d[x]), after = colorError(s[x], stampOver(p, d[x]));
                expected.before += before;
                expected.after += after;
                ++expected.count;
                if (before == 0) {
                    ++expected.sameCount;
                    expected.sameAfter += after;
                }
            });
            stamp.scoreRow(y, 2, 497, c.step, s, d, true, sums);
        }
        ASSERT_GT(expected.sameCount, 0);
        EXPECT_EQ(sums.before, expected.before);
        EXPECT_EQ(sums.after, expected.after);
        EXPECT_EQ(sums.count, expected.count);
        EXPECT_EQ(sums.sameCount, expected.sameCount);
        EXPECT_EQ(sums.sameAfter, expected.sameAfter);
    }
}

TEST(StampTest, DrawsCoverExactlyThePixelsWhoseCentresMapInsideTheCell) {
    // An opaque cell makes coverage visible: every pixel inside it is opaque. Checked at the ends
    // of every row, also for stamps larger than the scratch, straight and nearly straight angles,
    // and stamps of a pixel or two.
    const BrushMask opaque(cellOf([](int, int) { return 255; }));
    const StampTint tint(0xC0406080u, 230);
    struct Case {
        double size, angle;
        int centre;
    };
    const double pi = std::numbers::pi;
    const Case cases[] = {{1, 0.3, 20},      {1.5, pi / 4, 20}, {2.2, 1.0, 0},
                          {17, 0, 40},       {17, pi / 2, 40},  {17, pi, 39},
                          {17, -pi / 2, 41}, {33, 1e-9, 40},    {33, pi / 2 - 1e-9, 40},
                          {64, 0.7, 5},      {90, 2.3, 60},     {256, -2.9, 60},
                          {700, 0.4, 60},    {40, pi / 4, 118}};
    for (const Sampling sampling : {Sampling::Medium, Sampling::High})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "size " << c.size << " angle " << c.angle << " centre "
                                            << c.centre << " high " << (sampling == Sampling::High));
            const Stamp stamp(opaque, c.centre, c.size, c.angle, sampling, tint);
            StampScratch scratch(120);
            stamp.drawInto(scratch);
            // The pixel centre in cell coordinates, in doubles; centres within a millionth of a
            // cell pixel of the edge may go either way.
            const double k = 256 / c.size, cs = std::cos(c.angle), sn = std::sin(c.angle);
            int covered = 0;
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 120; ++x) {
                    const double px = x + 0.5 - c.centre, py = y + 0.5 - c.centre;
                    const double u = k * (cs * px + sn * py) + 128, v = k * (-sn * px + cs * py) + 128;
                    const double margin = std::min({u, v, 256 - u, 256 - v});
                    const TAlphaColor got = scratch.row(y)[x];
                    if (std::abs(margin) > 1e-6) {
                        ASSERT_EQ(got != 0, margin > 0) << x << "," << y;
                    }
                    if (got != 0) {
                        ASSERT_EQ(got, tint.lut[255]) << x << "," << y;
                    }
                    covered += got != 0;
                }
            if (c.size >= 2) {
                EXPECT_GT(covered, 0);
            }

            // Straight onto a canvas: the same bytes as the scratch composited, nothing outside
            // the window touched.
            std::vector<TAlphaColor> viaScratch(150 * 150), direct;
            for (std::size_t i = 0; i < viaScratch.size(); ++i)
                viaScratch[i] = i % 3 ? 0xFF8040C0u : 0x40102030u;
            direct = viaScratch;
            std::vector<TAlphaColor*> rowsA, rowsB;
            for (int y = 0; y < 150; ++y) {
                rowsA.push_back(viaScratch.data() + y * 150);
                rowsB.push_back(direct.data() + y * 150);
            }
            const QRect window(3, 7, 110, 100);
            scratch.compositeOnto(rowsA.data(), 20, 30, window);
            stamp.drawOver(rowsB.data(), 20, 30, window);
            ASSERT_EQ(direct, viaScratch);
        }
}

TEST(StampTest, TurnsFromXTowardsYAndStaysCentred) {
    // A bar along x; turned by a quarter it stands along y, by an eighth it runs down to the right.
    const BrushMask bar(cellOf([](int, int y) { return y >= 118 && y < 138 ? 255 : 0; }));
    const StampTint white(0xFFFFFFFFu, 255);
    auto alphaAt = [&](double angle, int x, int y) {
        StampScratch scratch(200);
        Stamp(bar, 100, 128, angle, Sampling::Medium, white).drawInto(scratch);
        return int(alphaOf(scratch.row(y)[x]));
    };
    EXPECT_EQ(alphaAt(0, 150, 100), 255);
    EXPECT_EQ(alphaAt(0, 100, 150), 0);
    EXPECT_EQ(alphaAt(std::numbers::pi / 2, 100, 150), 255);
    EXPECT_EQ(alphaAt(std::numbers::pi / 2, 150, 100), 0);
    EXPECT_EQ(alphaAt(std::numbers::pi / 4, 140, 140), 255);
    EXPECT_EQ(alphaAt(std::numbers::pi / 4, 60, 140), 0);
}

TEST(StampTest, AgreesWithTheRasterModulesDrawOfTheTintedCell) {
    // Same geometry and sampling rules as drawImage with a source-in tint: coverage and alpha
    // match up to the rounding of the two fixed-point walks.
    const QImage cell = blobCell();
    const BrushMask mask(cell);
    const TAlphaColor colour = 0xFF2060A0u;
    const StampTint tint(colour, 230);
    for (double size : {200.0, 90.0, 40.0}) {
        for (double angle : {0.0, 0.6, -2.2}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " angle " << angle);
            StampScratch scratch(300);
            Stamp(mask, 150, size, angle, Sampling::Medium, tint).drawInto(scratch);
            QImage reference = makeSurface(300, 300);
            QTransform t = QTransform::fromTranslate(-128, -128) *
                           QTransform::fromScale(size / 256, size / 256) * QTransform().rotateRadians(angle) *
                           QTransform::fromTranslate(150, 150);
            drawImage(reference, cell, t, Sampling::Medium,
                      ColorFilter::blend(QColor::fromRgba(colour), BlendMode::SrcIn), 230.0f / 255.0f);
            int far = 0, painted = 0;
            for (int y = 0; y < 300; ++y) {
                const auto* ref = reinterpret_cast<const TAlphaColor*>(reference.constScanLine(y));
                for (int x = 0; x < 300; ++x) {
                    painted += alphaOf(ref[x]) != 0;
                    far += std::abs(int(alphaOf(ref[x])) - int(alphaOf(scratch.row(y)[x]))) > 2;
                }
            }
            EXPECT_GT(painted, 100);
            EXPECT_LT(far, painted / 100 + 2);
        }
    }
}

TEST(StampTest, MediumSamplingAveragesShrunkDetailWhileHighDoesNot) {
    // One-pixel stripes shrunk four times: the pyramid level melts them into an even half alpha.
    const BrushMask stripes(cellOf([](int x, int) { return x % 2 ? 255 : 0; }));
    const StampTint white(0xFFFFFFFFu, 255);
    StampScratch medium(100), high(100);
    Stamp(stripes, 50, 64, 0.1, Sampling::Medium, white).drawInto(medium);
    Stamp(stripes, 50, 64, 0.1, Sampling::High, white).drawInto(high);
    int spreadMedium = 0, spreadHigh = 0;
    for (int y = 30; y < 70; ++y)
        for (int x = 30; x < 70; ++x) {
            spreadMedium = std::max(spreadMedium, std::abs(int(alphaOf(medium.row(y)[x])) - 128));
            spreadHigh = std::max(spreadHigh, std::abs(int(alphaOf(high.row(y)[x])) - 128));
        }
    EXPECT_LE(spreadMedium, 2);
    EXPECT_GT(spreadHigh, 30);
}

TEST(StampTest, AnOpaqueCellStampsOpaqueUpToItsEdges) {
    // Edges are clamped, not blended with the outside: no fringe at any size, angle or sampling.
    const BrushMask solid(cellOf([](int, int) { return 255; }));
    const StampTint white(0xFFFFFFFFu, 255);
    for (Sampling sampling : {Sampling::Medium, Sampling::High})
        for (double size : {7.0, 33.0, 256.0, 400.0})
            for (double angle : {0.0, 0.4, 2.5}) {
                const Stamp stamp(solid, 250, size, angle, sampling, white);
                int covered = 0;
                for (int y = -100; y < 600; ++y)
                    stamp.visitRow(y, -100, 599, 1, [&](int x, TAlphaColor p) {
                        ASSERT_EQ(p, 0xFFFFFFFFu) << size << " " << angle << " " << x << "," << y;
                        ++covered;
                    });
                EXPECT_NEAR(covered, size * size, size * 4 + 4) << size << " " << angle;
            }
}

TEST(StampTest, TintTakesTheColoursBytesAsStraightAlphaAndAppliesTheOpacityFirst) {
    const StampTint half(0x80FF0000u, 255);
    EXPECT_EQ(half.lut[255], makeColor(128, 128, 0, 0));
    EXPECT_EQ(half.lut[0], 0u);
    const StampTint faded(0xFF0080FFu, 128);
    EXPECT_EQ(faded.lut[255], makeColor(128, 0, 64, 128));
    EXPECT_EQ(faded.lut[100], makeColor(50, 0, 25, 50));
}

// The table as the formula reads, entry by entry.
TAlphaColor tintReference(TAlphaColor color, unsigned opacity, unsigned i) {
    const unsigned a = alphaOf(color);
    const unsigned f = opacity >= 255 ? i : div255(i * opacity);
    auto premultiplied = [&](unsigned channel) { return div255(div255(channel * a) * f); };
    return makeColor(div255(a * f), premultiplied(redOf(color)), premultiplied(greenOf(color)),
                     premultiplied(blueOf(color)));
}

TEST(StampTest, TintTablesMatchTheFormulaForEveryColourAndOpacity) {
    // Every alpha against every channel value (the channels are independent) at full and part
    // opacity, then every opacity (and some beyond 255) for a few colours.
    for (const unsigned opacity : {255u, 200u})
        for (unsigned a = 0; a < 256; ++a)
            for (unsigned c = 0; c < 256; ++c) {
                const TAlphaColor color = makeColor(a, c, 255 - c, c ^ 0x5Au);
                const StampTint tint(color, opacity);
                for (unsigned i = 0; i < 256; ++i) {
                    if (tint.lut[i] != tintReference(color, opacity, i))
                        FAIL() << std::hex << color << " opacity " << std::dec << opacity << " entry " << i;
                }
            }
    for (const TAlphaColor color : {0xFFFFFFFFu, 0x80FF0000u, 0xFF0080FFu, 0x01FFFFFFu})
        for (unsigned opacity = 0; opacity <= 300; ++opacity) {
            const StampTint tint(color, opacity);
            for (unsigned i = 0; i < 256; ++i)
                ASSERT_EQ(tint.lut[i], tintReference(color, opacity, i))
                    << std::hex << color << " opacity " << std::dec << opacity << " entry " << i;
        }
}

TEST(StampTest, EmptyAndNullStampsDrawNothing) {
    const StampTint white(0xFFFFFFFFu, 255);
    StampScratch scratch(64);
    scratch.row(3)[3] = 0xFFFFFFFFu;
    scratch.setDirty(QRect(3, 3, 1, 1));
    Stamp(BrushMask(), 32, 40, 0, Sampling::Medium, white).drawInto(scratch);
    EXPECT_EQ(scratch.row(3)[3], 0u); // drawing clears what was there
    Stamp(BrushMask(blobCell()), 32, 0.5, 0, Sampling::Medium, white).drawInto(scratch);
    EXPECT_TRUE(scratch.dirty().isEmpty());
    EXPECT_TRUE(BrushMask(makeSurface(100, 100)).isNull());
}

// ---------------------------------------------------------------------------------------------
// Gradient grid.

TEST(GradientGridTest, SobelOnTheLuminanceWithZeroBorders) {
    // Black left of column 4 and above row 4 on the right, white below it: a vertical and a
    // horizontal edge.
    QImage picture = makeSurface(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            picture.setPixel(x, y, x >= 4 && y >= 4 ? 0xFFFFFFFFu : 0xFF000000u);
    const GradientGrid grid = buildGradientGrid(picture, 8, 8);
    ASSERT_EQ(grid.width, 8);
    ASSERT_EQ(grid.height, 8);
    // (3, 6): right column 255 on all three rows: gx = 4 x 255, gy = 0.
    EXPECT_EQ(grid.at(3, 6).Magnitude, 255);
    EXPECT_FLOAT_EQ(grid.at(3, 6).Angle, 0.0f);
    // (6, 3): brighter below.
    EXPECT_FLOAT_EQ(grid.at(6, 3).Angle, float(std::numbers::pi / 2));
    // (2, 2) is flat; (3, 3) sees one white corner: gx = gy = 255.
    EXPECT_EQ(grid.at(2, 2).Magnitude, 0);
    EXPECT_EQ(grid.at(3, 3).Magnitude, 255);
    EXPECT_FLOAT_EQ(grid.at(3, 3).Angle, float(std::numbers::pi / 4));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(grid.at(i, 0).Magnitude, 0);
        EXPECT_EQ(grid.at(i, 7).Magnitude, 0);
        EXPECT_EQ(grid.at(0, i).Magnitude, 0);
        EXPECT_EQ(grid.at(7, i).Magnitude, 0);
    }
    EXPECT_EQ(buildGradientGrid(picture, 0, 5).cells.size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Snapshots.

TEST(SnapshotPoolTest, HeldSnapshotsNeverChangeAndReleasedOnesAreRefilled) {
    QImage canvas = makeSurface(64, 32);
    canvas.fill(0xFF000001u);
    SnapshotPool pool;
    const QImage first = pool.take(canvas); // held, as the UI holds its picture
    canvas.fill(0xFF000002u);
    QImage second = pool.take(canvas);
    canvas.fill(0xFF000003u);
    QImage third = pool.take(canvas);
    EXPECT_EQ(first.pixel(5, 5), 0xFF000001u);
    EXPECT_EQ(second.pixel(5, 5), 0xFF000002u);
    EXPECT_EQ(third.pixel(5, 5), 0xFF000003u);
    EXPECT_NE(third.constBits(), first.constBits());

    // Let go of one: the next snapshot reuses its memory.
    const uchar* released = second.constBits();
    second = QImage();
    canvas.fill(0xFF000004u);
    const QImage fourth = pool.take(canvas);
    EXPECT_EQ(fourth.constBits(), released);
    EXPECT_EQ(fourth, canvas);
    EXPECT_EQ(first.pixel(5, 5), 0xFF000001u);
    EXPECT_EQ(third.pixel(5, 5), 0xFF000003u);
}

// ---------------------------------------------------------------------------------------------
// Start canvas.

TEST(StartPaintingCanvasTest, FollowsPreviewEraseBackgroundAndTheDocument) {
    QImage opaque = makeSurface(6, 4);
    opaque.fill(0xFF336699u);
    QImage holey = opaque.copy();
    holey.setPixel(5, 3, 0x80000000u);
    QImage previous = makeSurface(6, 4);
    previous.fill(0xFF112233u);
    constexpr TAlphaColor kUntouched = 0x12345678u;

    struct Case {
        const char* name;
        bool preview, erase;
        QImage document, displayed;
        bool expectClear;
        TAlphaColor expectFill; // kUntouched: Dest as it was; 1: the displayed image
    };
    const Case cases[] = {
        {"preview", true, true, opaque, opaque, true, 0},
        {"preview, erase off", true, false, opaque, previous, true, 0},
        {"erase on, opaque document", false, true, opaque, previous, true, 0xFFFFFFFFu},
        {"erase on, document with transparency", false, true, holey, previous, true, 0},
        {"erase off, previous result", false, false, opaque, previous, false, 1},
        {"erase off, nothing displayed", false, false, opaque, QImage(), false, kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessHost host;
        host.load(c.document);
        host.setDisplayedImage(c.displayed);
        host.setEraseBackground(c.erase);
        EffectRunner runner(host, builtInEffects());
        EffectContext ctx(runner, c.preview, 0, 1, host.eraseBackground());
        QImage dest = makeSurface(6, 4);
        dest.fill(kUntouched);
        EXPECT_EQ(startPaintingCanvas(dest, c.preview, ctx), c.expectClear);
        if (c.expectFill == 1) {
            EXPECT_EQ(dest, c.displayed);
        } else {
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 6; ++x)
                    ASSERT_EQ(TAlphaColor(dest.pixel(x, y)), c.expectFill) << x << "," << y;
        }
    }
}

TEST(StartPaintingCanvasTest, TheManualBrushsBaseImageWinsOverTheDisplayedOne) {
    HeadlessHost host;
    QImage shown = makeSurface(4, 4), base = makeSurface(4, 4);
    shown.fill(0xFF000000u);
    base.fill(0xFF00FF00u);
    host.load(shown);
    host.setEraseBackground(false);
    EffectRunner runner(host, builtInEffects());
    runner.setEffectBaseImage(base);
    EffectContext ctx(runner, false, 0, 1, host.eraseBackground());
    QImage dest = makeSurface(4, 4);
    EXPECT_FALSE(startPaintingCanvas(dest, false, ctx));
    EXPECT_EQ(dest, base);
}

// What the run reads after each settle, with jobs drawn by a queue of the given tuning (on a
// second thread or at once). Each job folds its number into every cell of its rectangle of a
// small grid, so a cell's value depends on which jobs were drawn over it and in which order. The
// drawer works slowly, so that the queue runs behind the run.
struct QueueTrace {
    std::vector<std::uint64_t> reads;
    int aheadCalls = 0, aheadWrong = 0;
};

template <StampQueueTuning kTuning> QueueTrace traceQueue(bool threaded) {
    constexpr int kSide = 40;
    struct Job {
        QRect rect;
        std::vector<std::uint32_t> values; // [number, factor]; the slots keep the blank's buffer
    };
    struct Painter {
        std::vector<std::uint32_t>* grid;
        QueueTrace* trace;
        std::uint32_t announced = 0, expected = 0;
        void operator()(const Job& job) {
            if (expected != 0 && job.values[0] != expected) ++trace->aheadWrong;
            expected = std::exchange(announced, 0);
            volatile std::uint32_t slow = 0;
            for (int i = 0; i < 300; ++i)
                slow = slow + std::uint32_t(i);
            for (int y = job.rect.top(); y <= job.rect.bottom(); ++y)
                for (int x = job.rect.left(); x <= job.rect.right(); ++x) {
                    std::uint32_t& cell = (*grid)[std::size_t(y * kSide + x)];
                    cell = cell * job.values[1] + job.values[0];
                }
        }
        // Called with the next queued job before a job is drawn.
        void ahead(const Job& next) {
            ++trace->aheadCalls;
            announced = next.values[0];
        }
    };
    std::vector<std::uint32_t> grid(kSide * kSide, 1);
    QueueTrace trace;
    {
        StampQueue<Job, Painter, kTuning> queue(Painter{&grid, &trace}, threaded,
                                                Job{QRect(), std::vector<std::uint32_t>(2)});
        std::mt19937 rng(7);
        auto upTo = [&rng](int n) { return int(rng() % unsigned(n)); };
        auto read = [&](const QRect& r) {
            std::uint64_t hash = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    hash = hash * 1000003 + grid[std::size_t(y * kSide + x)];
            trace.reads.push_back(hash);
        };
        for (std::uint32_t n = 1; n <= 3000; ++n) {
            if (n % 3 == 0) {
                const int x = upTo(kSide), y = upTo(kSide);
                queue.settle(x, y);
                read(QRect(x, y, 1, 1));
            } else if (n % 500 == 0) {
                queue.settleAll();
                read(QRect(0, 0, kSide, kSide));
            } else {
                const QRect window =
                    QRect(upTo(kSide), upTo(kSide), 1 + upTo(8), 1 + upTo(8)) & QRect(0, 0, kSide, kSide);
                queue.settle(window);
                read(window);
            }
            // Mostly small jobs, now and then an empty one or one over much of the grid.
            const int side = n % 97 == 0 ? 30 : 1 + upTo(6);
            const QRect rect = n % 50 == 0
                                   ? QRect()
                                   : QRect(upTo(kSide), upTo(kSide), side, side) & QRect(0, 0, kSide, kSide);
            queue.emplace([&](Job& slot) {
                EXPECT_EQ(slot.values.size(), 2u);
                slot.rect = rect;
                slot.values[0] = n;
                slot.values[1] = 31 + n % 7;
            });
        }
    } // the queue draws what is left
    trace.reads.push_back(std::accumulate(grid.begin(), grid.end(), std::uint64_t(0),
                                          [](std::uint64_t h, std::uint32_t v) { return h * 1000003 + v; }));
    return trace;
}

// The tunings the effects use, and extremes: a queue of one job, waits that sleep at once, a full
// queue that waits until all of it is drawn.
constexpr std::array<StampQueueTuning, 5> kQueueTunings{{
    {},
    {.capacity = 64, .batch = 8, .room = 33},
    {.capacity = 64, .batch = 4, .room = 1, .runSpins = 1024, .drawerSpins = 256},
    {.capacity = 1, .batch = 1, .room = 1, .runSpins = 0, .drawerSpins = 0},
    {.capacity = 4, .batch = 2, .room = 4, .runSpins = 8, .drawerSpins = 0},
}};

// Whatever the tuning, every read after a settle sees the grid of drawing each job at once, and
// the drawer announces each job before the one ahead of it is drawn. A settle that lets the run
// read too early, or jobs drawn out of order, change what is read.
TEST(StampQueue, ReadsAfterASettleSeeTheJobsDrawnInOrder) {
    int aheadCalls = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                SCOPED_TRACE("tuning " + std::to_string(I));
                const QueueTrace serial = traceQueue<kQueueTunings[I]>(false);
                EXPECT_EQ(serial.aheadCalls, 0); // drawn at once: nothing is ever next
                const QueueTrace threaded = traceQueue<kQueueTunings[I]>(true);
                EXPECT_EQ(threaded.reads, serial.reads);
                EXPECT_EQ(threaded.aheadWrong, 0);
                aheadCalls += threaded.aheadCalls;
            }(),
            ...);
    }
    (std::make_index_sequence<kQueueTunings.size()>{});
    EXPECT_GT(aheadCalls, 0);
}

// A drawing that throws on the second thread (out of memory) reaches the run as that exception at
// its next add or settle, instead of ending the program; nothing after it is drawn and no wait
// hangs. Without the thread the drawing throws from add itself.
TEST(StampQueue, ADrawingThatThrowsReachesTheRun) {
    struct Job {
        QRect rect;
        int n = 0;
    };
    std::vector<int> drawn;
    auto draw = [&drawn](const Job& job) {
        if (job.n == 3) throw std::bad_alloc();
        drawn.push_back(job.n);
    };
    for (const bool threaded : {true, false}) {
        SCOPED_TRACE(threaded ? "second thread" : "one thread");
        drawn.clear();
        StampQueue<Job, decltype(draw)> queue(draw, threaded);
        auto run = [&] {
            for (int n = 0; n < 10; ++n)
                queue.add(Job{QRect(n, 0, 1, 1), n});
            queue.settleAll();
        };
        EXPECT_THROW(run(), std::bad_alloc);
        queue.settleAll(); // thrown once: later waits return
        EXPECT_EQ(drawn, (std::vector<int>{0, 1, 2}));
    }
}

} // namespace
} // namespace pictavo
