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
// Whether the streaming (Nemotron) engine can run: the answer of the probe
// that the engine's loader registers (false when none is registered).
bool has_streaming_engine() noexcept;
using EngineProbe = bool (*)() noexcept;
void set_streaming_engine_probe(EngineProbe probe) noexcept;

}  // namespace kelvara
