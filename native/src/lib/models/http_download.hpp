// One small libcurl wrapper for streaming a download to disk: https only
// (redirects included, never downgraded), redirects followed, the body handed
// over piece by piece, and the failure sorted into "the request failed" and
// "the body could not be read".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvara {

struct HttpOptions {
    // Trust only this certificate file instead of the system's CA bundle (tests).
    std::optional<std::filesystem::path> ca_file;
    std::size_t piece = 65536;       // largest piece handed to on_body
    long connect_timeout_s = 30;
    long stall_timeout_s = 60;       // a transfer below 1 byte/s for this long fails
    long max_redirects = 10;         // one more redirect reply fails the request
    // Asked before each redirect is followed, with its absolute address;
    // false fails the request. Unset: every https address is followed.
    std::function<bool(const std::string& next)> allow_redirect;
    bool own_user_agent = true;      // false: no User-Agent of ours, the client's default
};

struct HttpHandlers {
    // The final response's headers, with its announced length (0 when none or
    // unusable); called once, before the first piece, also for an empty body.
    // False stops the transfer.
    std::function<bool(std::uint64_t total)> on_response;
    // One piece of the body; false stops the transfer.
    std::function<bool(std::span<const char> piece)> on_body;
};

struct HttpOutcome {
    enum class Kind : std::uint8_t {
        Done,           // the whole body was handed over
        RequestFailed,  // no response, or a status of 400 or more
        ReadFailed,     // the body broke off
        Stopped,        // a handler said stop
    };
    Kind kind = Kind::Done;
    std::string error;  // the client's text for RequestFailed and ReadFailed
    long status = 0;    // the last response's status (0 when none came)
    std::string url;    // the address that gave the last response
    long redirects = 0; // redirects followed
};

HttpOutcome http_get(const std::string& url, const HttpOptions& options, const HttpHandlers& handlers);

// A failed request in words: "{answering address}: status code {n}", with
// " (redirected from {requested})" after redirects, for a status of 400 or
// more; otherwise "{address}: {the client's text}".
std::string http_failure_text(const std::string& requested, const HttpOutcome& outcome);

// Tests: refuse to connect anywhere but the loopback addresses, so a test
// that forgot to point a download at its own server fails instead of
// reaching out. It only ever narrows what the client may do.
namespace http_testing {
void loopback_only(bool on) noexcept;
}

// A "content-length" value: an optional "+" and decimal digits that fit in
// 64 bits (surrounding blanks ignored); anything else gives 0.
std::uint64_t parse_content_length(std::string_view value) noexcept;

}  // namespace kelvara
