// Per-run secrets: the bridge tokens of the windows, the loopback asset
// server's first path segment, the page test host's token.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace kelvara::host {

// `bytes` fresh bytes from the kernel's random source, as lower-case hex.
Result<std::string> random_secret(std::size_t bytes);

// Whether the secret given equals ours, in time that does not depend on
// where they first differ.
bool same_secret(std::string_view given, std::string_view ours);

}  // namespace kelvara::host
