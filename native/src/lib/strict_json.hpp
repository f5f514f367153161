// Strict JSON reading for files and arguments that must be exact JSON:
// no byte-order mark, no duplicate keys, valid UTF-8 (escapes included: no
// lone surrogates), nothing but white space after the value, nesting at most
// 128 deep. Integer tokens stay integers (unsigned when not negative), so a
// count can be told from 1.0 or 1e3; an integer too large for 64 bits reads as
// a floating-point number. Errors read "{what} at line {l} column {c}" (both
// from 1; the column counts bytes).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace kelvara {

inline constexpr std::size_t kStrictJsonMaxDepth = 128;

Result<nlohmann::json> parse_strict_json(std::string_view text);
// As above, keeping the objects' key order.
Result<nlohmann::ordered_json> parse_strict_ordered_json(std::string_view text);

// Reads a whole file and parses it strictly; the error is the system's text
// for a file that cannot be read.
Result<nlohmann::json> read_strict_json_file(const std::filesystem::path& path);

}  // namespace kelvara
