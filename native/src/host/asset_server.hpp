// The loopback asset server: the pages' pictures and videos of the data
// folder, over HTTP on 127.0.0.1.
//
// The web view's media player plays only blob, data, file, http and https
// addresses, so files of the data folder cannot come through our own page
// scheme. This server answers only on 127.0.0.1, on a port the system picks,
// and only under a per-run secret first path segment:
//
//   http://127.0.0.1:PORT/SECRET/ENCODED
//
// where ENCODED is the file's absolute path percent-encoded as one segment
// (as the page's encodeURIComponent does, so "/" travels as "%2F"; raw "/"
// are accepted too). It serves regular files only, and only when the
// symlink-resolved path lies under the data folder's "backgrounds" or "media"
// folder (those resolved too, at each request, so folders made later count).
// Every refusal is a bare 404. GET and HEAD, single byte ranges (206, 416).
//
// It runs on a thread of its own with its own GLib main context: a video
// streams in 256 KiB reads on that thread, so neither the file reads nor the
// socket writes ever wait in the window thread's loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace kelvara::host {

// What clients may hold. Any local process can connect, so connections are
// capped (a library save still needs a descriptor) and a connection that is
// waiting for its request (new, kept alive after an answer, or sending its
// headers slowly) ends after a while. A connection whose request was read is
// being answered: it is never timed out nor ended for a newcomer, however
// slowly its client reads (a long video, a slow disk on the page's side).
struct AssetServerLimits {
    // Open connections at most; a newcomer beyond it ends the oldest waiting
    // connection, and is itself turned away when every one is being answered.
    std::size_t max_connections = 64;
    // How long a connection may wait for its request.
    std::chrono::milliseconds request_timeout{10'000};
    // How often waiting connections are checked against `request_timeout`.
    std::chrono::milliseconds sweep_every{1'000};
};

class LoopbackAssetServer {
public:
    // Listens on 127.0.0.1 with a fresh secret and serves `data_dir`'s
    // "backgrounds" and "media" folders. The error is the system's text.
    static Result<std::unique_ptr<LoopbackAssetServer>> start(std::filesystem::path data_dir,
                                                              AssetServerLimits limits = {});

    // Stops listening, drops open connections and joins the server thread.
    ~LoopbackAssetServer();
    LoopbackAssetServer(const LoopbackAssetServer&) = delete;
    LoopbackAssetServer& operator=(const LoopbackAssetServer&) = delete;

    std::uint16_t port() const noexcept;
    // "http://127.0.0.1:PORT/SECRET/". It holds the secret: never log it.
    const std::string& base_url() const noexcept;
    // The address of one absolute path: base_url() + the encoded path.
    std::string url_for(std::string_view absolute_path) const;

private:
    struct Impl;
    explicit LoopbackAssetServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The pieces of a request's answer, kept apart so they can be checked alone.
namespace asset_http {

// What a Range header asks of a file of `size` bytes.
struct RangeAnswer {
    enum class Kind {
        Whole,          // no header, or one this server ignores (200)
        Part,           // one satisfiable range (206)
        Unsatisfiable,  // 416
    };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0;  // inclusive; with Part
    std::uint64_t last = 0;   // inclusive; with Part
};
// "bytes=a-b", "bytes=a-" and "bytes=-n". A malformed header, another unit
// or several ranges are ignored (the whole file), as HTTP allows.
RangeAnswer parse_range(std::string_view header, std::uint64_t size);

// Strict %XX decoding: nothing for a bad escape or a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);
// What encodeURIComponent gives for UTF-8 text: A-Z a-z 0-9 - _ . ! ~ * ' ( )
// kept, every other byte as %XX (upper-case hex).
std::string percent_encode_component(std::string_view text);

// The content type by the file's extension (case-insensitive);
// "application/octet-stream" when unknown.
std::string_view media_type_for(std::string_view path);

// The canonical path of what `path` names (a file or not) when it lies
// under the canonical "backgrounds" or "media" folder of `data_dir`.
// Nothing for a relative path, a ".." segment, a missing file or one
// outside the scope. The caller still checks that it is a regular file.
std::optional<std::filesystem::path> resolve_in_scope(const std::filesystem::path& data_dir,
                                                      std::string_view path);

}  // namespace asset_http

}  // namespace kelvara::host
