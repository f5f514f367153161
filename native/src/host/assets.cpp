/*
 * Answers page requests from a table of built-in files and prepares a page's HTML for loading. A
 * request is matched to a table entry; stored bytes are returned as a view of the table, while
 * compressed ones are decoded, kept in a map guarded by a mutex and shared with later requests.
 * Entries are not removed from that map. Separately, page_document finds the head's start tag and
 * puts the policy right behind it.
 */
#include "host/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace kelvara::host {

Result<std::string> brotli_decode(std::span<const std::uint8_t> data, std::size_t expected) {
    std::string out(expected, '\0');
    // Goes in as the room available and comes back as the number of bytes written.
    std::size_t out_size = expected;
    auto r = BrotliDecoderDecompress(data.size(), data.data(), &out_size,
                                     reinterpret_cast<std::uint8_t*>(out.data()));
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return Err{"corrupt compressed asset"};
    // A stream that decodes to more than `expected` bytes has already failed above for lack of
    // room; this catches a shorter one.
    if (out_size != expected) return Err{"compressed asset has the wrong size"};
    return out;
}

std::string_view mime_for_path(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
        {".map", "application/json"},
    }};
    // Only the last segment counts, so a dot in a directory name is no extension. The last dot
    // decides: "app.js.map" is looked up as ".map". Case matters, and ".PNG" gets the fallback
    // type.
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        auto ext = name.substr(dot);
        for (const auto& [e, type] : kTypes) {
            if (e == ext) return type;
        }
    }
    return "application/octet-stream";
}

const AssetEntry* AssetServer::find(std::string_view path) const {
    if (path.empty() || path == "/") path = "/index.html";
    for (const auto& e : table_.entries) {
        if (e.key == path) return &e;
    }
    return nullptr;
}

std::optional<AssetServer::Body> AssetServer::get(std::string_view path) {
    const AssetEntry* entry = find(path);
    if (!entry) return std::nullopt;
    if (!entry->compressed) {
        // Without decoding the two sizes must agree; an entry where they differ is answered like
        // an unknown key.
        if (entry->size != entry->raw_size) return std::nullopt;
        return Body{{reinterpret_cast<const char*>(entry->data), entry->size}, nullptr, entry->mime};
    }
    {
        // The inner block releases the lock before the decoding below.
        std::lock_guard lock(mutex_);
        if (auto it = decoded_.find(entry->key); it != decoded_.end()) return Body{*it->second, it->second, entry->mime};
    }
    // Decode outside the lock: two first requests may both decode; one wins.
    auto bytes = brotli_decode({entry->data, entry->size}, entry->raw_size);
    if (!bytes.ok()) return std::nullopt;
    auto shared = std::make_shared<const std::string>(std::move(bytes).value());
    std::lock_guard lock(mutex_);
    // Keyed by the entry's own key, which views the table, and not by `path`, whose text may be
    // gone after the call. If another thread stored its copy first, that one stays and both
    // callers share it.
    auto [it, inserted] = decoded_.try_emplace(entry->key, std::move(shared));
    return Body{*it->second, it->second, entry->mime};
}

namespace {

std::string attribute_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// Where the head's start tag ends (just past its ">"), skipping comments;
// npos when there is none.
std::size_t after_head_tag(std::string_view html) {
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        if (html.substr(i).starts_with("<!--")) {
            // Searching past the comment's opening keeps a "<head>" written inside a comment from
            // matching.
            const std::size_t end = html.find("-->", i + 4);
            if (end == std::string_view::npos) return std::string_view::npos;
            i = end + 3;
            continue;
        }
        const std::string_view tag = html.substr(i + 1, 4);
        const bool head = tag.size() == 4 && std::equal(tag.begin(), tag.end(), "head", [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
        // The character after the name tells "<head>" from "<header>", where it is "e". For
        // "<head>" at 0 it is the ">" at 5, and the result is 6.
        const char next = i + 5 < html.size() ? html[i + 5] : '\0';
        if (head && (next == '>' || next == '/' || std::isspace(static_cast<unsigned char>(next)))) {
            const std::size_t close = html.find('>', i + 5);
            return close == std::string_view::npos ? std::string_view::npos : close + 1;
        }
        ++i;
    }
    return std::string_view::npos;
}

}  // namespace

std::optional<std::string> page_document(std::string_view html, std::string_view policy) {
    const std::size_t at = after_head_tag(html);
    if (at == std::string_view::npos) return std::nullopt;
    // Tested after the head, so a document without one gives nothing even when the policy is
    // empty.
    if (policy.empty()) return std::string(html);
    std::string out;
    // The 64 covers the 54 characters of markup around the policy; escapes that need more just
    // make the string grow.
    out.reserve(html.size() + policy.size() + 64);
    out.append(html.substr(0, at));
    out += R"(<meta http-equiv="Content-Security-Policy" content=")";
    out += attribute_text(policy);
    out += "\">";
    out.append(html.substr(at));
    return out;
}

}  // namespace kelvara::host
