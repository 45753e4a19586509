/*
 * Checks parallelFor and parallelForEach. The tests cover every index visited exactly once, a
 * chunk partition fixed by begin, end and minChunk alone, and exceptions rethrown only after
 * running chunks end. In serial scope, chunks after a throw are skipped. Nested calls and calls
 * from several threads must complete, and a thread cap limits concurrency without changing the
 * partition.
 */
#include "core/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace pictavo {
namespace {

TEST(ParallelFor, CoversEveryIndexExactlyOnceInContiguousChunks) {
    struct Case {
        int begin, end, minChunk;
    };
    for (const Case& c :
         {Case{0, 0, 16}, Case{5, 3, 16}, Case{0, 1, 16}, Case{0, 15, 16}, Case{-40, 1000, 16},
          Case{0, 100000, 1}, Case{7, 20, 0}, Case{0, 4096, 4096}, Case{3, 3000, 7}}) {
        const int n = std::max(0, c.end - c.begin);
        std::vector<std::atomic<int>> hits(std::size_t(n) + 1);
        std::mutex mutex;
        std::vector<std::pair<int, int>> chunks;
        parallelFor(
            c.begin, c.end,
            [&](int b, int e) {
                {
                    std::lock_guard lock(mutex);
                    chunks.emplace_back(b, e);
                }
                for (int i = b; i < e; ++i)
                    hits[std::size_t(i - c.begin)]++;
            },
            c.minChunk);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(hits[std::size_t(i)].load(), 1) << "index " << c.begin + i;
        // The partition is a function of the arguments alone.
        const long long expectedChunks =
            n == 0 ? 0 : std::clamp<long long>(n / std::max(1, c.minChunk), 1, kMaxParallelChunks);
        ASSERT_EQ(static_cast<long long>(chunks.size()), expectedChunks) << c.begin << ".." << c.end;
        std::sort(chunks.begin(), chunks.end());
        for (std::size_t k = 0; k < chunks.size(); ++k) {
            // Chunk k starts at begin + n * k / chunks. The product is taken in long long so large
            // n times k does not overflow int.
            EXPECT_EQ(chunks[k].first, int(c.begin + (long long)n * k / expectedChunks));
            EXPECT_LT(chunks[k].first, chunks[k].second);
        }
    }
}

TEST(ParallelFor, RethrowsAfterTheRunningChunksFinished) {
    std::atomic<int> running{0}, finished{0};
    EXPECT_THROW(parallelFor(
                     0, 64,
                     [&](int b, int) {
                         running++;
                         if (b == 0) throw std::runtime_error("chunk failed");
                         std::this_thread::sleep_for(std::chrono::milliseconds(2));
                         finished++;
                     },
                     1),
                 std::runtime_error);
    // Every chunk that started, except the one that threw, must have finished before parallelFor
    // rethrew.
    EXPECT_EQ(running.load() - 1, finished.load()) << "no chunk is still running when the exception arrives";
    // Serial scope: same rules.
    SerialScope serial;
    int calls = 0;
    EXPECT_THROW(parallelFor(
                     0, 10,
                     [&](int, int) {
                         if (++calls == 2) throw std::logic_error("second");
                     },
                     1),
                 std::logic_error);
    EXPECT_EQ(calls, 2) << "chunks after a throw are skipped";
}

TEST(ParallelFor, NestedAndConcurrentLoopsComplete) {
    std::atomic<long long> sum{0};
    auto nested = [&] {
        parallelFor(
            0, 40,
            [&](int b, int e) {
                for (int i = b; i < e; ++i)
                    parallelFor(
                        0, 100,
                        [&](int bb, int ee) {
                            for (int j = bb; j < ee; ++j)
                                sum += j;
                        },
                        1);
            },
            1);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back(nested);
    nested();
    for (auto& t : threads)
        t.join();
    // There are 4 runs (3 threads plus the caller), each with 40 outer indices times 0 + ... + 99
    // = 4950.
    EXPECT_EQ(sum.load(), 4LL * 40 * 4950);
}

TEST(ParallelFor, AThreadCapLimitsTheThreadsAtOnceAndKeepsThePartition) {
    for (int cap : {1, 2}) {
        std::mutex mutex;
        std::set<std::thread::id> threads;
        std::atomic<int> running{0}, most{0}, chunks{0};
        parallelFor(
            0, 64,
            [&](int, int) {
                const int now = ++running;
                // The compare-and-swap loop raises most to now unless another thread has already
                // recorded a higher count.
                for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                {
                    std::lock_guard lock(mutex);
                    threads.insert(std::this_thread::get_id());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++chunks;
                --running;
            },
            1, cap);
        EXPECT_EQ(chunks.load(), 64) << "cap " << cap;
        EXPECT_LE(most.load(), cap) << "cap " << cap;
        if (cap == 1) {
            EXPECT_EQ(threads, std::set{std::this_thread::get_id()}) << "cap 1 runs on the caller";
        }
    }
}

TEST(ParallelForEach, CallsEachIndexOnce) {
    std::vector<std::atomic<int>> hits(37);
    parallelForEach(37, [&](int i) { hits[std::size_t(i)]++; });
    for (auto& h : hits)
        EXPECT_EQ(h.load(), 1);
    // A count of 0 must not call the body at all.
    parallelForEach(0, [&](int) { FAIL(); });
    EXPECT_THROW(parallelForEach(5,
                                 [](int i) {
                                     if (i == 3) throw std::out_of_range("3");
                                 }),
                 std::out_of_range);
}

} // namespace
} // namespace pictavo
