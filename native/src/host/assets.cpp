#include "host/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <optional>
#include <utility>

namespace kelvara::host {

Result<std::string> brotli_decode(std::span<const std::uint8_t> data, std::size_t expected) {
    std::string out(expected, '\0');
    std::size_t out_size = expected;
    auto r = BrotliDecoderDecompress(data.size(), data.data(), &out_size,
                                     reinterpret_cast<std::uint8_t*>(out.data()));
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return Err{"corrupt compressed asset"};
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
        if (entry->size != entry->raw_size) return std::nullopt;
        return Body{{reinterpret_cast<const char*>(entry->data), entry->size}, nullptr, entry->mime};
    }
    {
        std::lock_guard lock(mutex_);
        if (auto it = decoded_.find(entry->key); it != decoded_.end()) return Body{*it->second, it->second, entry->mime};
    }
    // Decode outside the lock: two first requests may both decode; one wins.
    auto bytes = brotli_decode({entry->data, entry->size}, entry->raw_size);
    if (!bytes.ok()) return std::nullopt;
    auto shared = std::make_shared<const std::string>(std::move(bytes).value());
    std::lock_guard lock(mutex_);
    auto [it, inserted] = decoded_.try_emplace(entry->key, std::move(shared));
    return Body{*it->second, it->second, entry->mime};
}

}  // namespace kelvara::host
