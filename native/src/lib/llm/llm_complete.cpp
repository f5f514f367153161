/*
 * Takes a system and a user text, sends them as one JSON POST to the configured service, and
 * returns the reply or an error text for the user. llm_complete checks the stored settings,
 * complete_with_retry decides on a second try, and send_chat_request builds the request, runs the
 * transfer and passes status and body to read_chat_answer. The protocol chosen while building the
 * body travels on as a flag, so the answer is read in the matching shape. Details from the service
 * or libcurl go through redact before they enter an error text.
 */
#include "lib/llm/llm_complete.hpp"

#include <curl/curl.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/secrets/unicode_text.hpp"
#include "lib/strict_json.hpp"

namespace kelvara::llm {

namespace {

using nlohmann::json;

constexpr std::size_t kDetailChars = 200;
constexpr std::string_view kAnthropicVersion = "2023-06-01";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A plain json object keeps its keys sorted, which is the body's order.
std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string anthropic_base(std::string_view base_url) {
    while (base_url.ends_with("/v1")) base_url.remove_suffix(3);
    return std::string(base_url);
}

// One code point from `s` at `i` (advancing `i`); an invalid or cut sequence
// gives U+FFFD and advances by one byte.
void append_code_point(std::string_view s, std::size_t& i, std::string& out) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (b < 0x80) {
        out.push_back(static_cast<char>(b));
        ++i;
        return;
    }
    // The lead byte gives the length and the top bits of the code point. 0xC0, 0xC1, stray
    // continuation bytes and anything above 0xF4 match no branch, leave `len` at 0 and so count as
    // invalid.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
    }
    // The length test comes before the loop, so a sequence cut off at the end of `s` is never read
    // past it.
    bool valid = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) valid = false;
        // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as
        // 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    if (valid) {
        // Overlong forms and surrogates are not text.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
            valid = false;
        }
    }
    if (!valid) {
        out += "\xEF\xBF\xBD";
        // Only one byte is skipped, so a good character after a broken lead byte survives: E2 41
        // gives U+FFFD and then "A".
        ++i;
        return;
    }
    out.append(s.substr(i, len));
    i += len;
}

// The first `n` characters of `s`, read as UTF-8 with invalid bytes as U+FFFD.
std::string first_chars(std::string_view s, std::size_t n) {
    std::string out;
    std::size_t i = 0;
    // Counts code points, not bytes, so the result can be up to four times `n` bytes long but
    // never ends inside a character.
    for (std::size_t count = 0; i < s.size() && count < n; ++count) append_code_point(s, i, out);
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits of a "\u" escape at `at` (which points at the "u").
std::optional<std::uint32_t> hex4(std::string_view s, std::size_t at) {
    // Five bytes are needed, the "u" and its four digits; an escape cut off by the end of the text
    // gives none.
    if (at + 5 > s.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = at + 1; i < at + 5; ++i) {
        const int d = hex_digit(s[i]);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return v;
}

// Does not reject surrogates: a lone one is written as three bytes that are not valid UTF-8. That
// is harmless to the caller, which only searches the decoded text and never shows it.
void append_utf8(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Where the key appears in `text` once JSON string escapes ("\u0073",
// "\/", ...) are read: the ranges of `text` that spell it, in order.
std::vector<std::pair<std::size_t, std::size_t>> escaped_occurrences(std::string_view text, std::string_view key) {
    std::string decoded;
    std::vector<std::size_t> from, to;  // per decoded byte: the span of `text` it came from
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        std::string piece;
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char e = text[i + 1];
            static constexpr std::string_view kSimple = "\"\\/bfnrt";
            static constexpr std::string_view kMeaning = "\"\\/\b\f\n\r\t";
            if (const auto k = kSimple.find(e); k != std::string_view::npos) {
                piece.push_back(kMeaning[k]);
                i += 2;
            } else if (e == 'u') {
                if (const auto hi = hex4(text, i + 1)) {
                    std::uint32_t cp = *hi;
                    i += 6;
                    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i] == '\\' && text[i + 1] == 'u') {
                        if (const auto lo = hex4(text, i + 1); lo && *lo >= 0xDC00 && *lo <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                            i += 6;
                        }
                    }
                    append_utf8(cp, piece);
                }
            }
        }
        // Unknown or broken escapes land here too, since `i` has not moved for them. The backslash
        // then counts as an ordinary byte, and the scan always advances.
        if (piece.empty()) {  // not an escape: the byte itself
            piece.push_back(text[i]);
            i += 1;
        }
        // Every byte decoded from one escape maps to the whole escape, so a match that touches any
        // of it covers the escape in full and no half of it is left behind.
        for (char ch : piece) {
            decoded.push_back(ch);
            from.push_back(start);
            to.push_back(i);
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> out;
    // Needs a key that is not empty: the step by key.size() would otherwise stand still, and the
    // end index below would fall before the match. redact checks this first.
    for (std::size_t at = decoded.find(key); at != std::string::npos; at = decoded.find(key, at + key.size())) {
        out.emplace_back(from[at], to[at + key.size() - 1]);
    }
    return out;
}

// `text` with the key replaced by "[redacted]" wherever it appears, also
// when some of its characters are written as JSON escapes (a service may
// echo the key inside a JSON text that is shown as received).
std::string redact(std::string text, std::string_view key) {
    // An empty key matches at any position, so the loop below would insert markers without end.
    if (key.empty()) return text;
    // The search goes on behind the inserted marker, so a key that happens to occur within the
    // marker cannot be replaced over and over.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + secrets::kRedacted.size())) {
        text.replace(at, key.size(), secrets::kRedacted);
    }
    const auto ranges = escaped_occurrences(text, key);
    // Replaced from the last range to the first, because each replacement can change the length of
    // the text and would shift the offsets of the ranges after it.
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
        text.replace(it->first, it->second - it->first, secrets::kRedacted);
    }
    return text;
}

