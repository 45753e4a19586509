// The program's pseudo-random generator: a 32-bit linear congruential generator.
//
// Each draw advances S := S * 134775813 + 1 (mod 2^32) first; Random(N) is then (S * N) >> 32, a
// real draw S / 2^32. Every run owns one generator, so concurrent runs never interleave their
// sequences; runs whose look does not fix a seed start from the next value of the process-wide
// sequence (or from a seed the caller fixes, which makes every effect reproducible).
#pragma once

#include <cstdint>

namespace pictavo {

// The effect of a number of draws on a generator's state: S := S x mul + add (mod 2^32). With it a
// generator skips those draws at once, so a band of rows or a block of walks can start where the
// work before it will have left the sequence, without making its draws.
struct RandomJump {
    std::uint32_t mul = 1, add = 0;
    // In a few dozen steps whatever the count: the maps of 1, 2, 4, ... draws composed as its bits ask.
    static RandomJump of(std::uint64_t draws);
    std::uint32_t apply(std::uint32_t state) const { return state * mul + add; }
};

class RandomGenerator {
public:
    explicit RandomGenerator(std::uint32_t state = 0) : state_(state) {}

    std::uint32_t state() const { return state_; }
    void setState(std::uint32_t state) { state_ = state; }

    // 0 <= result < n for n > 0; 0 for n = 0; n < result <= 0 for negative n.
    int Random(int n) {
        advance();
        return int((std::int64_t(state_) * n) >> 32);
    }

    // A double in [0, 1).
    double RandomReal() {
        advance();
        return state_ * (1.0 / 4294967296.0);
    }

    // This generator after `draws` more draws (see RandomJump).
    RandomGenerator jumped(std::uint64_t draws) const {
        return RandomGenerator(RandomJump::of(draws).apply(state_));
    }
    void skip(const RandomJump& jump) { state_ = jump.apply(state_); }

    // An independent generator for parallel worker `index`, derived from this one's state without
    // drawing from it, so the run's own sequence is the same whatever the number of workers.
    RandomGenerator derived(std::uint32_t index) const;

private:
    void advance() { state_ = state_ * 134775813u + 1u; }
    std::uint32_t state_;
};

// Draws the next state of the process-wide sequence (thread-safe).
std::uint32_t nextProcessSeed();

// A seed from the millisecond clock, for looks that are meant to differ on every run.
std::uint32_t clockSeed();

} // namespace pictavo
