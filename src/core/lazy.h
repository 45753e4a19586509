// Lazy<T>: a value that is made the first time someone reads it, and at most once.
//
// - Made on first read: get() runs the maker then, on the reading thread. Threads that ask while
//   it runs wait for it and get the same value; none of them runs the maker again. A maker that
//   throws leaves the value unmade, and the next read tries again.
// - Copies share: a copy taken before or after the first read shares the value and its making, so
//   a value is made once however many copies read it.
// - Assignment installs: `lazy = value` gives this object its own, ready value and leaves every
//   copy as it was (the shared value is never written in place).
// - Reads convert implicitly to `const T&`, so code that takes a T by value or by const reference
//   reads a Lazy<T> unchanged. The reference lives as long as this object or a copy of it does.
//
// Reading one Lazy from several threads at once is safe; assigning to it while another thread
// reads that same object is a data race, as with any value.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace pictavo {

template <class T> class Lazy {
public:
    // An empty value (T()), ready.
    Lazy() = default;
    // A ready value.
    Lazy(T value) : slot_(std::make_shared<Slot>(std::move(value))) {}
    // A value made by `make` on first read.
    explicit Lazy(std::function<T()> make) : slot_(std::make_shared<Slot>(std::move(make))) {}

    Lazy& operator=(T value) {
        slot_ = std::make_shared<Slot>(std::move(value));
        return *this;
    }

    const T& get() const {
        if (!slot_) return empty();
        Slot& s = *slot_;
        if (!s.ready.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (!s.ready.load(std::memory_order_relaxed)) {
                s.value = s.make();
                s.make = nullptr; // whatever the maker captured is not needed any more
                s.ready.store(true, std::memory_order_release);
            }
        }
        return s.value;
    }
    operator const T&() const { return get(); }
    const T* operator->() const { return &get(); }

    // True when the value is there already; never makes it.
    bool ready() const { return !slot_ || slot_->ready.load(std::memory_order_acquire); }

    // True when both share one value (the same making), whether made yet or not.
    bool sharesWith(const Lazy& other) const { return slot_ == other.slot_; }

private:
    struct Slot {
        explicit Slot(T v) : value(std::move(v)), ready(true) {}
        explicit Slot(std::function<T()> m) : make(std::move(m)) {}
        std::mutex mutex;
        std::function<T()> make;
        T value{};
        std::atomic<bool> ready{false};
    };

    static const T& empty() {
        static const T value{};
        return value;
    }

    std::shared_ptr<Slot> slot_;
};

} // namespace pictavo
