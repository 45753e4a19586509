// The Mitchell-Netravali cubic (B = C = 1/3) written out from its formula: the slow, plain
// reference the tests check the raster module's tables and the resize against.
#pragma once

#include <cmath>

namespace pictavo::test_reference {

inline double mitchell(double x) {
    x = std::abs(x);
    const double B = 1.0 / 3, C = 1.0 / 3;
    if (x < 1) return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
    if (x < 2)
        return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x +
                (8 * B + 24 * C)) /
               6;
    return 0;
}

} // namespace pictavo::test_reference
