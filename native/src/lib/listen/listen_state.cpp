#include "lib/listen/listen_state.hpp"

#include <algorithm>

namespace kelvara {

std::shared_ptr<ListenState> new_listen_state() {
    auto s = std::make_shared<ListenState>();
    s->samples.lock()->reserve(kBufferSamples);
    return s;
}

void append_samples(ListenState& s, std::span<const float> block) {
    auto buf = s.samples.lock();
    buf->insert(buf->end(), block.begin(), block.end());
    if (buf->size() > kBufferSamples) {
        // Move the newest 60 s to the front; capacity stays, so the next
        // append does not reallocate.
        const auto drop = static_cast<std::ptrdiff_t>(buf->size() - kBufferSamples);
        std::move(buf->begin() + drop, buf->end(), buf->begin());
        buf->resize(kBufferSamples);
    }
    s.received.fetch_add(block.size());
}

}  // namespace kelvara
