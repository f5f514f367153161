// A value that is only reached while its own mutex is held.
#pragma once

#include <mutex>
#include <utility>

namespace kelvara::listen {

template <class T>
class Guarded {
public:
    class Locked {
    public:
        Locked(std::mutex& m, T& v) : lock_(m), value_(&v) {}
        T& operator*() const noexcept { return *value_; }
        T* operator->() const noexcept { return value_; }

    private:
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Guarded() = default;
    explicit Guarded(T initial) : value_(std::move(initial)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Locked lock() { return Locked(mutex_, value_); }

    // Copies the value out under the lock.
    T get() {
        std::lock_guard<std::mutex> g(mutex_);
        return value_;
    }
    void set(T v) {
        std::lock_guard<std::mutex> g(mutex_);
        value_ = std::move(v);
    }

private:
    std::mutex mutex_;
    T value_{};
};

}  // namespace kelvara::listen
