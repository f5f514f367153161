/*
 * Runs one blocking libcurl download per call and sorts its end into an outcome. A `Transfer` on
 * the stack of `http_get` links the callbacks: `on_header` collects the latest response and puts
 * redirects to the caller, `on_write` passes the body on, and `on_progress` watches for
 * cancellation and the head limit. A callback that ends the transfer first leaves a mark in
 * `Transfer`, then returns a value libcurl takes as an abort. `http_get` reads those marks
 * afterwards to tell the causes apart.
 */
#include "lib/models/http_download.hpp"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <mutex>

namespace kelvara::models {

namespace {

// Shared by the whole process and atomic, because transfers on other threads may read it while it
// is being set.
std::atomic<bool> g_loopback_only{false};

struct Transfer {
    CURL* curl = nullptr;
    const HttpOptions* options = nullptr;
    const HttpHandlers* handlers = nullptr;
    long status = 0;                   // of the latest response's status line
    std::string refused;               // a redirect target that allow_redirect refused
    std::uint64_t content_length = 0;  // of the latest response's headers
    // Keeps the response handlers to one call, and later separates a failed request from a broken
    // body.
    bool response_seen = false;        // on_response was called
    bool stopped = false;              // a handler said stop
    std::vector<std::pair<std::string, std::string>> headers;  // of the latest response
    bool head_done = false;            // a final (not 1xx or 3xx) response's head is complete
    bool head_timed_out = false;
    // Taken once, before the transfer begins, so the head limit covers name lookup, connecting and
    // all redirects together.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

std::string_view trim_blanks(std::string_view value) {
    // libcurl hands header lines over with their line ending, so CR and LF are trimmed along with
    // spaces and tabs.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank(value.back())) value.remove_suffix(1);
    return value;
}

// Only `line` is folded to lower case; `name` must already be lower case, or its capitals would
// never match.
bool iequals_prefix(std::string_view line, std::string_view name) {
    if (line.size() < name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}

// A Location value made absolute against the address that sent it.
std::string resolve_location(Transfer& t, std::string_view value) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank(value.back())) value.remove_suffix(1);
    const std::string rel(value);
    char* current = nullptr;
    curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &current);
    CURLU* u = curl_url();
    std::string out = rel;
    // Setting a relative address on a handle that already holds one resolves it: "z" against the
    // path "/x/y" gives "/x/z". If any step fails, `out` stays the raw text, and that is what
    // `allow_redirect` gets to judge.
    if (u != nullptr && current != nullptr && curl_url_set(u, CURLUPART_URL, current, 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, rel.c_str(), 0) == CURLUE_OK) {
        char* full = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full != nullptr) {
            out = full;
            curl_free(full);
        }
    }
    curl_url_cleanup(u);
    return out;
}

// libcurl calls this once for each complete header line. Returning anything but `size * n` aborts
// the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * n);
    // Every response of a redirect chain starts with its status line; only
    // the last one's length counts.
    if (line.starts_with("HTTP/")) {
        t->content_length = 0;
        t->headers.clear();
        // "HTTP/1.1 404 Not Found" gives 404 from the three characters after the first space; a
        // line without a space gives 0.
        const auto sp = line.find(' ');
        t->status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (t->options->allow_redirect && t->status >= 300 && t->status < 400 &&
               iequals_prefix(line, "location:")) {
        std::string target = resolve_location(*t, line.substr(9));
        if (!t->options->allow_redirect(target)) {
            // Kept so that `http_get` can name the refused address, since libcurl itself reports
            // only a failed write.
            t->refused = std::move(target);
            return 0;
        }
    } else if (iequals_prefix(line, "content-length:")) {
        t->content_length = parse_content_length(line.substr(15));
    }
    // The blank line ends a head. After a 301 followed by a 200 only the second head counts, so
    // time spent on redirects still runs against the head limit.
    if (line == "\r\n" && t->status >= 200 && (t->status < 300 || t->status >= 400)) t->head_done = true;
    if (!line.starts_with("HTTP/")) {
        const auto colon = line.find(':');
        // The closing blank line has no colon and adds nothing; a line that starts with a colon
        // has no name and is dropped.
        if (colon != std::string_view::npos && colon > 0) {
            t->headers.emplace_back(std::string(line.substr(0, colon)),
                                    std::string(trim_blanks(line.substr(colon + 1))));
        }
    }
    return size * n;
}

