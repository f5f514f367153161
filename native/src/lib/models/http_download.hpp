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
#include <utility>
#include <vector>

namespace kelvara::models {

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
    // Set: sent as the User-Agent instead of ours (own_user_agent is then ignored).
    std::optional<std::string> user_agent;
    std::vector<std::string> headers;  // further request headers, "Name: value"
    bool https_only = true;            // false: http and https, redirects included
    bool accept_compressed = false;    // offer the client's compressions and unpack the reply
    long total_timeout_s = 0;          // limit on the whole request, body included (0: none)
    // Limit until the final response's head has arrived (0: none); the body
    // is then bounded only by the stall limit, so a long body on a slow link
    // can still arrive.
    long head_timeout_s = 0;
};

struct HttpHandlers {
    // The final response's status and headers (names as sent), before
    // on_response; false stops the transfer.
    std::function<bool(long status, const std::vector<std::pair<std::string, std::string>>& headers)> on_headers;
    // The final response's headers, with its announced length (0 when none or
    // unusable); called once, before the first piece, also for an empty body.
    // False stops the transfer.
    std::function<bool(std::uint64_t total)> on_response;
    // One piece of the body; false stops the transfer.
    std::function<bool(std::span<const char> piece)> on_body;
    // Asked about once a second and between pieces, also while waiting for
    // the answer; true stops the transfer.
    std::function<bool()> cancelled;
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
    // The last response's headers in the order received, names as sent.
    std::vector<std::pair<std::string, std::string>> headers;
};

// The first value of the header `name` (compared without regard to case) in
// the last response, blanks around it removed; nullopt when there is none.
std::optional<std::string> find_header(const HttpOutcome& outcome, std::string_view name);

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

}  // namespace kelvara::models
