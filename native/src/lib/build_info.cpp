#include "lib/build_info.hpp"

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

bool has_streaming_engine() noexcept {
#ifdef KVR_WITH_NEMOTRON
    return true;
#else
    return false;
#endif
}

}  // namespace kelvara
