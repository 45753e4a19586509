// The one parallel loop of the program: rows or bands of an image split over the cores.
//
// parallelFor(begin, end, fn, minChunk) cuts [begin, end) into contiguous chunks and calls
// fn(chunkBegin, chunkEnd) once per chunk, on the calling thread and the workers of a shared pool.
// It returns when every chunk has finished; if chunks threw, the first exception caught is
// rethrown then, and chunks that had not started yet by the time of the throw are skipped (so a
// cancellation stops the loop quickly).
//
// The partition depends only on (begin, end, minChunk), never on the machine's core count or on
// timing: chunk c of k covers [begin + n * c / k, begin + n * (c + 1) / k) with n = end - begin and
// k = clamp(n / minChunk, 1, kMaxParallelChunks). Work that seeds something per chunk is therefore
// reproducible everywhere; work that is independent per index is bit-identical to a serial run.
//
// Why a persistent pool rather than std::thread per call: the effects call the loop many times
// per run (per layer, per pass, per filter), often on pieces of a few milliseconds, where the
// tens of microseconds of creating and joining threads would show. The pool's hardware_concurrency()
// - 1 workers sleep on a condition variable between loops; the caller always works on its own
// loop too, so a loop finishes even while every worker is busy with another thread's loop. A loop
// started from inside a pool worker (nested parallelism) runs its chunks inline on that worker.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace pictavo {

// The largest number of chunks one loop is cut into: enough to balance uneven rows on many
// cores, few enough that per-chunk overhead never shows.
constexpr int kMaxParallelChunks = 64;

namespace detail {

// Runs task(context, i) for every i in [0, count), spread over the pool and the calling thread,
// on at most `maxThreads` threads at once when that is above 0. Rethrows as described above.
void runParallelTasks(int count, void (*task)(void*, int), void* context, int maxThreads = 0);

} // namespace detail

// Number of threads a loop can use: the pool's workers plus the caller.
int parallelThreadCount();

// While an object of this type lives, loops started on its thread run every chunk inline, in order
// (the same partition): the reference for tests that compare threaded and serial results.
class SerialScope {
public:
    SerialScope();
    ~SerialScope();
    SerialScope(const SerialScope&) = delete;
    SerialScope& operator=(const SerialScope&) = delete;
};

// True while a SerialScope lives on the calling thread: work that would hand pieces to a thread
// of its own does them inline too.
bool inSerialScope();

// `maxThreads` above 0 caps how many threads (the caller included) work on this loop at once, for
// callers that are asked to leave cores free; the partition stays the same.
template <class Fn> void parallelFor(int begin, int end, Fn&& fn, int minChunk = 16, int maxThreads = 0) {
    if (end <= begin) return;
    const std::int64_t n = std::int64_t(end) - begin;
    const std::int64_t chunks = std::clamp<std::int64_t>(n / std::max(1, minChunk), 1, kMaxParallelChunks);
    if (chunks == 1) {
        fn(begin, end);
        return;
    }
    struct Context {
        std::remove_reference_t<Fn>* fn;
        int begin;
        std::int64_t n, chunks;
    } context{&fn, begin, n, chunks};
    detail::runParallelTasks(
        int(chunks),
        [](void* raw, int c) {
            auto* ctx = static_cast<Context*>(raw);
            const int b = int(ctx->begin + ctx->n * c / ctx->chunks);
            const int e = int(ctx->begin + ctx->n * (c + 1) / ctx->chunks);
            (*ctx->fn)(b, e);
        },
        &context, maxThreads);
}

// fn(index) for every index in [0, count), one task per index (for a few large pieces of work,
// such as the bands of an effect).
template <class Fn> void parallelForEach(int count, Fn&& fn) {
    if (count <= 0) return;
    if (count == 1) {
        fn(0);
        return;
    }
    detail::runParallelTasks(
        count, [](void* raw, int i) { (*static_cast<std::remove_reference_t<Fn>*>(raw))(i); }, &fn);
}

} // namespace pictavo
