/*
 * Checks Lazy<T>: the value is made by the maker on the first get, and copies taken before that
 * share that single making, even when threads ask at the same moment. Assigning a value affects
 * only the assigned object and never runs the maker. A maker that throws leaves the value unmade,
 * so the next get calls it again.
 */
#include "core/lazy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pictavo {
namespace {

using namespace std::chrono_literals;

TEST(Lazy, ThreadsAskingAtOnceShareOneMaking) {
    constexpr int kThreads = 8;
    std::atomic<int> made{0};
    const Lazy<std::string> value([&made] {
        ++made;
        std::this_thread::sleep_for(30ms); // long enough for every thread to arrive meanwhile
        return std::string("picture");
    });
    const Lazy<std::string> copy = value; // taken before the first read: shares the making too
    // The latch releases all threads together, so their get calls overlap with the 30 ms making.
    std::latch start(kThreads);
    std::vector<const std::string*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Odd threads read the copy and even ones the original. Storing the address proves
            // every thread got the same object, not just equal strings.
            seen[std::size_t(i)] = &(i % 2 ? copy : value).get();
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(made.load(), 1);
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_EQ(seen[std::size_t(i)], seen[0]) << "thread " << i << " got another object";
        EXPECT_EQ(*seen[std::size_t(i)], "picture");
    }
}

TEST(Lazy, NothingIsMadeUntilRead) {
    int made = 0;
    Lazy<int> value([&made] { return ++made, 42; });
    const Lazy<int> copy = value;
    EXPECT_FALSE(value.ready());
    EXPECT_EQ(made, 0);
    value = 7; // installing a value never makes the old one
    EXPECT_EQ(value.get(), 7);
    EXPECT_EQ(made, 0);
    // The copy was taken before the assignment, so it still holds the maker, which runs only now.
    EXPECT_FALSE(copy.ready()) << "the copy keeps the unmade value";
    EXPECT_EQ(copy.get(), 42);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(value.get(), 7) << "and the assigned one is its own";
}

TEST(Lazy, AssignmentLeavesCopiesAlone) {
    Lazy<std::string> a(std::string("built in"));
    const Lazy<std::string> b = a;
    EXPECT_TRUE(b.sharesWith(a));
    a = std::string("installed");
    EXPECT_FALSE(b.sharesWith(a));
    EXPECT_EQ(a.get(), "installed");
    EXPECT_EQ(b.get(), "built in");
    EXPECT_EQ(Lazy<std::string>().get(), "") << "a default value is empty";
}

TEST(Lazy, AMakerThatThrowsIsTriedAgain) {
    int calls = 0;
    const Lazy<int> value([&calls]() -> int {
        if (++calls == 1) throw std::runtime_error("out of memory");
        return 5;
    });
    // After the throw ready stays false, so the next get retries. The count of 2 shows the
    // successful value is then kept and not remade.
    EXPECT_THROW(value.get(), std::runtime_error);
    EXPECT_FALSE(value.ready());
    EXPECT_EQ(value.get(), 5);
    EXPECT_EQ(value.get(), 5);
    EXPECT_EQ(calls, 2);
}

} // namespace
} // namespace pictavo
