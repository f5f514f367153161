// The AI settings: "llm.json" in the data folder (enabled, protocol, address,
// model; its "api_key" always written empty) and the service key, kept in
// protected form in "llm.key" beside it. Read afresh by every call; the key is
// never answered to the pages and never logged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/commands.hpp"
#include "lib/result.hpp"
#include "lib/secrets/secret_text.hpp"

namespace kelvara::llm {

inline constexpr std::string_view kSettingsFile = "llm.json";
inline constexpr std::string_view kKeyFile = "llm.key";
inline constexpr std::string_view kProtocolErrorText = "Choose OpenAI-compatible or Anthropic-compatible.";
inline constexpr std::string_view kAddressErrorText =
    "The address must start with https:// (or http://localhost for a server on this computer).";

// The stored settings, in the order the file is written.
struct Saved {
    bool enabled = false;
    std::string protocol;  // "openai", "anthropic"; empty when nothing is stored
    std::string base_url;
    std::string model;
    secrets::SecretText api_key;  // empty: no key
};

// The answer of `llm_settings`: the settings without the key.
struct LlmSettingsView {
    bool enabled = false;
    std::string protocol;
    std::string base_url;
    std::string model;
    bool has_key = false;
};
void to_json(nlohmann::ordered_json& j, const LlmSettingsView& v);
LlmSettingsView make_view(const Saved& saved);

// The path of "llm.json"; creates the data folder (with its parents) first.
Result<std::filesystem::path> llm_settings_path();

// The file's settings by the reading rules (exactly one JSON object; each of
// the five keys optional; any repeated key, wrong type, null, bad UTF-8 or
// trailing text: none). The key is the file's "api_key" as written.
std::optional<Saved> decode_llm_settings(std::string_view text);

// The file's text: the five keys in order, two-space indent, `api_key`
// always empty, no line break after the closing brace.
std::string encode_llm_settings(const Saved& saved);

// The stored settings, the defaults on any failure. The key is a non-empty
// plain "api_key" of the file when there is one, else the protected key
// (none when it cannot be opened). With no readable file: the defaults.
Saved load_llm_settings();

// The address's authority (host with any user part and port), ASCII lower case:
// the text after the first "://" up to the next "://", cut before "/", "?", "#".
std::string address_authority(std::string_view address);

// Whether an address (already trimmed) may be used: "https://" and a URL that
// parses with no user part; or "http://" to this computer only (host
// "localhost", "127.0.0.1" or "[::1]", any case, a port allowed), checked both
// on the text and with libcurl's URL parser, which must find the same host and
// no user part.
bool address_allowed(std::string_view address);

// The commands' bodies.
LlmSettingsView llm_settings();
// `api_key`: none keeps the stored key (unless the authority changes); a text
// replaces it, trimmed; empty after trimming removes it.
Status set_llm_settings(bool enabled, std::string_view protocol, std::string_view base_url,
                        std::string_view model, std::optional<secrets::SecretText> api_key);

// The rows llm_settings and set_llm_settings.
void register_llm_settings_commands(CommandTable& table);

}  // namespace kelvara::llm
