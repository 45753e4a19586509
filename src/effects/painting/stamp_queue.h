// Kept stamps drawn in order on a second thread while the run goes on deciding the next ones.
//
// A brush-stamp effect decides a stamp from the canvas inside a window around its spot, and then
// draws it. Drawing (the full stamp, its relief, the compositing) costs about as much as deciding,
// and the next decision needs the canvas only inside its own window. So the decided stamps go into
// a queue that a second thread draws in the order they were decided, and a decision first waits
// for the queued stamps whose pixels can reach its window (few, in a large picture). Each canvas
// pixel then sees the same stamps in the same order as when every stamp is drawn at once: the
// picture is the same. Without a second core (or in a SerialScope) every stamp is drawn at once.
#pragma once

#include <QRect>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace pictavo {

// Job: a copyable description of one stamp with a member `QRect rect`, the canvas pixels its
// drawing can write. Draw: callable as draw(const Job&); only one thread calls it at a time, so it
// may own a scratch surface. What a drawing on the second thread throws (out of memory) is thrown
// on the run's thread at its next add or settle; the stamps after it are passed over.
template <class Job, class Draw> class StampQueue {
public:
    StampQueue(Draw draw, bool threaded) : draw_(std::move(draw)) {
        if (threaded) worker_ = std::thread([this] { work(); });
    }
    ~StampQueue() {
        if (!worker_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stop_.store(true);
        }
        wake_.notify_all();
        worker_.join();
    }
    StampQueue(const StampQueue&) = delete;
    StampQueue& operator=(const StampQueue&) = delete;

    bool threaded() const { return worker_.joinable(); }

    void add(const Job& job) {
        if (!worker_.joinable()) {
            draw_(job);
            return;
        }
        const std::uint64_t h = head_.load(std::memory_order_relaxed);
        if (h - done_.load(std::memory_order_acquire) >= kCapacity) waitFor(h - kCapacity + 1);
        rethrowFailure();
        ring_[h % kCapacity] = job;
        head_.store(h + 1, std::memory_order_seq_cst);
        // A sleeping drawer is woken for a few stamps, not for each one.
        if (h + 1 - done_.load(std::memory_order_relaxed) >= kBatch) wakeDrawer();
    }

    // Returns once no queued stamp can write inside `window` any more.
    void settle(const QRect& window) {
        if (!worker_.joinable()) return;
        const std::uint64_t h = head_.load(std::memory_order_relaxed);
        std::uint64_t need = 0;
        for (std::uint64_t j = done_.load(std::memory_order_acquire); j < h; ++j)
            if (ring_[j % kCapacity].rect.intersects(window)) need = j + 1;
        if (need != 0) waitFor(need);
        rethrowFailure();
    }

    // Returns once no queued stamp can write pixel (x, y) any more.
    void settle(int x, int y) {
        if (!worker_.joinable()) return;
        const std::uint64_t h = head_.load(std::memory_order_relaxed);
        std::uint64_t need = 0;
        for (std::uint64_t j = done_.load(std::memory_order_acquire); j < h; ++j)
            if (ring_[j % kCapacity].rect.contains(x, y)) need = j + 1;
        if (need != 0) waitFor(need);
        rethrowFailure();
    }

    // Returns once every queued stamp is drawn.
    void settleAll() {
        if (!worker_.joinable()) return;
        waitFor(head_.load(std::memory_order_relaxed));
        rethrowFailure();
    }

private:
    static constexpr std::uint64_t kCapacity = 32;
    static constexpr std::uint64_t kBatch = 4;

    static void relax() {
#if defined(__SSE2__)
        _mm_pause();
#endif
    }

    void wakeDrawer() {
        if (workerSleeping_.load(std::memory_order_seq_cst)) {
            std::lock_guard lock(mutex_);
            wake_.notify_all();
        }
    }

    // Throws, once, what a drawing threw.
    void rethrowFailure() {
        if (failed_.load(std::memory_order_acquire) && !rethrown_) {
            rethrown_ = true;
            std::rethrow_exception(error_);
        }
    }

    // Waits (briefly spinning, then asleep) until `count` stamps are drawn.
    void waitFor(std::uint64_t count) {
        urgent_.store(true, std::memory_order_seq_cst);
        wakeDrawer();
        int spin = 0;
        while (spin < 256 && done_.load(std::memory_order_acquire) < count) {
            relax();
            ++spin;
        }
        if (spin == 256) {
            std::unique_lock lock(mutex_);
            runSleeping_.store(true, std::memory_order_seq_cst);
            wake_.wait(lock, [&] { return done_.load(std::memory_order_seq_cst) >= count; });
            runSleeping_.store(false, std::memory_order_relaxed);
        }
        urgent_.store(false, std::memory_order_relaxed);
    }

    void work() {
        std::uint64_t done = 0;
        for (;;) {
            std::uint64_t h = head_.load(std::memory_order_acquire);
            for (int spin = 0; spin < 64 && h == done; ++spin) {
                relax();
                h = head_.load(std::memory_order_acquire);
            }
            if (h == done) {
                std::unique_lock lock(mutex_);
                workerSleeping_.store(true, std::memory_order_seq_cst);
                wake_.wait(lock, [&] {
                    const std::uint64_t queued = head_.load(std::memory_order_seq_cst) - done;
                    return queued >= kBatch || (queued > 0 && urgent_.load(std::memory_order_seq_cst)) ||
                           stop_.load();
                });
                workerSleeping_.store(false, std::memory_order_relaxed);
                h = head_.load(std::memory_order_acquire);
                if (h == done) return; // stopped with nothing left to draw
            }
            for (; done < h; ++done) {
                // After a failure nothing more is drawn, but every stamp still counts as done, so
                // that no wait of the run hangs.
                if (!failed_.load(std::memory_order_relaxed)) {
                    try {
                        draw_(ring_[done % kCapacity]);
                    } catch (...) {
                        error_ = std::current_exception();
                        failed_.store(true, std::memory_order_seq_cst);
                    }
                }
                done_.store(done + 1, std::memory_order_seq_cst);
                if (runSleeping_.load(std::memory_order_seq_cst)) {
                    std::lock_guard lock(mutex_);
                    wake_.notify_all();
                }
            }
        }
    }

    Draw draw_;
    std::array<Job, kCapacity> ring_{};
    std::atomic<std::uint64_t> head_{0}, done_{0};
    std::atomic<bool> workerSleeping_{false}, runSleeping_{false}, stop_{false};
    std::atomic<bool> urgent_{false}; // the run waits for stamps: draw even a part of a batch
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;
    bool rethrown_ = false; // the run's side: thrown once
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread worker_;
};

} // namespace pictavo
