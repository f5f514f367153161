#include "host/asset_server.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <thread>

#include "host/secret.hpp"

namespace kelvara::host {

namespace asset_http {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Decimal digits only; a value beyond 64 bits saturates (it is past any file's end).
std::optional<std::uint64_t> parse_count(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
            v = std::numeric_limits<std::uint64_t>::max();
        } else {
            v = v * 10 + d;
        }
    }
    return v;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ieq(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

}  // namespace

RangeAnswer parse_range(std::string_view header, std::uint64_t size) {
    using Kind = RangeAnswer::Kind;
    header = trim(header);
    auto eq = header.find('=');
    if (eq == std::string_view::npos || !ieq(trim(header.substr(0, eq)), "bytes")) return {};
    auto spec = trim(header.substr(eq + 1));
    if (spec.find(',') != std::string_view::npos) return {};  // several ranges: send it all
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return {};
    auto left = trim(spec.substr(0, dash));
    auto right = trim(spec.substr(dash + 1));
    if (left.empty()) {
        // The last n bytes.
        auto n = parse_count(right);
        if (!n) return {};
        if (*n == 0 || size == 0) return {Kind::Unsatisfiable};
        return {Kind::Part, size - std::min(*n, size), size - 1};
    }
    auto first = parse_count(left);
    if (!first) return {};
    std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    if (!right.empty()) {
        auto l = parse_count(right);
        if (!l) return {};
        if (*l < *first) return {};  // an invalid range is ignored
        last = *l;
    }
    if (*first >= size) return {Kind::Unsatisfiable};
    return {Kind::Part, *first, std::min(last, size - 1)};
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (c == '\0') return std::nullopt;
        out.push_back(c);
    }
    return out;
}

std::string percent_encode_component(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::strchr("-_.!~*'()", c) != nullptr;
        if (keep && c != '\0') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::string_view media_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
        {"mp4", "video/mp4"},        {"m4v", "video/mp4"},       {"mov", "video/quicktime"},
        {"webm", "video/webm"},      {"mkv", "video/x-matroska"}, {"ogv", "video/ogg"},
        {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},     {"png", "image/png"},
        {"webp", "image/webp"},      {"gif", "image/gif"},       {"avif", "image/avif"},
        {"bmp", "image/bmp"},        {"svg", "image/svg+xml"},   {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},        {"aac", "audio/aac"},       {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},        {"oga", "audio/ogg"},       {"opus", "audio/ogg"},
        {"flac", "audio/flac"},      {"weba", "audio/webm"},     {"m3u8", "application/vnd.apple.mpegurl"},
    }};
    auto slash = path.find_last_of('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    auto ext = name.substr(dot + 1);
    for (const auto& [e, type] : kTypes) {
        if (ieq(e, ext)) return type;
    }
    return "application/octet-stream";
}

std::optional<std::filesystem::path> resolve_in_scope(const std::filesystem::path& data_dir,
                                                      std::string_view path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
    // No ".." at all, even one that would resolve inside the scope.
    for (std::size_t start = 0; start <= path.size();) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return std::nullopt;
        start = end + 1;
    }
    std::error_code ec;
    auto file = std::filesystem::canonical(std::filesystem::path(std::string(path)), ec);
    if (ec) return std::nullopt;
    const auto& text = file.native();
    for (const char* folder : {"backgrounds", "media"}) {
        auto root = std::filesystem::canonical(data_dir / folder, ec);
        if (ec || !std::filesystem::is_directory(root, ec)) continue;
        auto prefix = root.native() + "/";
        if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0) return file;
    }
    return std::nullopt;
}

}  // namespace asset_http

// ---------------------------------------------------------------------------
// The server

namespace {

// Bytes read from the file per body chunk. Two chunks are queued at most.
constexpr std::size_t kChunkBytes = 256 * 1024;

// Whether the open descriptor is the file at `path` itself: a folder on the
// way that was swapped for a link after the scope check leads elsewhere.
bool opened_as(int fd, const std::filesystem::path& path) {
    std::array<char, 4096> buf{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size() - 1);
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size() - 1) return false;
    return std::string_view(buf.data(), static_cast<std::size_t>(n)) == path.native();
}

// One file being sent; lives as long as its message.
struct Stream {
    int fd = -1;
    std::uint64_t offset = 0;     // next byte to read
    std::uint64_t remaining = 0;  // bytes still to queue
    ~Stream() {
        if (fd >= 0) ::close(fd);
    }
};