std::string ascii_lower_copy(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Announces the response to the handlers before any body. The first `on_write` calls it, or
// `http_get` when the body was empty. libcurl does not pass on the bodies of redirects it follows,
// so the first piece already belongs to the final response.
bool ensure_response(Transfer& t) {
    if (t.response_seen) return true;
    t.response_seen = true;
    if (t.handlers->on_headers && !t.handlers->on_headers(t.status, t.headers)) {
        t.stopped = true;
        return false;
    }
    if (t.handlers->on_response && !t.handlers->on_response(t.content_length)) {
        t.stopped = true;
        return false;
    }
    return true;
}

std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    // Returning 0 for a piece that has bytes makes libcurl fail with a write error; `stopped`
    // records that a handler asked for it.
    if (!ensure_response(*t)) return 0;
    if (t->handlers->on_body && !t->handlers->on_body(std::span<const char>(data, len))) {
        t->stopped = true;
        return 0;
    }
    return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // Asked before the time limit, so a cancellation wins when both are due. A nonzero return
    // aborts the transfer.
    if (t->handlers->cancelled && t->handlers->cancelled()) {
        t->stopped = true;
        return 1;
    }
    // With a limit of 30 seconds and a head that arrived after 5, the body may go on past 30.
    if (t->head_done || t->options->head_timeout_s <= 0) return 0;
    if (std::chrono::steady_clock::now() - t->started >= std::chrono::seconds(t->options->head_timeout_s)) {
        t->head_timed_out = true;
        return 1;
    }
    return 0;
}

bool is_loopback(const sockaddr* a) {
    if (a->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a);
        // In host byte order the first octet is the top byte, so the shift by 24 leaves it alone
        // and the entire 127 block matches.
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (a->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
        // A mapped address carries its IPv4 octets in bytes 12 to 15, so byte 12 is the first
        // octet.
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// Gets the resolved address and not the host name, so with the loopback limit on, a name or
// redirect that leads elsewhere is refused at connecting.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    if (g_loopback_only.load() && !is_loopback(&address->addr)) return CURL_SOCKET_BAD;
    // Close-on-exec keeps the socket out of programs that another thread may start during the
    // transfer.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

void global_init() {
    static std::once_flag once;
    // Global setup must come before the first handle and is not thread-safe in every libcurl
    // build, so concurrent first downloads wait here for a single call.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::uint64_t parse_content_length(std::string_view v) noexcept {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!v.empty() && blank(v.front())) v.remove_prefix(1);
    while (!v.empty() && blank(v.back())) v.remove_suffix(1);
    // Only one sign is skipped: "+5" gives 5, while "++5" stops at the second sign and gives 0.
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty()) return 0;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return 0;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With n at 1844674407370955161 a next digit of 5
        // just reaches the 64-bit maximum, while a 6 lowers the bound to 1844674407370955160 and
        // gives 0.
        if (n > (UINT64_MAX - d) / 10) return 0;
        n = n * 10 + d;
    }
    return n;
}

