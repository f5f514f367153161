/*
 * Lets browser pages stand in for the fake backend's windows by carrying calls, replies and
 * scripts over WebSockets. An io thread runs the acceptor, the sessions and their outboxes, while
 * the main thread owns the table of attached pages and talks to the backend. Work crosses between
 * them through queues: Impl::post towards the main thread, asio::post towards the io thread. A
 * Session reads a page's call and posts it to Impl::call, which adds the window's token and hands
 * it to the backend; the answer returns through Impl::send. Scripts enter at on_eval and leave the
 * same way.
 */
#include "testhost/page_server.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "host/bridge.hpp"
#include "host/secret.hpp"

namespace kelvara::testhost {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Must match the text the core's delivery script begins with, character for character; on a
// mismatch events would still reach the page, but as plain script frames.
constexpr std::string_view kDeliveryLead = "window.__KVR_IPC__&&window.__KVR_IPC__.runCallback(";
// Service files and libraries travel as command arguments.
constexpr std::size_t kMaxMessage = 256u * 1024u * 1024u;

// False for an empty string, so a missing number is rejected along with a malformed one. Callers
// paste the accepted digits into JSON without quotes.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One query parameter, percent-decoded; none when absent or malformed.
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
    // The first parameter with the name wins. Names are compared undecoded; only the value is
    // decoded, so "?label=a%20b" and "?label=a+b" both give "a b".
    auto q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        auto eq = pair.find('=');
        if (pair.substr(0, eq) != name) continue;
        // A name without "=" counts as present with an empty value, which is why on_request tests
        // the label for emptiness as well as absence.
        std::string_view raw = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '%') {
                // Both hex digits must lie inside the value: for "%4" the size is 2 and i + 2 is
                // 2, so it is refused, while "%41" has size 3 and decodes to "A".
                if (i + 2 >= raw.size()) return std::nullopt;
                int hi = hex_value(raw[i + 1]);
                int lo = hex_value(raw[i + 2]);
                if (hi < 0 || lo < 0) return std::nullopt;
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
            } else {
                out.push_back(raw[i] == '+' ? ' ' : raw[i]);
            }
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace

std::string frame_for_script(std::string_view script) {
    // The delivery script is ours: the lead, the callback number, a comma,
    // the record as the JSON library wrote it, and ")".
    if (script.starts_with(kDeliveryLead) && script.ends_with(")")) {
        // The lead ends in "(" and the script in ")", so the two cannot overlap and the length
        // cannot underflow. For a script ending in runCallback(7,{"id":1}) the rest is 7,{"id":1},
        // cut at its first comma because the number itself holds none.
        std::string_view rest = script.substr(kDeliveryLead.size(), script.size() - kDeliveryLead.size() - 1);
        auto comma = rest.find(',');
        if (comma != std::string_view::npos && all_digits(rest.substr(0, comma))) {
            std::string_view record = rest.substr(comma + 1);
            // Guards against a script that merely begins and ends like a delivery, such as one
            // with a second statement after the call: what follows the comma is then not a single
            // JSON value, and the script goes out whole.
            if (nlohmann::json::accept(record)) {
                std::string out = "{\"callback\":";
                out.append(rest.substr(0, comma));
                out.append(",\"data\":");
                out.append(record);
                out.push_back('}');
                return out;
            }
        }
    }
    nlohmann::json frame{{"script", std::string(script)}};
    // Bytes that are not valid UTF-8 are replaced; the default error handler would throw here.
    return frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::pair<std::string, std::string_view>> split_page_frame(std::string_view frame) {
    auto colon = frame.find(':');
    // Fifteen digits stay below 2^53, so a JavaScript number holds the call number exactly. A
    // colon at position 0 fails all_digits.
    if (colon == std::string_view::npos || colon > 15 || !all_digits(frame.substr(0, colon))) return std::nullopt;
    // The body is a view into the caller's frame and is valid only as long as that frame; on_read
    // copies it before posting.
    return std::make_pair(std::string(frame.substr(0, colon)), frame.substr(colon + 1));
}

std::optional<std::string> page_call_text(std::string_view body, std::string_view bridge_token) {
    auto doc = nlohmann::ordered_json::parse(body, nullptr, false);
    // An empty object is refused because the splice below would leave a trailing comma. A "token"
    // at the top level is refused because it would stand as a second key beside the one put in
    // here; one nested inside the arguments is allowed.
    if (doc.is_discarded() || !doc.is_object() || doc.empty() || doc.contains("token")) return std::nullopt;
    // The page's own text stays as it was written (key order, repeated keys
    // inside arguments), so the host reads exactly what the bridge would post.
    auto open = body.find('{');
    // The parsed document serves only as a check; the result is spliced from the text. With the
    // token S, {"cmd":"x"} becomes {"token":"S","cmd":"x"}.
    std::string out = "{\"token\":";
    out.append(nlohmann::json(std::string(bridge_token)).dump());
    out.push_back(',');
    out.append(body.substr(open + 1));
    return out;
}

// ---------------------------------------------------------------------------

class Session;

// State shared by the sessions and the server. It stays at one heap address for its whole life,
// because sessions, posted closures and on_eval hold plain references or pointers to it.
struct PageServer::Impl {
    // Work for the main thread goes through the app's queue, which outlives
    // the app: once the loop has ended a post is dropped, never run.
    std::function<bool(std::function<void()>)> post;
    host::fake::FakeBackend& backend;
    std::string token;
    // Declared before the acceptor, which is built from it. Just one thread runs it, so session
    // handlers never overlap and need no locks.
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    std::uint16_t port = 0;
    std::thread thread;

    // Main thread only: the page attached to each window.
    struct Page {
        // Tells this page from an earlier or later one on the same label; detach and call compare
        // it before they act.
        std::uint64_t id;
        // Weak, so the table does not keep a finished connection alive.
        std::weak_ptr<Session> session;
    };
    std::map<std::string, Page, std::less<>> pages;
    std::uint64_t next_session = 1;  // io thread only

    Impl(host::App& a, host::fake::FakeBackend& b) : post(a.main_poster()), backend(b) {}

    void accept();
    // Main thread.
    void attach(const std::string& label, std::uint64_t id, std::weak_ptr<Session> session);
    void detach(const std::string& label, std::uint64_t id);
    void call(const std::string& label, std::uint64_t id, std::string call_id, std::string body);
    void script_run(const std::string& label, const std::string& script);
    // Any thread: queues a frame for a session on the io thread.
    void send(std::weak_ptr<Session> session, std::string frame);
    void close(std::weak_ptr<Session> session);
};

// One connection, from HTTP request to closed socket, used on the io thread only. Each pending
// operation's handler holds a shared pointer to the session, so it lives as long as something is
// outstanding and is freed when the last handler returns. It must therefore be created through
// make_shared before start is called.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(PageServer::Impl& server, tcp::socket socket, std::uint64_t id)
        : server_(server), ws_(std::move(socket)), id_(id) {}

    void start() {
        // A client that connects and sends no complete request is cut off after ten seconds;
        // on_request lifts this limit before the upgrade.
        beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
        http::async_read(ws_.next_layer(), buffer_, request_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_request(ec); });
    }

    void send(std::string frame) {
        // The frame at the front is the one being written, and a WebSocket stream allows one write
        // at a time. A size of 1 after the push means that no write is under way; otherwise
        // write_next's handler reaches the new frame in its turn.
        outbox_.push_back(std::move(frame));
        if (outbox_.size() == 1 && open_) write_next();
    }

    void close() {
        // Does nothing before the upgrade or on a second request. Once the connection is closed,
        // the pending read ends with an error and on_read reports the page as gone.
        if (!open_ || closing_) return;
        closing_ = true;
        ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {});
    }