void free_stream(gpointer data) { delete static_cast<Stream*>(data); }

// Reads the next chunk into the body. A file that shrank or fails to read
// ends the connection: the length is already promised, so nothing else is honest.
void queue_chunk(SoupServerMessage* msg, Stream* s) {
    if (s->remaining == 0) return;
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, s->remaining));
    auto* buf = static_cast<char*>(g_malloc(n));
    std::size_t have = 0;
    while (have < n) {
        ssize_t r = ::pread(s->fd, buf + have, n - have, static_cast<off_t>(s->offset + have));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        have += static_cast<std::size_t>(r);
    }
    if (have < n) {
        g_free(buf);
        s->remaining = 0;
        if (GSocket* socket = soup_server_message_get_socket(msg)) g_socket_shutdown(socket, TRUE, TRUE, nullptr);
        return;
    }
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    soup_message_body_append_take(body, reinterpret_cast<guchar*>(buf), n);
    s->offset += n;
    s->remaining -= n;
    if (s->remaining == 0) soup_message_body_complete(body);
}

void on_wrote_chunk(SoupServerMessage* msg, gpointer data) { queue_chunk(msg, static_cast<Stream*>(data)); }

void refuse(SoupServerMessage* msg, guint status) {
    soup_server_message_set_status(msg, status, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_set_content_length(headers, 0);
    soup_message_body_complete(soup_server_message_get_response_body(msg));
}

}  // namespace

struct LoopbackAssetServer::Impl {
    std::filesystem::path data_dir;
    std::string secret;
    std::string base;
    std::uint16_t port = 0;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;

    ~Impl() {
        if (thread.joinable()) {
            // Quit from inside the loop, so a quit that comes before the loop runs is not lost.
            GSource* source = g_idle_source_new();
            g_source_set_callback(
                source,
                [](gpointer data) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(data));
                    return G_SOURCE_REMOVE;
                },
                loop, nullptr);
            g_source_attach(source, context);
            g_source_unref(source);
            thread.join();
        }
        if (loop) g_main_loop_unref(loop);
        if (context) g_main_context_unref(context);
    }

    void serve(std::promise<Result<std::uint16_t>> ready) {
        pthread_setname_np(pthread_self(), "kvr-assets");
        g_main_context_push_thread_default(context);
        // Raw paths: the handler decodes the path once itself, so a file
        // named "50%off.mp4" is found and "a%41" never turns into "aA".
        SoupServer* server = soup_server_new("raw-paths", TRUE, nullptr);
        // Request bodies are never kept: nothing here takes one, and a local
        // client must not make the app hold hundreds of megabytes before the
        // method and the secret are even looked at.
        soup_server_add_early_handler(
            server, nullptr,
            [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
                soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
            },
            nullptr, nullptr);
        soup_server_add_handler(server, nullptr, &Impl::handle, this, nullptr);
        GError* error = nullptr;
        GSocketAddress* address = g_inet_socket_address_new_from_string("127.0.0.1", 0);
        bool listening = soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error);
        g_object_unref(address);
        std::uint16_t bound = 0;
        if (listening) {
            GSList* uris = soup_server_get_uris(server);
            if (uris) bound = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        }
        if (!listening || bound == 0) {
            std::string why = error ? error->message : "no port";
            if (error) g_error_free(error);
            g_object_unref(server);
            g_main_context_pop_thread_default(context);
            ready.set_value(Err{"the asset server cannot listen on 127.0.0.1: " + why});
            return;
        }
        ready.set_value(bound);
        g_main_loop_run(loop);
        soup_server_disconnect(server);
        g_object_unref(server);
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
    }

    static void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
        static_cast<Impl*>(data)->answer(msg);
    }

    void answer(SoupServerMessage* msg) {
        const char* method = soup_server_message_get_method(msg);
        bool head = std::strcmp(method, "HEAD") == 0;
        if (!head && std::strcmp(method, "GET") != 0) {
            soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
            refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
            return;
        }
        // "/SECRET/ENCODED", as sent (still percent-encoded).
        std::string_view path = g_uri_get_path(soup_server_message_get_uri(msg));
        if (path.size() < secret.size() + 3 || path[0] != '/' || path[secret.size() + 1] != '/' ||
            !same_secret(path.substr(1, secret.size()), secret)) {
            refuse(msg, SOUP_STATUS_NOT_FOUND);
            return;
        }
        auto decoded = asset_http::percent_decode(path.substr(secret.size() + 2));
        auto file = decoded ? asset_http::resolve_in_scope(data_dir, *decoded) : std::nullopt;
        if (!file) {
            refuse(msg, SOUP_STATUS_NOT_FOUND);
            return;
        }
        // The canonical path has no links left; refuse one swapped in since.
        // Non-blocking, so that a FIFO in the folder cannot stall the server
        // on open (it is refused below as not a regular file).
        int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !opened_as(fd, *file)) {
            if (fd >= 0) ::close(fd);
            refuse(msg, SOUP_STATUS_NOT_FOUND);
            return;
        }
        auto stream = new Stream{fd, 0, 0};
        g_object_set_data_full(G_OBJECT(msg), "kvr-stream", stream, free_stream);
        auto size = static_cast<std::uint64_t>(st.st_size);

        SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
        soup_message_headers_replace(out, "Accept-Ranges", "bytes");
        const char* range_header = soup_message_headers_get_list(soup_server_message_get_request_headers(msg), "Range");
        auto range = range_header ? asset_http::parse_range(range_header, size) : asset_http::RangeAnswer{};
        if (range.kind == asset_http::RangeAnswer::Kind::Unsatisfiable) {
            std::string all = "bytes */" + std::to_string(size);
            soup_message_headers_replace(out, "Content-Range", all.c_str());
            refuse(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
            return;
        }
        std::string type(asset_http::media_type_for(file->native()));
        soup_message_headers_replace(out, "Content-Type", type.c_str());
        std::uint64_t first = 0;
        std::uint64_t length = size;
        if (range.kind == asset_http::RangeAnswer::Kind::Part) {
            first = range.first;
            length = range.last - range.first + 1;
            soup_server_message_set_status(msg, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
            soup_message_headers_set_content_range(out, static_cast<goffset>(range.first),
                                                   static_cast<goffset>(range.last), static_cast<goffset>(size));
        } else {
            soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
        }
        soup_message_headers_set_content_length(out, static_cast<goffset>(length));
        SoupMessageBody* body = soup_server_message_get_response_body(msg);
        if (head || length == 0) {
            soup_message_body_complete(body);
            return;
        }
        // Stream: never hold more than two chunks of the file in memory.
        soup_message_body_set_accumulate(body, FALSE);
        stream->offset = first;
        stream->remaining = length;
        g_signal_connect(msg, "wrote-chunk", G_CALLBACK(on_wrote_chunk), stream);
        queue_chunk(msg, stream);
        queue_chunk(msg, stream);
    }
};