// Blocks until the transfer ends and runs the handlers on the calling thread. `options` and
// `handlers` are held by pointer, not copied, and must stay alive for the whole call.
HttpOutcome http_get(const std::string& url, const HttpOptions& options, const HttpHandlers& handlers) {
    global_init();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        HttpOutcome failed;
        failed.kind = HttpOutcome::Kind::RequestFailed;
        failed.error = "could not start the HTTP client";
        return failed;
    }
    Transfer t;
    t.curl = curl;
    t.options = &options;
    t.handlers = &handlers;
    // libcurl writes here during the transfer, so the buffer must outlive it; starting empty shows
    // later whether any text was written.
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Model files are parsed by native loaders: never over plain http, and a
    // redirect cannot downgrade the transfer.
    const char* protocols = options.https_only ? "https" : "http,https";
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.max_redirects);
    // A status of 400 or more ends the transfer with an error before its body is delivered, so the
    // response handlers are not called for an error page.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
    // Sizes out of range are pulled in: 100 becomes 1024 and 1000000 becomes 524288.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(std::clamp<std::size_t>(options.piece, 1024, 524288)));
    if (options.user_agent) {
        curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent->c_str());
    } else if (options.own_user_agent) {
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Kelvara/" KVR_VERSION);
    }
    // libcurl keeps a pointer to this list and does not copy it, so it is freed only after the
    // handle is gone.
    curl_slist* extra = nullptr;
    for (const std::string& h : options.headers) extra = curl_slist_append(extra, h.c_str());
    if (extra != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, extra);
    // "" offers every compression the client was built with and unpacks the reply.
    if (options.accept_compressed) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    if (options.total_timeout_s > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.total_timeout_s);
    if (options.head_timeout_s > 0 || handlers.cancelled) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
        // The progress callback is off by default and does not run until this is 0.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    if (options.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file->c_str());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);

    const CURLcode rc = curl_easy_perform(curl);
    HttpOutcome out;
    // The marks in `t` are read before libcurl's own code, because an abort by a callback comes
    // back only as a general write or callback error.
    if (rc == CURLE_OK) {
        // An empty body reaches no write callback.
        if (!ensure_response(t)) out.kind = HttpOutcome::Kind::Stopped;
    } else if (t.stopped) {
        out.kind = HttpOutcome::Kind::Stopped;
    } else if (t.head_timed_out) {
        out.kind = HttpOutcome::Kind::RequestFailed;
        out.error = "no answer within " + std::to_string(options.head_timeout_s) + " seconds";
    } else if (!t.refused.empty()) {
        out.kind = HttpOutcome::Kind::RequestFailed;
        out.error = "redirect to " + t.refused + " refused";
    } else {
        // `response_seen` is set at the first body piece, so a connection lost after the head but
        // before any body counts as RequestFailed.
        out.kind = t.response_seen ? HttpOutcome::Kind::ReadFailed : HttpOutcome::Kind::RequestFailed;
        // libcurl does not fill the buffer for every failure; the general text for the code stands
        // in.
        out.error = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    }
    // Read after failures too, so a 404 still reaches `out.status` and `http_failure_text`.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
        // The address belongs to the handle, so it is copied before the cleanup below.
        out.url = effective;
    }
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &out.redirects);
    out.headers = std::move(t.headers);
    curl_easy_cleanup(curl);
    curl_slist_free_all(extra);
    return out;
}

std::string http_failure_text(const std::string& requested, const HttpOutcome& outcome) {
    // The outcome has no address when the client could not be started, so the requested one is
    // used.
    const std::string& answering = outcome.url.empty() ? requested : outcome.url;
    if (outcome.status >= 400) {
        std::string text = answering + ": status code " + std::to_string(outcome.status);
        if (outcome.redirects > 0) text += " (redirected from " + requested + ")";
        return text;
    }
    return answering + ": " + outcome.error;
}

std::optional<std::string> find_header(const HttpOutcome& outcome, std::string_view name) {
    for (const auto& [key, value] : outcome.headers) {
        // Equal lengths turn the prefix test into a whole-name match, so "content" does not find
        // "content-type". The name is lowered first because `iequals_prefix` folds only its first
        // argument.
        if (key.size() == name.size() && iequals_prefix(key, ascii_lower_copy(name))) return value;
    }
    return std::nullopt;
}

namespace http_testing {
// Counts from the next socket opened; connections already open are not affected.
void loopback_only(bool on) noexcept { g_loopback_only.store(on); }
}  // namespace http_testing

}  // namespace kelvara::models
