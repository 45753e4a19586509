// Kept stamps drawn in order on a second thread while the run goes on deciding the next ones.
//
// A brush-stamp effect decides a stamp from the canvas inside a window around its spot, and then
// draws it. Drawing (the full stamp, its relief, the compositing) costs about as much as deciding,
// and the next decision needs the canvas only inside its own window. So the decided stamps go into
// a queue that a second thread draws in the order they were decided, and a decision first waits
// for the queued stamps whose pixels can reach its window (few, in a large picture). Each canvas
// pixel then sees the same stamps in the same order as when every stamp is drawn at once: the
// picture is the same. Without a second core (or in a SerialScope) every stamp is drawn at once.
//
// The painting effects that work this way (brush stamps, stochastic strokes, watercolour washes)
// share this one queue; what differs between them is the job, the drawing and the tuning.
#pragma once

#include <QRect>

#include <algorithm>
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

// How a queue trades waiting against waking. A wake-up through the condition variable costs about
// as much as drawing a small stamp, so each side spins a little before it sleeps, and a sleeping
// drawer is woken for a batch of jobs, not for each one.
struct StampQueueTuning {
    std::uint32_t capacity = 32; // jobs queued at most
    std::uint32_t batch = 4;     // queued jobs that wake a sleeping drawer
    std::uint32_t room = 1;      // a full queue waits until this many jobs are drawn
    int runSpins = 256;          // the run's spins before it sleeps on a wait
    int drawerSpins = 64;        // the drawer's spins before it sleeps on an empty queue
};

// Job: a description of one stamp with a member `QRect rect`, the canvas pixels its drawing can
// write. Jobs stay in the queue's slots, which are made once as copies of the `blank` job given to
// the constructor (so that a job holding buffers keeps them from one use of its slot to the next).
// Draw: callable as draw(const Job&); only one thread calls it at a time, so it may own scratch
// buffers. When it also has `ahead(const Job&)`, that is called with the next queued job before a
// job is drawn, so that the next job's memory can be asked for early. What a drawing on the second
// thread throws (out of memory) is thrown on the run's thread at its next add or settle; the jobs
// after it are passed over.
template <class Job, class Draw, StampQueueTuning kTuning = StampQueueTuning{}> class StampQueue {
    static_assert(kTuning.capacity >= 1 && kTuning.room >= 1 && kTuning.room <= kTuning.capacity);

public:
    StampQueue(Draw draw, bool threaded, const Job& blank = Job{}) : draw_(std::move(draw)) {
        ring_.fill(blank);
        if (threaded) worker_ = std::thread([this] { work(); });
    }
    // Draws what is still queued (as drawing at once would have), then lets the thread go.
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
        emplace([&job](Job& slot) { slot = job; });
    }

    // Queues the job that `fill(Job&)` writes into a free slot (in place, no copy of a whole job);
    // it must set the slot's `rect`. Without the thread the job is drawn at once.
    template <class Fill> void emplace(Fill&& fill) {
        if (!worker_.joinable()) {
            fill(ring_[0]);
            draw_(std::as_const(ring_[0]));
            return;
        }
        const std::uint64_t h = head_.load(std::memory_order_relaxed);
        if (h - done_.load(std::memory_order_acquire) >= kCapacity) waitFor(h - kCapacity + kTuning.room);
        rethrowFailure();
        Job& slot = ring_[h % kCapacity];
        fill(slot);
        const QRect& r = slot.rect;
        boxes_[h % kCapacity] = r.isEmpty() ? Box{} : Box{r.left(), r.top(), r.right(), r.bottom()};
        head_.store(h + 1, std::memory_order_seq_cst);
        if (h + 1 - done_.load(std::memory_order_relaxed) >= kTuning.batch) wakeDrawer();
    }

    // Returns once no queued job can write inside `window` any more.
    void settle(const QRect& window) {
        if (!worker_.joinable()) return;
        if (!window.isEmpty())
            waitForLastReaching(window.left(), window.top(), window.right(), window.bottom());
        rethrowFailure();
    }

    // Returns once no queued job can write pixel (x, y) any more.
    void settle(int x, int y) {
        if (!worker_.joinable()) return;
        waitForLastReaching(x, y, x, y);
        rethrowFailure();
    }

    // The number of jobs queued so far: the job just queued is job queued() - 1.
    std::uint64_t queued() const { return head_.load(std::memory_order_relaxed); }

    // Returns once the first `count` jobs queued are drawn.
    void settleFirst(std::uint64_t count) {
        if (!worker_.joinable()) return;
        waitFor(std::min(count, head_.load(std::memory_order_relaxed)));
        rethrowFailure();
    }

    // Returns once every queued job is drawn.
    void settleAll() {
        if (!worker_.joinable()) return;
        waitFor(head_.load(std::memory_order_relaxed));
        rethrowFailure();
    }