LoopbackAssetServer::LoopbackAssetServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackAssetServer::~LoopbackAssetServer() = default;

Result<std::unique_ptr<LoopbackAssetServer>> LoopbackAssetServer::start(std::filesystem::path data_dir) {
    auto secret = random_secret(16);
    if (!secret.ok()) return Err{"the asset server has no secret: " + secret.error()};
    auto impl = std::make_unique<Impl>();
    impl->data_dir = std::move(data_dir);
    impl->secret = std::move(secret).value();
    impl->context = g_main_context_new();
    impl->loop = g_main_loop_new(impl->context, FALSE);
    std::promise<Result<std::uint16_t>> ready;
    auto bound = ready.get_future();
    try {
        impl->thread = std::thread([raw = impl.get(), p = std::move(ready)]() mutable { raw->serve(std::move(p)); });
    } catch (const std::system_error& e) {
        return Err{std::string("the asset server cannot start its thread: ") + e.what()};
    }
    auto port = bound.get();
    if (!port.ok()) return Err{port.error()};  // the thread has ended; Impl joins it
    impl->port = port.value();
    impl->base = "http://127.0.0.1:" + std::to_string(impl->port) + "/" + impl->secret + "/";
    return std::unique_ptr<LoopbackAssetServer>(new LoopbackAssetServer(std::move(impl)));
}

std::uint16_t LoopbackAssetServer::port() const noexcept { return impl_->port; }
const std::string& LoopbackAssetServer::base_url() const noexcept { return impl_->base; }
std::string LoopbackAssetServer::url_for(std::string_view absolute_path) const {
    return impl_->base + asset_http::percent_encode_component(absolute_path);
}

}  // namespace kelvara::host
