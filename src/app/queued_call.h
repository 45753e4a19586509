// Calls queued from a worker thread onto the thread of a Qt object.
//
// Qt hands a queued call over through its own locks and event queue, which ThreadSanitizer cannot
// see (Qt is not built with it): in a sanitized build every hand-over would look like a race between
// what the worker wrote before queueing the call (the call's captures, the pictures it hands over)
// and what the call reads. These wrappers tell the sanitizer about the hand-over; in other builds
// they are QMetaObject::invokeMethod and nothing more.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <utility>

#if defined(__SANITIZE_THREAD__)
#define PICTAVO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PICTAVO_THREAD_SANITIZER 1
#endif
#endif

#if defined(PICTAVO_THREAD_SANITIZER)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace pictavo {

namespace queued_call_detail {

#if defined(PICTAVO_THREAD_SANITIZER)
inline char handOverKey; // one synchronisation point for every hand-over
inline void handOver() {
    __tsan_release(&handOverKey);
}
inline void takeOver() {
    __tsan_acquire(&handOverKey);
}
#else
inline void handOver() {}
inline void takeOver() {}
#endif

// The queued call: it marks the hand-over once its captures are in place (so everything the worker
// wrote before, captures included, is seen by the call), the take-over before it runs, and the way
// back after it has run (Qt may free a blocking call's captures on the calling thread, and the
// caller reads what the call wrote).
template <class F> struct HandedOver {
    F fn;
    explicit HandedOver(F f) : fn(std::move(f)) { handOver(); }
    HandedOver(const HandedOver& other) : fn(other.fn) { handOver(); }
    HandedOver(HandedOver&& other) noexcept : fn(std::move(other.fn)) { handOver(); }
    HandedOver& operator=(const HandedOver&) = delete;
    HandedOver& operator=(HandedOver&&) = delete;
    ~HandedOver() { takeOver(); }
    void operator()() {
        takeOver();
        fn();
        handOver();
    }
};

} // namespace queued_call_detail

// Queues `fn` to run on `target`'s thread and returns at once.
template <class F> void postQueued(QObject* target, F fn) {
    QMetaObject::invokeMethod(target, queued_call_detail::HandedOver<F>(std::move(fn)), Qt::QueuedConnection);
}

// Runs `fn` on `target`'s thread and returns when it has run; what it wrote is seen by the caller.
// Never from `target`'s own thread (Qt would wait for itself).
template <class F> void callBlocking(QObject* target, F fn) {
    QMetaObject::invokeMethod(target, queued_call_detail::HandedOver<F>(std::move(fn)),
                              Qt::BlockingQueuedConnection);
    queued_call_detail::takeOver();
}

} // namespace pictavo