private:
    void refuse(http::status status, std::string text) {
        // async_write keeps only a reference to the response, so the handler holds it until the
        // write is done.
        auto res = std::make_shared<http::response<http::string_body>>(status, request_.version());
        res->set(http::field::content_type, "text/plain");
        res->keep_alive(false);
        res->body() = std::move(text);
        res->prepare_payload();
        http::async_write(ws_.next_layer(), *res, [self = shared_from_this(), res](beast::error_code, std::size_t) {
            beast::error_code ignored;
            self->ws_.next_layer().socket().shutdown(tcp::socket::shutdown_send, ignored);
        });
    }

    void on_request(beast::error_code ec) {
        if (ec) return;
        std::string_view target(request_.target().data(), request_.target().size());
        auto token = query_param(target, "token");
        // The secret is checked before anything else, so a client without it learns nothing about
        // which windows exist.
        if (!token || !host::same_secret(*token, server_.token)) return refuse(http::status::forbidden, "forbidden\n");
        if (!websocket::is_upgrade(request_)) return refuse(http::status::bad_request, "expected a WebSocket upgrade\n");
        auto label = query_param(target, "label");
        if (!label || label->empty()) return refuse(http::status::bad_request, "a page needs a window label\n");
        // The window list belongs to the main thread; ask it (it never waits on us).
        auto found = std::make_shared<std::promise<bool>>();
        auto answer = found->get_future();
        bool exists = false;
        // A false return means the question was not queued, and the page gets the 404 below. While
        // the answer is awaited the io thread serves no other connection.
        if (server_.post([this, found, l = *label] { found->set_value(server_.backend.window(l) != nullptr); })) {
            try {
                exists = answer.get();
            } catch (const std::future_error&) {
                // The loop ended and dropped the question unanswered.
            }
        }
        if (!exists) return refuse(http::status::not_found, "no window " + *label + "\n");
        label_ = *label;
        // The WebSocket stream brings its own timeouts, which must not run alongside those of the
        // TCP stream beneath it.
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(kMaxMessage);
        ws_.async_accept(request_, [self = shared_from_this()](beast::error_code e) { self->on_accept(e); });
    }

    void on_accept(beast::error_code ec) {
        if (ec) return;
        open_ = true;
        std::weak_ptr<Session> weak = shared_from_this();
        // Posted before the first read starts, so the attachment is queued ahead of any call from
        // this page. Without it, Impl::call would find no page for the label and drop the call.
        server_.post([s = &server_, label = label_, id = id_, weak] { s->attach(label, id, weak); });
        if (!outbox_.empty()) write_next();
        read_next();
    }

    void read_next() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        if (ec) {
            // No further read is started, so the session ends once its other handlers finish. A
            // replaced page also comes through here; detach recognises its old number.
            open_ = false;
            server_.post([s = &server_, label = label_, id = id_] { s->detach(label, id); });
            return;
        }
        std::string frame = beast::buffers_to_string(buffer_.data());
        // async_read appends to the buffer, so without this the next frame would arrive joined to
        // this one.
        buffer_.consume(buffer_.size());
        auto parts = split_page_frame(frame);
        if (parts) {
            server_.post([s = &server_, label = label_, id = id_, call_id = parts->first,
                                      body = std::string(parts->second)]() mutable {
                s->call(label, id, std::move(call_id), std::move(body));
            });
        }
        // A frame without a call number cannot be answered: it is dropped.
        read_next();
    }

    void write_next() {
        ws_.text(true);
        // The frame stays in the outbox during the write because the buffer points into it;
        // pushing to the back of a deque does not move its elements. After a failed write the
        // front is left in place, so the size never returns to 1 and no further write starts.
        ws_.async_write(asio::buffer(outbox_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            self->outbox_.pop_front();
            if (!self->outbox_.empty()) self->write_next();
        });
    }

    PageServer::Impl& server_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    std::deque<std::string> outbox_;
    std::string label_;
    std::uint64_t id_;
    bool open_ = false;
    bool closing_ = false;
};

void PageServer::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        // An aborted accept ends the loop. After any other error the next accept is started just
        // the same.
        if (ec == asio::error::operation_aborted) return;
        // The number goes up for each accepted connection, even one refused later, so no two
        // sessions share one.
        if (!ec) std::make_shared<Session>(*this, std::move(socket), next_session++)->start();
        accept();
    });
}

