// The JSON check of the library and service commands: one JSON value, read by
// the strict reader, thrown away once it parsed.
#pragma once

#include <string_view>

#include "lib/result.hpp"

namespace kelvara::service {

// Nothing when `text` is JSON; else "not JSON: " and the reader's description
// of the fault with its line and column.
Status check_json_text(std::string_view text);

// True when `text` is JSON.
bool is_json_text(std::string_view text);

}  // namespace kelvara::service
