#include "core/parallel.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace pictavo {
namespace {

thread_local bool tOnPoolWorker = false;
thread_local int tSerialScopes = 0;

// One loop in flight: its tasks are claimed one index at a time by whoever gets there first.
struct Job {
    int count = 0;
    void (*task)(void*, int) = nullptr;
    void* context = nullptr;
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable finished;
    int done = 0; // guarded by mutex
    std::exception_ptr error;

    // Claims and runs tasks until none is left.
    void work() {
        for (;;) {
            const int i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            if (!failed.load(std::memory_order_relaxed)) {
                try {
                    task(context, i);
                } catch (...) {
                    std::lock_guard lock(mutex);
                    if (!error) error = std::current_exception();
                    failed.store(true, std::memory_order_relaxed);
                }
            }
            std::lock_guard lock(mutex);
            if (++done == count) finished.notify_all();
        }
    }
};

class Pool {
public:
    Pool() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        // Short of memory for a thread's stack, the pool makes do with fewer workers: the loops'
        // partition does not depend on how many threads run it.
        try {
            for (unsigned i = 1; i < cores; ++i)
                workers_.emplace_back([this] { loop(); });
        } catch (const std::system_error&) {
        }
    }

    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& worker : workers_)
            worker.join();
    }

    int threadCount() const { return int(workers_.size()) + 1; }

    // Offers the job to up to `helpers` workers.
    void post(const std::shared_ptr<Job>& job, int helpers) {
        {
            std::lock_guard lock(mutex_);
            for (int i = 0; i < helpers; ++i)
                queue_.push_back(job);
        }
        if (helpers == 1)
            wake_.notify_one();
        else
            wake_.notify_all();
    }

private:
    void loop() {
        tOnPoolWorker = true;
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                if (stop_ && queue_.empty()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            job->work();
        }
    }

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;
    bool stop_ = false;
};

Pool& pool() {
    static Pool instance;
    return instance;
}

} // namespace

int parallelThreadCount() {
    return pool().threadCount();
}

bool inSerialScope() {
    return tSerialScopes > 0;
}

SerialScope::SerialScope() {
    ++tSerialScopes;
}
SerialScope::~SerialScope() {
    --tSerialScopes;
}

namespace detail {

void runParallelTasks(int count, void (*task)(void*, int), void* context, int maxThreads) {
    int threads = std::min(count, pool().threadCount());
    if (maxThreads > 0) threads = std::min(threads, maxThreads);
    const int helpers = tOnPoolWorker || tSerialScopes > 0 ? 0 : threads - 1;
    if (helpers <= 0) {
        // Serial, with the same rules: stop starting tasks after a throw, rethrow at the end.
        std::exception_ptr error;
        for (int i = 0; i < count && !error; ++i) {
            try {
                task(context, i);
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (error) std::rethrow_exception(error);
        return;
    }
    auto job = std::make_shared<Job>();
    job->count = count;
    job->task = task;
    job->context = context;
    pool().post(job, helpers);
    job->work();
    std::unique_lock lock(job->mutex);
    job->finished.wait(lock, [&] { return job->done == job->count; });
    if (job->error) std::rethrow_exception(job->error);
}

} // namespace detail
} // namespace pictavo