void PageServer::Impl::send(std::weak_ptr<Session> session, std::string frame) {
    // The session is looked up only when the io thread gets here; if the page has gone by then,
    // the frame is dropped.
    asio::post(ioc, [session = std::move(session), frame = std::move(frame)]() mutable {
        if (auto s = session.lock()) s->send(std::move(frame));
    });
}

void PageServer::Impl::close(std::weak_ptr<Session> session) {
    asio::post(ioc, [session = std::move(session)] {
        if (auto s = session.lock()) s->close();
    });
}

void PageServer::Impl::attach(const std::string& label, std::uint64_t id, std::weak_ptr<Session> session) {
    // on_request saw the window earlier, but it may have closed during the upgrade, so it is
    // looked up again.
    if (!backend.window(label)) {
        close(session);
        return;
    }
    if (auto it = pages.find(label); it != pages.end()) {
        // A new document in the same window: the old page's listeners go.
        close(it->second.session);
        backend.reload(label);
    }
    pages[label] = Page{id, std::move(session)};
}

void PageServer::Impl::detach(const std::string& label, std::uint64_t id) {
    auto it = pages.find(label);
    // If page 5 replaced page 4, the late detach of 4 finds number 5 here and leaves it attached.
    // Without the check the old connection's end would remove the new page and reload its window.
    if (it == pages.end() || it->second.id != id) return;
    pages.erase(it);
    if (backend.window(label)) backend.reload(label);
}

void PageServer::Impl::call(const std::string& label, std::uint64_t id, std::string call_id, std::string body) {
    auto it = pages.find(label);
    if (it == pages.end() || it->second.id != id) return;  // a page already replaced
    std::weak_ptr<Session> session = it->second.session;
    // The answer is tied to the session that asked, not to the label, so a late one cannot reach a
    // page that has since taken over the window. The call number and the envelope go in unquoted:
    // the first was checked to be digits, the second is already JSON.
    auto reply = [this, session, call_id](std::string envelope) {
        send(session, "{\"reply\":" + call_id + ",\"envelope\":" + envelope + "}");
    };
    const auto* window = backend.window(label);
    if (!window) {
        reply(host::envelope(Answer::failure("window not found")));
        return;
    }
    // The page never sends the bridge token itself; it is read from the window at the time of the
    // call.
    auto text = page_call_text(body, window->bridge.token);
    if (!text) {
        reply(host::envelope(Answer::failure("invalid call")));
        return;
    }
    backend.post(label, window->uri, *text, std::move(reply));
}

void PageServer::Impl::script_run(const std::string& label, const std::string& script) {
    auto it = pages.find(label);
    if (it == pages.end()) return;  // no page shows this window: nothing runs it
    send(it->second.session, frame_for_script(script));
}

PageServer::PageServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PageServer::~PageServer() {
    // The hook goes first because it holds a plain pointer to Impl, and the backend must still
    // exist at this point. The io thread is then stopped and joined before Impl is freed, since
    // its handlers use Impl throughout.
    impl_->backend.on_eval = nullptr;
    impl_->ioc.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t PageServer::port() const noexcept { return impl_->port; }
const std::string& PageServer::token() const noexcept { return impl_->token; }

Result<std::unique_ptr<PageServer>> PageServer::start(host::App& app, host::fake::FakeBackend& backend) {
    auto impl = std::make_unique<Impl>(app, backend);
    auto token = host::random_secret(32);
    if (!token.ok()) return Err{token.error()};
    impl->token = std::move(token).value();
    beast::error_code ec;
    // Port 0 lets the system choose a free port; the number is read back from the acceptor once it
    // is bound.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Err{ec.message()};
    impl->port = impl->acceptor.local_endpoint().port();
    Impl* raw = impl.get();
    backend.on_eval = [raw](const std::string& label, const std::string& script) { raw->script_run(label, script); };
    // The first accept must be pending before the thread starts: run returns at once when the
    // context has no work.
    raw->accept();
    raw->thread = std::thread([raw] { raw->ioc.run(); });
    // The constructor is private, so make_unique cannot reach it. Moving the pointer leaves Impl
    // at its address, and raw stays valid in the thread and the hook.
    return std::unique_ptr<PageServer>(new PageServer(std::move(impl)));
}

}  // namespace kelvara::testhost
