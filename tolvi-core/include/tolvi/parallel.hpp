// A ParallelFor for callers that lend the library threads: one short-lived
// thread per item. The library itself never starts a thread.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace tolvi {

inline void thread_per_item(std::size_t n, const std::function<void(std::size_t)>& fn) {
    std::vector<std::thread> threads;
    threads.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        try {
            threads.emplace_back(fn, i);
        } catch (const std::system_error&) {
            fn(i);  // no thread to be had: do this one here
        }
    }
    for (auto& t : threads) t.join();
}

}  // namespace tolvi
