// The page files carried inside the program: a table generated at build time
// from the page build's output, each entry Brotli-compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace kelvara::host {

struct AssetEntry {
    std::string_view key;   // absolute path under which pages request it ("/index.html")
    std::string_view mime;  // content type sent with it
    const std::uint8_t* data;  // Brotli bytes, or the file itself when not compressed
    std::size_t size;
    std::size_t raw_size;      // size once decoded
    // Files that Brotli barely shrinks (the verse vectors) are stored as they
    // are and served straight from the program image: no decoding, no copy.
    bool compressed = true;
};

struct AssetTable {
    std::span<const AssetEntry> entries;
    // 'sha256-<base64>' of every script file, uncompressed.
    std::span<const std::string_view> script_digests;
};

// The table built into this program (generated from the page build).
const AssetTable& embedded_assets();

// Decodes a whole Brotli stream that must yield exactly `expected` bytes.
Result<std::string> brotli_decode(std::span<const std::uint8_t> data, std::size_t expected);

// The content type for a file name, by its extension.
std::string_view mime_for_path(std::string_view path);

// A page's document as the window hands it to its view with the load: the
// page's policy, which a response of the app scheme carries as a header,
// goes first in its head as the equivalent <meta http-equiv>, so that it
// holds before anything of the page is read. Nothing for a document without
// a head. An empty policy leaves the document as it is.
std::optional<std::string> page_document(std::string_view html, std::string_view policy);

// Looks requests up in a table and keeps each decoded entry, so a large entry
// is decoded once per run rather than once per request; entries stored
// uncompressed are answered from the table itself. Thread-safe.
class AssetServer {
public:
    explicit AssetServer(AssetTable table) : table_(table) {}

    struct Body {
        // The entry's bytes; `keep` owns them when they were decoded.
        std::string_view bytes;
        std::shared_ptr<const std::string> keep;
        std::string_view mime;
    };
    // `path` is the request's path ("/", "/index.html", "/assets/x.js");
    // "/" means "/index.html". Nothing for an unknown key.
    std::optional<Body> get(std::string_view path);
    const AssetEntry* find(std::string_view path) const;

private:
    AssetTable table_;
    std::mutex mutex_;
    std::map<std::string_view, std::shared_ptr<const std::string>, std::less<>> decoded_;
};

}  // namespace kelvara::host
