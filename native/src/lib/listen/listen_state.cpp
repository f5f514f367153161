/*
 * Stores incoming audio in a fixed ring and reads ranges back in time order. A write starts at the
 * slot after the newest sample and may wrap, so a read yields up to two spans, which copy joins.
 * append_samples is the locked way in and moves the sample count along with the ring.
 */
#include "lib/listen/listen_state.hpp"

#include <algorithm>

namespace kelvara::listen {

SampleRing::SampleRing(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), data_(new float[capacity_]) {}

void SampleRing::append(std::span<const float> block) noexcept {
    if (block.size() >= capacity_) {
        std::copy(block.end() - static_cast<std::ptrdiff_t>(capacity_), block.end(), data_.get());
        start_ = 0;
        size_ = capacity_;
        return;
    }
    // The slot after the newest sample, then the block in at most two pieces.
    const std::size_t write = slot(size_);
    // With capacity 5, start 3 and size 4, a block of 4 fills slots 2, 3, 4 and then 0. The total
    // of 8 drops 3 samples, so start becomes slot 1.
    const std::size_t first = std::min(block.size(), capacity_ - write);
    std::copy(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(first), data_.get() + write);
    std::copy(block.begin() + static_cast<std::ptrdiff_t>(first), block.end(), data_.get());
    const std::size_t total = size_ + block.size();
    if (total > capacity_) {
        const std::size_t dropped = total - capacity_;
        start_ = slot(dropped);
        size_ = capacity_;
    } else {
        size_ = total;
    }
}

std::pair<std::span<const float>, std::span<const float>> SampleRing::pieces(std::size_t first,
                                                                           std::size_t last) const noexcept {
    if (first >= last) return {};
    const std::size_t a = slot(first);
    const std::size_t n = last - first;
    const std::size_t head = std::min(n, capacity_ - a);
    return {std::span<const float>(data_.get() + a, head), std::span<const float>(data_.get(), n - head)};
}

std::vector<float> SampleRing::copy(std::size_t first, std::size_t last) const {
    const auto [a, b] = pieces(first, last);
    std::vector<float> out;
    out.reserve(a.size() + b.size());
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

std::shared_ptr<ListenState> new_listen_state() { return std::make_shared<ListenState>(); }

void append_samples(ListenState& s, std::span<const float> block) {
    auto buf = s.samples.lock();
    buf->append(block);
    // Counted before `buf` releases the lock, so a reader holding it sees a count that matches the
    // ring.
    s.received.fetch_add(block.size());
}

}  // namespace kelvara::listen
