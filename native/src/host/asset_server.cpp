#include "host/asset_server.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <thread>
#include <vector>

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
    GSocket* socket = nullptr;    // the connection's, to end it early
    ~Stream() {
        if (fd >= 0) ::close(fd);
        if (socket) g_object_unref(socket);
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
        (void)msg;
        if (s->socket) g_socket_shutdown(s->socket, TRUE, TRUE, nullptr);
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

// When accepting fails for want of descriptors (or any other reason than
// "nothing to accept"), accepting resumes after this pause.
constexpr guint kAcceptRetryMilliseconds = 100;
// Connections taken per turn of the server's loop.
constexpr int kAcceptBatch = 16;

}  // namespace

struct LoopbackAssetServer::Impl {
    std::filesystem::path data_dir;
    AssetServerLimits limits;
    std::string secret;
    std::string base;
    std::uint16_t port = 0;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;

    // Everything below is used on the server thread only.
    struct Connection {
        GSocketConnection* stream = nullptr;  // owned, as libsoup's is: freed once libsoup has closed it
        GSocket* socket = nullptr;            // the stream's
        GSocketAddress* remote = nullptr;     // owned; libsoup's messages carry the same object
        bool answering = false;               // a request was read and is being answered
        bool ending = false;                  // shut down; libsoup lets go of it shortly
        std::chrono::steady_clock::time_point since;  // accepted, or last state change
        std::uint64_t order = 0;                      // acceptance order
    };
    SoupServer* server = nullptr;
    GSocket* listener = nullptr;
    GSource* accept_source = nullptr;
    std::vector<Connection> connections;
    std::uint64_t accepted = 0;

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
        server = soup_server_new("raw-paths", TRUE, nullptr);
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
        // The connection states that the limits above need.
        g_signal_connect(server, "request-started", G_CALLBACK(&Impl::on_request_started), this);
        g_signal_connect(server, "request-read", G_CALLBACK(&Impl::on_request_read), this);
        g_signal_connect(server, "request-finished", G_CALLBACK(&Impl::on_request_done), this);
        g_signal_connect(server, "request-aborted", G_CALLBACK(&Impl::on_request_done), this);
        // The server's own listener stops for good at the first failed
        // accept (no descriptor left, say); this one pauses and resumes.
        GError* error = nullptr;
        std::uint16_t bound = listen_loopback(&error);
        if (bound == 0) {
            std::string why = error ? error->message : "no port";
            if (error) g_error_free(error);
            if (listener) g_object_unref(listener);
            listener = nullptr;
            g_object_unref(server);
            server = nullptr;
            g_main_context_pop_thread_default(context);
            ready.set_value(Err{"the asset server cannot listen on 127.0.0.1: " + why});
            return;
        }
        resume_accepting();
        GSource* sweep = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(1, limits.sweep_every.count())));
        g_source_set_callback(
            sweep,
            [](gpointer data) -> gboolean {
                static_cast<Impl*>(data)->end_stale_connections();
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
        g_source_attach(sweep, context);
        ready.set_value(bound);
        g_main_loop_run(loop);
        g_source_destroy(sweep);
        g_source_unref(sweep);
        stop_accepting();
        g_socket_close(listener, nullptr);
        g_object_unref(listener);
        listener = nullptr;
        soup_server_disconnect(server);
        g_object_unref(server);
        server = nullptr;
        while (g_main_context_iteration(context, FALSE)) {
        }
        for (auto& c : connections) forget(c);
        connections.clear();
        g_main_context_pop_thread_default(context);
    }

    // Binds 127.0.0.1 on a port the system picks; the port, or 0.
    std::uint16_t listen_loopback(GError** error) {
        listener = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, error);
        if (!listener) return 0;
        g_socket_set_blocking(listener, FALSE);
        g_socket_set_listen_backlog(listener, 128);
        GSocketAddress* address = g_inet_socket_address_new_from_string("127.0.0.1", 0);
        const bool ok = g_socket_bind(listener, address, FALSE, error) && g_socket_listen(listener, error);
        g_object_unref(address);
        if (!ok) return 0;
        GSocketAddress* local = g_socket_get_local_address(listener, error);
        if (!local) return 0;
        auto port = static_cast<std::uint16_t>(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local)));
        g_object_unref(local);
        return port;
    }

    void resume_accepting() {
        if (accept_source || !listener) return;
        accept_source = g_socket_create_source(listener, G_IO_IN, nullptr);
        g_source_set_callback(
            accept_source,
            G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
                return static_cast<Impl*>(data)->accept_waiting();
            }),
            this, nullptr);
        g_source_attach(accept_source, context);
    }

    void stop_accepting() {
        if (!accept_source) return;
        g_source_destroy(accept_source);
        g_source_unref(accept_source);
        accept_source = nullptr;
    }

    // Takes the connections the system holds for us, a few at a time, so
    // that the ones ended to make room are let go of in between.
    gboolean accept_waiting() {
        for (int taken = 0; taken < kAcceptBatch; ++taken) {
            GError* error = nullptr;
            GSocket* client = g_socket_accept(listener, nullptr, &error);
            if (client) {
                admit(client);
                continue;
            }
            const bool none_left = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
            g_error_free(error);
            if (none_left) return G_SOURCE_CONTINUE;
            // No descriptor left (or another passing failure): the waiting
            // connection stays queued, and accepting resumes shortly.
            g_source_unref(accept_source);
            accept_source = nullptr;
            GSource* retry = g_timeout_source_new(kAcceptRetryMilliseconds);
            g_source_set_callback(
                retry,
                [](gpointer data) -> gboolean {
                    static_cast<Impl*>(data)->resume_accepting();
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
            g_source_attach(retry, context);
            g_source_unref(retry);
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    void admit(GSocket* client) {
        prune_closed();
        const auto open = std::count_if(connections.begin(), connections.end(),
                                        [](const Connection& c) { return !c.ending; });
        if (static_cast<std::size_t>(open) >= limits.max_connections) {
            // Only a connection still waiting for its request makes room, the
            // oldest first: one being answered has a client that holds the
            // secret and is reading what it asked for.
            auto oldest = connections.end();
            for (auto it = connections.begin(); it != connections.end(); ++it) {
                if (it->ending || it->answering) continue;
                if (oldest == connections.end() || it->order < oldest->order) oldest = it;
            }
            if (oldest == connections.end()) {
                g_socket_close(client, nullptr);
                g_object_unref(client);
                return;
            }
            end_connection(*oldest);
        }
        GSocketConnection* stream = g_socket_connection_factory_create_connection(client);
        GSocketAddress* local = g_socket_get_local_address(client, nullptr);
        GSocketAddress* remote = g_socket_get_remote_address(client, nullptr);
        g_object_unref(client);  // the stream holds it
        if (!local || !remote) {
            if (local) g_object_unref(local);
            if (remote) g_object_unref(remote);
            g_io_stream_close(G_IO_STREAM(stream), nullptr, nullptr);
            g_object_unref(stream);
            return;
        }
        // Recorded before libsoup takes the stream: it starts reading at once
        // and, with the request already there, says "started" and "read"
        // before accepting returns; a connection unknown then would count as
        // waiting for all of its answer.
        Connection c;
        c.stream = stream;
        c.socket = g_socket_connection_get_socket(stream);
        c.remote = remote;
        c.since = std::chrono::steady_clock::now();
        c.order = ++accepted;
        // Our reference keeps the object, not the descriptor: libsoup closes
        // the stream (and so the socket) when it is done with the connection,
        // and the next check lets go of it.
        connections.push_back(c);
        const bool taken = soup_server_accept_iostream(server, G_IO_STREAM(stream), local, remote, nullptr);
        g_object_unref(local);
        if (!taken) {
            auto it = std::find_if(connections.begin(), connections.end(),
                                   [stream](const Connection& k) { return k.stream == stream; });
            if (it != connections.end()) connections.erase(it);
            g_object_unref(remote);
            g_io_stream_close(G_IO_STREAM(stream), nullptr, nullptr);
            g_object_unref(stream);
        }
    }

    // Ends a connection: libsoup sees the end of its stream and lets go of it.
    static void end_connection(Connection& c) {
        g_socket_shutdown(c.socket, TRUE, TRUE, nullptr);
        c.ending = true;
    }

    // Lets go of a connection: libsoup has closed it, or the server is going away.
    static void forget(Connection& c) {
        g_object_unref(c.stream);
        g_object_unref(c.remote);
    }

    // Connections that libsoup has closed no longer count.
    void prune_closed() {
        for (auto it = connections.begin(); it != connections.end();) {
            if (g_io_stream_is_closed(G_IO_STREAM(it->stream))) {
                forget(*it);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }

    void end_stale_connections() {
        prune_closed();
        const auto now = std::chrono::steady_clock::now();
        for (auto& c : connections) {
            if (!c.answering && !c.ending && now - c.since > limits.request_timeout) end_connection(c);
        }
    }

    // The connection a message came on, by the peer's address and port (on
    // loopback they name one open connection), not by the address object,
    // which libsoup may hand its messages a copy of. A port freed by a
    // connection that is ending may already be a newer one's.
    Connection* connection_of(SoupServerMessage* msg) {
        GSocketAddress* remote = soup_server_message_get_remote_address(msg);
        if (!remote || !G_IS_INET_SOCKET_ADDRESS(remote)) return nullptr;
        auto* peer = G_INET_SOCKET_ADDRESS(remote);
        Connection* found = nullptr;
        for (auto& c : connections) {
            auto* mine = G_INET_SOCKET_ADDRESS(c.remote);
            if (c.remote != remote && (g_inet_socket_address_get_port(mine) != g_inet_socket_address_get_port(peer) ||
                                       !g_inet_address_equal(g_inet_socket_address_get_address(mine),
                                                             g_inet_socket_address_get_address(peer))))
                continue;
            if (!found || (found->ending && !c.ending) || (found->ending == c.ending && c.order > found->order))
                found = &c;
        }
        return found;
    }

    void set_answering(SoupServerMessage* msg, bool answering) {
        if (Connection* c = connection_of(msg)) {
            c->answering = answering;
            c->since = std::chrono::steady_clock::now();
        }
    }
    static void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer data) {
        static_cast<Impl*>(data)->set_answering(msg, false);
    }
    static void on_request_read(SoupServer*, SoupServerMessage* msg, gpointer data) {
        static_cast<Impl*>(data)->set_answering(msg, true);
    }
    static void on_request_done(SoupServer*, SoupServerMessage* msg, gpointer data) {
        static_cast<Impl*>(data)->set_answering(msg, false);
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
        auto stream = new Stream{fd, 0, 0, nullptr};
        if (Connection* c = connection_of(msg)) stream->socket = G_SOCKET(g_object_ref(c->socket));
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

Result<std::unique_ptr<LoopbackAssetServer>> LoopbackAssetServer::start(std::filesystem::path data_dir,
                                                                          AssetServerLimits limits) {
    auto secret = random_secret(16);
    if (!secret.ok()) return Err{"the asset server has no secret: " + secret.error()};
    auto impl = std::make_unique<Impl>();
    impl->data_dir = std::move(data_dir);
    impl->limits = limits;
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
