#include "lib/build_info.hpp"

#include <atomic>

namespace kelvara {

const char* os_name() noexcept { return "linux"; }

const char* arch_name() noexcept {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "unknown";
#endif
}

namespace {
// Constant-initialised, so a probe registered during static initialisation is kept.
std::atomic<EngineProbe> g_streaming_probe{nullptr};
}  // namespace

void set_streaming_engine_probe(EngineProbe probe) noexcept { g_streaming_probe.store(probe); }

bool has_streaming_engine() noexcept {
    const EngineProbe probe = g_streaming_probe.load();
    return probe != nullptr && probe();
}

}  // namespace kelvara