bool has_control(std::string_view s) {
    for (char c : s) {
        // Read as unsigned, since a plain char may be signed and the bytes of UTF-8 text above
        // 0x7F would then look smaller than 0x20.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return true;
    }
    return false;
}

struct CurlFree {
    void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};

// Header lines hold the key: their copies inside libcurl's list are wiped
// before the list is freed.
struct SlistFree {
    void operator()(curl_slist* list) const noexcept {
        for (curl_slist* p = list; p != nullptr; p = p->next) {
            if (p->data != nullptr) {
                // Written through a volatile pointer, as the compiler could otherwise drop writes
                // to memory that is about to be freed.
                volatile char* d = p->data;
                for (std::size_t i = 0; d[i] != '\0'; ++i) d[i] = '\0';
            }
        }
        curl_slist_free_all(list);
    }
};

// What one transfer collects. `over` tells a reply stopped by the cap from one that broke off for
// another reason, because libcurl reports the first merely as a write error.
struct Sink {
    std::string body;
    std::size_t cap = 0;
    bool over = false;
};

std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t len = size * n;
    // Content-Length may be missing or wrong: the cap is counted here.
    if (sink->body.size() + len > sink->cap) {
        sink->over = true;
        // Taking fewer bytes than offered makes libcurl abort the transfer. The chunk that would
        // pass the cap is not stored; a body of exactly `cap` bytes is still accepted.
        return 0;
    }
    sink->body.append(data, len);
    return len;
}

// Requests may start on several threads at once; call_once lets one of them initialise libcurl
// while the others wait for it to finish.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The service refused the key or the address: asking again changes nothing.
bool no_retry(const std::string& error) {
    // These are the opening words that read_chat_answer gives to 401, 403 and 404. Change them in
    // both places together, or such failures will be sent a second time.
    return error.starts_with("The service rejected") || error.starts_with("Not found");
}

}  // namespace

ChatRequest build_chat_request(const Saved& s, const ChatInput& in) {
    ChatRequest r;
    json body = json::object();
    body["model"] = s.model;
    if (s.protocol == "anthropic") {
        r.anthropic = true;
        r.url = anthropic_base(s.base_url) + "/v1/messages";
        body["max_tokens"] = in.max_tokens;
        // This protocol takes the system text as a field of its own, not as a message with the
        // role "system".
        body["system"] = in.system;
        body["messages"] = json::array({json{{"role", "user"}, {"content", in.user}}});
    } else {
        r.url = s.base_url + "/chat/completions";
        const bool openai = contains(s.base_url, kOpenAiHostFragment);
        const bool glm = contains(s.base_url, kGlmHostFragment) || contains(s.base_url, kGlmDomainFragment);
        // Exactly one of the two names is sent: OpenAI's own host gets the newer one, other
        // compatible services the older.
        body[openai ? "max_completion_tokens" : "max_tokens"] = in.max_tokens;
        body["messages"] = json::array(
            {json{{"role", "system"}, {"content", in.system}}, json{{"role", "user"}, {"content", in.user}}});
        if (glm) body["reasoning_effort"] = "low";
        // JSON mode is requested only from services recognised by their address. For others, and
        // in the Anthropic branch, `in.json` has no effect on the body, so the caller cannot count
        // on a JSON reply.
        if (in.json && (openai || glm || contains(s.base_url, kOllamaPortFragment))) {
            body["response_format"] = json{{"type", "json_object"}};
        }
    }
    r.body = compact(body);
    return r;
}

