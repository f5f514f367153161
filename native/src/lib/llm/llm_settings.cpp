#include "lib/llm/llm_settings.hpp"

#include <curl/curl.h>

#include <memory>
#include <system_error>

#include "lib/data_dir.hpp"
#include "lib/secrets/key_file.hpp"
#include "lib/secrets/protector.hpp"
#include "lib/secrets/unicode_text.hpp"
#include "lib/strict_json.hpp"

namespace kelvara::llm {

namespace fs = std::filesystem;

namespace {

// Binds the protected value to this use: the Deepgram key's value does not open here.
constexpr std::string_view kPurpose = "llm.key";
// "llm.json" holds a few short texts; anything this large is not it.
constexpr std::size_t kSettingsFileCap = 1024 * 1024;

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

struct CurlUrlFree {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};

std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

// The host libcurl finds in the address, or none when it does not parse or
// carries a user part (a user name, a password or login options, even empty).
std::optional<std::string> parsed_host_without_user(std::string_view address) {
    if (address.find('\0') != std::string_view::npos) return std::nullopt;
    std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
    if (!u) return std::nullopt;
    const std::string text(address);
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (url_part(u.get(), CURLUPART_USER) || url_part(u.get(), CURLUPART_PASSWORD) ||
        url_part(u.get(), CURLUPART_OPTIONS)) {
        return std::nullopt;
    }
    if (url_part(u.get(), CURLUPART_ZONEID)) return std::nullopt;
    return url_part(u.get(), CURLUPART_HOST);
}

// The host of an address's authority as text: "[...]" for a bracketed host,
// else what comes before the first ":".
std::string authority_host(std::string_view authority) {
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::string(authority) + "]";
        return std::string(authority.substr(0, close + 1));
    }
    return std::string(authority.substr(0, authority.find(':')));
}

std::optional<secrets::SecretText> load_protected_key(const fs::path& key_path) {
    auto content = secrets::read_key_file(key_path);
    if (!content) return std::nullopt;
    auto opened = secrets::protector()->unprotect(kPurpose, content->reveal());
    if (!opened || opened->empty()) return std::nullopt;
    return opened;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const LlmSettingsView& v) {
    j = nlohmann::ordered_json::object();
    j["enabled"] = v.enabled;
    j["protocol"] = v.protocol;
    j["base_url"] = v.base_url;
    j["model"] = v.model;
    j["has_key"] = v.has_key;
}

LlmSettingsView make_view(const Saved& saved) {
    return {saved.enabled, saved.protocol, saved.base_url, saved.model, !saved.api_key.empty()};
}

Result<fs::path> llm_settings_path() {
    auto dir = app_data_dir();
    if (!dir) return dir;
    std::error_code ec;
    fs::create_directories(dir.value(), ec);
    if (ec) return Err{ec.message()};
    return dir.value() / kSettingsFile;
}

std::optional<Saved> decode_llm_settings(std::string_view text) {
    auto parsed = parse_strict_json(text);  // refuses repeated keys, bad UTF-8, trailing text
    if (!parsed || !parsed.value().is_object()) return std::nullopt;
    const nlohmann::json& obj = parsed.value();
    Saved out;
    if (auto it = obj.find("enabled"); it != obj.end()) {
        if (!it->is_boolean()) return std::nullopt;
        out.enabled = it->get<bool>();
    }
    const std::pair<const char*, std::string*> texts[] = {
        {"protocol", &out.protocol}, {"base_url", &out.base_url}, {"model", &out.model}};
    for (const auto& [name, field] : texts) {
        if (auto it = obj.find(name); it != obj.end()) {
            if (!it->is_string()) return std::nullopt;
            *field = it->get<std::string>();
        }
    }
    if (auto it = obj.find("api_key"); it != obj.end()) {
        if (!it->is_string()) return std::nullopt;
        out.api_key = secrets::SecretText(it->get<std::string>());
    }
    return out;
}

std::string encode_llm_settings(const Saved& saved) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["enabled"] = saved.enabled;
    j["protocol"] = saved.protocol;
    j["base_url"] = saved.base_url;
    j["model"] = saved.model;
    j["api_key"] = "";  // the key lives in the protected store only
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Saved load_llm_settings() {
    auto path = llm_settings_path();
    if (!path) return {};
    auto content = secrets::read_key_file(path.value(), kSettingsFileCap);
    if (!content) return {};
    auto saved = decode_llm_settings(content->reveal());
    if (!saved) return {};
    // A plain key in the file (an earlier version's, or typed in by hand) wins.
    if (saved->api_key.empty()) {
        if (auto key = load_protected_key(path.value().parent_path() / kKeyFile)) saved->api_key = std::move(*key);
    }
    return std::move(*saved);
}

std::string address_authority(std::string_view address) {
    const auto start = address.find("://");
    if (start == std::string_view::npos) return {};
    std::string_view rest = address.substr(start + 3);
    rest = rest.substr(0, rest.find("://"));
    rest = rest.substr(0, rest.find_first_of("/?#"));
    return ascii_lower(rest);
}

bool address_allowed(std::string_view address) {
    constexpr std::string_view kHttps = "https://";
    constexpr std::string_view kHttp = "http://";
    if (address.starts_with(kHttps)) {
        return address.size() > kHttps.size() && parsed_host_without_user(address).has_value();
    }
    if (!address.starts_with(kHttp)) return false;
    // The host must name this computer both as the text reads and as the URL
    // parser (the one that later sends the request) understands it: the text
    // alone reads "http://localhost:1@example.com" as localhost.
    const std::string host = authority_host(address_authority(address));
    if (host != "localhost" && host != "127.0.0.1" && host != "[::1]") return false;
    const auto parsed = parsed_host_without_user(address);
    return parsed && ascii_lower(*parsed) == host;
}

LlmSettingsView llm_settings() { return make_view(load_llm_settings()); }

Status set_llm_settings(bool enabled, std::string_view protocol, std::string_view base_url, std::string_view model,
                        std::optional<secrets::SecretText> api_key) {
    if (protocol != "openai" && protocol != "anthropic") return Err{std::string(kProtocolErrorText)};

    std::string address(secrets::trim_unicode_white_space(base_url));
    while (!address.empty() && address.back() == '/') address.pop_back();
    if (enabled && !address_allowed(address)) return Err{std::string(kAddressErrorText)};

    Saved current = load_llm_settings();
    secrets::SecretText key = std::move(current.api_key);
    // A key belongs to the service it was given for: another authority
    // (host, port or user part) loses it.
    const bool authority_changed = address_authority(current.base_url) != address_authority(address);
    if (authority_changed) key.clear();

    Saved next;
    next.enabled = enabled;
    next.protocol = std::string(protocol);
    next.base_url = address;
    next.model = std::string(secrets::trim_unicode_white_space(model));
    if (api_key) key = secrets::SecretText(std::string(secrets::trim_unicode_white_space(api_key->reveal())));

    auto path = llm_settings_path();
    if (!path) return Err{path.error()};
    const fs::path key_path = path.value().parent_path() / kKeyFile;

    // Sealed before anything is written, so a store that cannot protect the
    // key changes nothing.
    std::optional<std::string> sealed;
    if (!key.empty()) {
        const auto stored = load_protected_key(key_path);
        if (!stored || !(*stored == key)) {
            auto s = secrets::protector()->protect(kPurpose, key);
            if (!s) return Err{s.error()};
            sealed = std::move(s).value();
        }
    }

    // The settings file goes first, the key after it, and a key that belongs
    // to the former authority is gone before the new address is written: no
    // failure on the way can leave a key paired with an address it was not
    // given for.
    if (authority_changed) {
        if (auto removed = secrets::remove_key_file(key_path); !removed) return removed;
    }
    if (auto wrote = secrets::write_key_file(path.value(), encode_llm_settings(next)); !wrote) return wrote;
    if (key.empty()) return secrets::remove_key_file(key_path);
    if (sealed) return secrets::write_key_file(key_path, *sealed);
    return ok_status();
}

void register_llm_settings_commands(CommandTable& table) {
    using namespace args;
    table.add({"llm_settings", RunMode::Ordered, "LlmSettingsView", kNeverFails}, params(app()),
              [](CommandContext&) { return llm_settings(); });
    table.add({"set_llm_settings", RunMode::Ordered, "null", kMayFail},
              params(app(), flag("enabled"), text("protocol"), text("baseUrl"), text("model"), opt_text("apiKey")),
              [](CommandContext&, bool enabled, const std::string& protocol, const std::string& base_url,
                 const std::string& model, std::optional<std::string> api_key) -> Status {
                  std::optional<secrets::SecretText> key;
                  if (api_key) key.emplace(std::move(*api_key));
                  return set_llm_settings(enabled, protocol, base_url, model, std::move(key));
              });
}

}  // namespace kelvara::llm