private:
    static constexpr std::uint64_t kCapacity = kTuning.capacity;

    // A job's pixels, inclusive; empty ones (x1 < x0) reach nothing.
    struct Box {
        int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    };

    static void relax() {
#if defined(__SSE2__)
        _mm_pause();
#endif
    }

    // Waits for the newest queued job whose box meets [x0, x1] x [y0, y1]: the jobs before it were
    // drawn first, the ones after it cannot touch the window.
    void waitForLastReaching(int x0, int y0, int x1, int y1) {
        const std::uint64_t h = head_.load(std::memory_order_relaxed);
        const std::uint64_t first = done_.load(std::memory_order_acquire);
        for (std::uint64_t j = h; j > first; --j) {
            const Box& b = boxes_[(j - 1) % kCapacity];
            if (b.x0 <= x1 && x0 <= b.x1 && b.y0 <= y1 && y0 <= b.y1) {
                waitFor(j);
                return;
            }
        }
    }

    void wakeDrawer() {
        if (drawerSleeping_.load(std::memory_order_seq_cst)) {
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

    // Waits (briefly spinning, then asleep) until `count` jobs are drawn. The drawer wakes a
    // sleeping run only once the job it waits for is drawn.
    void waitFor(std::uint64_t count) {
        if (done_.load(std::memory_order_acquire) >= count) return;
        urgent_.store(true, std::memory_order_seq_cst);
        wakeDrawer();
        int spin = 0;
        while (spin < kTuning.runSpins && done_.load(std::memory_order_acquire) < count) {
            relax();
            ++spin;
        }
        if (spin == kTuning.runSpins) {
            std::unique_lock lock(mutex_);
            wanted_.store(count, std::memory_order_seq_cst);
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
            for (int spin = 0; spin < kTuning.drawerSpins && h == done; ++spin) {
                relax();
                h = head_.load(std::memory_order_acquire);
            }
            if (h == done) {
                std::unique_lock lock(mutex_);
                drawerSleeping_.store(true, std::memory_order_seq_cst);
                wake_.wait(lock, [&] {
                    const std::uint64_t queued = head_.load(std::memory_order_seq_cst) - done;
                    return queued >= kTuning.batch ||
                           (queued > 0 && urgent_.load(std::memory_order_seq_cst)) || stop_.load();
                });
                drawerSleeping_.store(false, std::memory_order_relaxed);
                h = head_.load(std::memory_order_acquire);
                if (h == done) return; // stopped with nothing left to draw
            }
            for (; done < h; ++done) {
                // After a failure nothing more is drawn, but every job still counts as done, so
                // that no wait of the run hangs.
                if (!failed_.load(std::memory_order_relaxed)) {
                    try {
                        if constexpr (requires(Draw & d, const Job& j) { d.ahead(j); }) {
                            if (done + 1 < h) draw_.ahead(std::as_const(ring_[(done + 1) % kCapacity]));
                        }
                        draw_(std::as_const(ring_[done % kCapacity]));
                    } catch (...) {
                        error_ = std::current_exception();
                        failed_.store(true, std::memory_order_seq_cst);
                    }
                }
                done_.store(done + 1, std::memory_order_seq_cst);
                if (runSleeping_.load(std::memory_order_seq_cst) &&
                    done + 1 >= wanted_.load(std::memory_order_seq_cst)) {
                    std::lock_guard lock(mutex_);
                    wake_.notify_all();
                }
            }
        }
    }

    Draw draw_;
    std::array<Job, kCapacity> ring_;
    std::array<Box, kCapacity> boxes_{}; // the jobs' rects, apart: a settle reads only these
    std::atomic<std::uint64_t> head_{0}, done_{0};
    std::atomic<std::uint64_t> wanted_{0}; // the count of drawn jobs a sleeping run waits for
    std::atomic<bool> drawerSleeping_{false}, runSleeping_{false}, stop_{false};
    std::atomic<bool> urgent_{false}; // the run waits for jobs: draw even a part of a batch
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;
    bool rethrown_ = false; // the run's side: thrown once
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread worker_;
};

} // namespace pictavo