std::vector<std::string> chat_headers(const Saved& s) {
    std::vector<std::string> h{"Content-Type: application/json"};
    const std::string_view key = s.api_key.reveal();
    if (s.protocol == "anthropic") {
        // Without a key the header is left out altogether, so a local server that needs none gets
        // no empty credential.
        if (!key.empty()) h.push_back("x-api-key: " + std::string(key));
        h.push_back("anthropic-version: " + std::string(kAnthropicVersion));
    } else if (!key.empty()) {
        h.push_back("Authorization: Bearer " + std::string(key));
    }
    return h;
}

std::string error_detail(std::string_view body, std::string_view key) {
    // A body that is not a JSON object, or has no message string in either place, falls through to
    // the raw text. So {"error":"bad model"} is shown as it was received.
    if (auto parsed = parse_strict_json(body); parsed && parsed.value().is_object()) {
        const json& j = parsed.value();
        if (auto e = j.find("error"); e != j.end() && e->is_object()) {
            if (auto m = e->find("message"); m != e->end() && m->is_string()) return redact(m->get<std::string>(), key);
        }
        if (auto m = j.find("message"); m != j.end() && m->is_string()) return redact(m->get<std::string>(), key);
    }
    // Redacted before the cut, so no part of the key survives at the edge.
    // (A key written with "\u" escapes takes up to six characters for each
    // of its bytes.)
    return first_chars(redact(first_chars(body, kDetailChars + key.size() * 6 + 64), key), kDetailChars);
}

Result<std::string> read_chat_answer(bool anthropic, long status, std::string_view body, bool body_readable,
                                     std::string_view read_error, std::string_view key) {
    // The error status is judged before readability, so a 401 whose body broke off still reads as
    // a refused key and is not retried. Its detail is then empty.
    if (status >= 400) {
        const std::string detail = error_detail(body_readable ? body : std::string_view{}, key);
        const std::string code = std::to_string(status);
        if (status == 401 || status == 403) return Err{"The service rejected the API key (" + code + "): " + detail};
        if (status == 404) return Err{"Not found (" + code + "): check the address and the model name. " + detail};
        return Err{"The service answered " + code + ": " + detail};
    }
    if (!body_readable) return Err{std::string(read_error)};
    if (status >= 300) {
        // A redirect is not followed: it would carry the key to wherever it points.
        return Err{"The service answered " + std::to_string(status) +
                   ": it redirects elsewhere; enter the address it should be reached at in Settings."};
    }
    auto parsed = parse_strict_json(body);
    if (!parsed) return Err{std::string(kNotJsonText)};
    const json& j = parsed.value();
    std::string reply;
    if (anthropic) {
        if (j.is_object()) {
            if (auto c = j.find("content"); c != j.end() && c->is_array()) {
                // The reply may come in several blocks. Their texts are joined without a
                // separator, and blocks with no text string are skipped: "a", a block without
                // text, then "b" gives "ab".
                for (const json& block : *c) {
                    if (!block.is_object()) continue;
                    if (auto t = block.find("text"); t != block.end() && t->is_string()) reply += t->get_ref<const std::string&>();
                }
            }
        }
    } else if (j.is_object()) {
        // Only the first choice is read. The emptiness test has to stand before the index, since
        // [0] on an empty constant array is undefined.
        if (auto ch = j.find("choices"); ch != j.end() && ch->is_array() && !ch->empty() && (*ch)[0].is_object()) {
            const json& first = (*ch)[0];
            if (auto m = first.find("message"); m != first.end() && m->is_object()) {
                if (auto c = m->find("content"); c != m->end() && c->is_string()) reply = c->get<std::string>();
            }
        }
    }
    // Trimming serves only this test; a reply with some content is returned with its white space
    // intact.
    if (secrets::trim_unicode_white_space(reply).empty()) return Err{std::string(kEmptyReplyText)};
    return reply;
}

