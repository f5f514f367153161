#pragma once

namespace kelvara {

inline constexpr const char* kProductName = "Kelvara";
inline constexpr const char* kVersion = KVR_VERSION;
inline constexpr const char* kAppIdentifier = "com.kelvara.desktop";
inline constexpr const char* kLegacyAppIdentifier = "com.velmortolvi.desktop";

// The operating-system word of the start line.
const char* os_name() noexcept;
// The machine architecture this build runs on ("x86_64", "aarch64", ...).
const char* arch_name() noexcept;
// Whether this build includes the streaming (Nemotron) engine.
bool has_streaming_engine() noexcept;

}  // namespace kelvara
