/*
 * Runs the strict parser over a text and keeps only its success or its error text, dropping the
 * parsed value.
 */
#include "lib/service/json_text.hpp"

#include <string>

#include "lib/strict_json.hpp"

namespace kelvara::service {

Status check_json_text(std::string_view text) {
    auto parsed = parse_strict_json(text);
    if (!parsed.ok()) return Err{"not JSON: " + parsed.error()};
    return ok_status();
}

bool is_json_text(std::string_view text) { return parse_strict_json(text).ok(); }

}  // namespace kelvara::service