Result<std::string> send_chat_request(const Saved& settings, const ChatInput& input, const ChatLimits& limits) {
    global_init();
    const ChatRequest req = build_chat_request(settings, input);
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return Err{"Could not reach " + settings.base_url + ": the HTTP client could not start"};

    std::unique_ptr<curl_slist, SlistFree> headers;
    {
        curl_slist* list = nullptr;
        for (const std::string& line : chat_headers(settings)) {
            // libcurl copies the line, so the strings from chat_headers may go away after the
            // loop.
            curl_slist* next = curl_slist_append(list, line.c_str());
            if (next == nullptr) {
                // On failure libcurl returns null and leaves the old list alone. The list has no
                // owner yet at this point, so it is wiped and freed by hand.
                SlistFree{}(list);
                return Err{"Could not reach " + settings.base_url + ": out of memory"};
            }
            list = next;
        }
        // No "Expect: 100-continue" pause before a large body.
        if (curl_slist* next = curl_slist_append(list, "Expect:")) list = next;
        headers.reset(list);
    }

    Sink sink;
    sink.cap = limits.max_reply;
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    // The address was checked as Settings checks it; a redirect is never
    // followed (libcurl's default, said here so it stays so).
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    // Covers the whole transfer, connecting included; with the defaults, 10 of the 120 seconds may
    // go to the connection.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps this pointer and makes no copy, so `req` must stay alive and unchanged until
    // the transfer is done. The same holds for the header list, `errbuf` and `sink`.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Kelvara/" KVR_VERSION);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    if (limits.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, limits.ca_file->c_str());

    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // The buffer usually names the host or cause more precisely; the general text for the code
    // stands in when it was left empty.
    const std::string client_text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    // Zero means that no HTTP status arrived at all. Once there is one, even a transfer that
    // failed later goes on to read_chat_answer, where the status can outweigh the failure.
    if (status == 0) {
        return Err{"Could not reach " + settings.base_url + ": " + redact(client_text, settings.api_key.reveal())};
    }
    const bool readable = rc == CURLE_OK;
    const std::string read_error = sink.over ? std::string(kTooLargeText) : redact(client_text, settings.api_key.reveal());
    return read_chat_answer(req.anthropic, status, sink.body, readable, read_error, settings.api_key.reveal());
}

Result<std::string> complete_with_retry(const Saved& settings, const ChatInput& input, const ChatLimits& limits) {
    auto first = send_chat_request(settings, input, limits);
    // Other failures, such as a timeout, a 400 or an empty reply, are tried again. The second
    // result is final, whatever it is.
    if (first.ok() || no_retry(first.error())) return first;
    // Blocks the calling thread. With the default limits a call can take about 120 + 2 + 120 = 242
    // seconds.
    std::this_thread::sleep_for(limits.retry_pause);
    return send_chat_request(settings, input, limits);
}

Result<std::string> llm_complete(const ChatInput& input, const ChatLimits& limits) {
    // Both attempts use this one copy, so a change in Settings during the pause does not reach the
    // retry.
    const Saved settings = load_llm_settings();
    if (!settings.enabled) return Err{std::string(kOffText)};
    if (settings.base_url.empty() || settings.model.empty()) return Err{std::string(kNoAddressText)};
    // The file may have been edited by hand: the address passes the same
    // rule as in Settings before any key is sent to it.
    if (!address_allowed(settings.base_url)) return Err{std::string(kAddressErrorText)};
    // A line break in the key would end its header and start another.
    if (has_control(settings.api_key.reveal())) return Err{std::string(kBadKeyText)};
    return complete_with_retry(settings, input, limits);
}

void register_llm_complete_commands(CommandTable& table) {
    using namespace args;
    table.add({"llm_complete", RunMode::TaskBlocking, "string", kMayFail},
              params(app(), text("system"), text("user"), opt_count32("maxTokens"), opt_flag("json")),
              [](CommandContext&, std::string system, std::string user, std::optional<std::uint32_t> max_tokens,
                 std::optional<bool> json_mode) -> Result<std::string> {
                  // An omitted maxTokens or json falls back to 4000 and false, the same values as
                  // the defaults of ChatInput; keep the two in step.
                  return llm_complete(ChatInput{std::move(system), std::move(user), max_tokens.value_or(4000),
                                                json_mode.value_or(false)});
              });
}

}  // namespace kelvara::llm
