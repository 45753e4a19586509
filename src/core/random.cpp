/*
 * Implements jump-ahead, per-worker derivation and the process-wide seed sequence: a jump composes
 * the maps of power-of-two draw counts, a derived generator hashes the state with its index, and
 * nextProcessSeed advances one mutex-guarded generator.
 */
#include "core/random.h"

#include <chrono>
#include <mutex>

namespace pictavo {

RandomJump RandomJump::of(std::uint64_t draws) {
    RandomJump jump, power{134775813u, 1u}; // power: the map of 2^k draws
    for (; draws != 0; draws >>= 1) {
        // Applies power after jump, (S*jump.mul + jump.add)*power.mul + power.add; draws = 3
        // composes the 1-draw and 2-draw maps.
        if (draws & 1) jump = {jump.mul * power.mul, jump.add * power.mul + power.add};
        power = {power.mul * power.mul, power.add * power.mul + power.add};
    }
    return jump;
}

RandomGenerator RandomGenerator::derived(std::uint32_t index) const {
    // SplitMix32-style finaliser over (state, index): well spread, cheap, deterministic.
    std::uint32_t z = state_ + 0x9E3779B9u * (index + 1u);
    z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
    z = (z ^ (z >> 13)) * 0xC2B2AE35u;
    return RandomGenerator(z ^ (z >> 16));
}

std::uint32_t nextProcessSeed() {
    static std::mutex mutex;
    // Seeded from the clock on the first call only; later calls continue its sequence.
    static RandomGenerator sequence(clockSeed());
    std::lock_guard lock(mutex);
    sequence.Random(1);
    return sequence.state();
}

std::uint32_t clockSeed() {
    using namespace std::chrono;
    return std::uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace pictavo
