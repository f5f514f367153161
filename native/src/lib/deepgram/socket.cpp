#include "lib/deepgram/socket.hpp"

#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <deque>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace kelvara::deepgram {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

// A stalled send is a lost connection; the cycle must not hang on it.
constexpr std::chrono::seconds kSendLimit{10};

bool is_loopback(const std::string& host) {
    error_code ec;
    const auto address = net::ip::make_address(host, ec);
    return !ec && address.is_loopback();
}

class BeastSocket final : public Socket {
public:
    BeastSocket() : ctx_(ssl::context::tls_client), ws_(ioc_, ctx_) {}
    ~BeastSocket() override { close(); }

    Status open(const secrets::SecretText& key, const Endpoint& ep, const ConnectLimits& limits) {
        error_code ec;
        ctx_.set_default_verify_paths(ec);
        if (ec) return Err{ec.message()};
        if (ep.extra_ca) {
            ctx_.load_verify_file(ep.extra_ca->string(), ec);
            if (ec) return Err{ec.message()};
        }

        tcp::resolver resolver(ioc_);
        const auto found = resolver.resolve(ep.host, std::to_string(ep.port), ec);
        if (ec) return Err{ec.message()};
        // Each resolved address in turn, until one answers; all of them
        // together within the connecting step's limit.
        auto& sock = beast::get_lowest_layer(ws_).socket();
        if (found.empty()) return Err{error_code(net::error::host_not_found).message()};
        bool done = false;
        net::async_connect(sock, found, [&](error_code e, const tcp::endpoint&) {
            ec = e;
            done = true;
        });
        if (!run_until(done, limits.connect)) return Err{std::string(text::kConnectTimedOut)};
        if (ec) return Err{ec.message()};
        sock.set_option(tcp::no_delay(true), ec);

        auto& tls = ws_.next_layer();
        if (!is_loopback(ep.host) && SSL_set_tlsext_host_name(tls.native_handle(), ep.host.c_str()) != 1) {
            return Err{"cannot set the TLS server name"};
        }
        // On the stream itself: its TLS state was made with the context
        // before the context was configured.
        tls.set_verify_mode(ssl::verify_peer, ec);
        if (ec) return Err{ec.message()};
        tls.set_verify_callback(ssl::host_name_verification(ep.host));
        done = false;
        tls.async_handshake(ssl::stream_base::client, [&](error_code e) {
            ec = e;
            done = true;
        });
        if (!run_until(done, limits.tls_handshake)) return Err{std::string(text::kTlsTimedOut)};
        if (ec) return Err{ec.message()};

        std::string authorization = "Token " + std::string(key.reveal());
        ws_.set_option(websocket::stream_base::decorator(
            [&authorization](websocket::request_type& req) { req.set(http::field::authorization, authorization); }));
        websocket::response_type res;
        const std::string host_header = ep.port == 443 ? ep.host : ep.host + ":" + std::to_string(ep.port);
        // The asynchronous handshake hands back the response also when the
        // upgrade is declined, so that a 401 can be told apart.
        done = false;
        ws_.async_handshake(res, host_header, std::string(kListenPath), [&](error_code e) {
            ec = e;
            done = true;
        });
        const bool answered = run_until(done, limits.upgrade);
        // The decorator holds a reference to the header value: drop it, and
        // wipe the value, now.
        ws_.set_option(websocket::stream_base::decorator([](websocket::request_type&) {}));
        OPENSSL_cleanse(authorization.data(), authorization.size());
        if (!answered) return Err{std::string(text::kUpgradeTimedOut)};
        if (ec) {
            if (res.result() == http::status::unauthorized) return Err{std::string(kRejectedKey)};
            return Err{ec.message()};
        }
        ws_.auto_fragment(false);
        return ok_status();
    }

    Status send_binary(std::span<const std::uint8_t> bytes) override {
        ws_.binary(true);
        return write(net::buffer(bytes.data(), bytes.size()));
    }
    Status send_text(std::string_view text) override {
        ws_.text(true);
        return write(net::buffer(text.data(), text.size()));
    }

    Incoming read(listen::Clock& clock, listen::Clock::duration timeout) override {
        if (inbox_.empty()) {
            if (closed_) return Incoming{Incoming::Kind::Error, "the connection was closed"};
            start_read();
            clock.wait_until_ready(
                [this](listen::Clock::duration slice) {
                    run_for(slice);
                    return !inbox_.empty();
                },
                timeout);
        }
        if (inbox_.empty()) return Incoming{};
        Incoming next = std::move(inbox_.front());
        inbox_.pop_front();
        return next;
    }

    void close() noexcept override {
        error_code ignored;
        auto& sock = beast::get_lowest_layer(ws_).socket();
        sock.shutdown(tcp::socket::shutdown_both, ignored);
        sock.close(ignored);
        closed_ = true;
    }

private:
    // Runs the I/O until `done` is set by the pending step's handler or
    // `limit` has passed. Past it the connection is closed, which ends the
    // pending step (its handler still runs here, as it refers to our locals),
    // and the answer is false.
    bool run_until(const bool& done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done) {
            if (ioc_.stopped()) ioc_.restart();
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                close();
                while (!done) {
                    if (ioc_.stopped()) ioc_.restart();
                    if (ioc_.run_one() == 0) break;
                }
                return false;
            }
            ioc_.run_one_for(left);
        }
        return true;
    }

    // Runs the I/O until a message is in or `slice` of real time has passed.
    void run_for(listen::Clock::duration slice) {
        const auto deadline = std::chrono::steady_clock::now() + slice;
        while (inbox_.empty()) {
            if (ioc_.stopped()) ioc_.restart();
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) break;
            ioc_.run_one_for(left);
        }
        if (ioc_.stopped()) ioc_.restart();
        ioc_.poll();
    }

    // One read is kept outstanding across cycles: nothing is cancelled when
    // a wait ends without a message.
    void start_read() {
        if (reading_ || closed_) return;
        reading_ = true;
        ws_.async_read(rbuf_, [this](error_code ec, std::size_t) {
            reading_ = false;
            if (ec == websocket::error::closed) {
                closed_ = true;
                inbox_.push_back(Incoming{Incoming::Kind::Close, {}});
            } else if (ec) {
                closed_ = true;
                inbox_.push_back(Incoming{Incoming::Kind::Error, ec.message()});
            } else {
                const bool text = ws_.got_text();
                inbox_.push_back(Incoming{text ? Incoming::Kind::Text : Incoming::Kind::Other,
                                          text ? beast::buffers_to_string(rbuf_.data()) : std::string()});
                rbuf_.consume(rbuf_.size());
            }
        });
    }

    Status write(net::const_buffer buffer) {
        if (closed_) return Err{"the connection was closed"};
        bool done = false;
        error_code result;
        ws_.async_write(buffer, [&](error_code ec, std::size_t) {
            done = true;
            result = ec;
        });
        const auto deadline = std::chrono::steady_clock::now() + kSendLimit;
        while (!done) {
            if (ioc_.stopped()) ioc_.restart();
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                // The pending write still refers to the buffer: the
                // connection is given up before it goes away.
                close();
                ioc_.restart();
                ioc_.poll();
                return Err{"sending to Deepgram timed out"};
            }
            ioc_.run_one_for(left);
        }
        if (result) return Err{result.message()};
        return ok_status();
    }

    net::io_context ioc_;
    ssl::context ctx_;
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
    beast::flat_buffer rbuf_;
    std::deque<Incoming> inbox_;
    bool reading_ = false;
    bool closed_ = false;
};

}  // namespace

bool key_is_header_safe(std::string_view key) noexcept {
    for (const char ch : key) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 32 && c != '\t') || c == 127) return false;
    }
    return true;
}

std::string redact_key(std::string text, std::string_view key) {
    if (key.empty()) return text;
    for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + secrets::kRedacted.size())) {
        text.replace(p, key.size(), secrets::kRedacted);
    }
    return text;
}

Result<std::unique_ptr<Socket>> connect_deepgram(const secrets::SecretText& key, const Endpoint& endpoint,
                                                 const ConnectLimits& limits) {
    if (!key_is_header_safe(key.reveal())) return Err{std::string(kBadKey)};
    // Another host is for a test server on this machine only: the key never
    // travels anywhere but to the service or to this machine.
    if (endpoint.host != kDefaultHost && !is_loopback(endpoint.host)) {
        return Err{"the Deepgram host can only be replaced by a loopback address"};
    }
    if (endpoint.extra_ca && !is_loopback(endpoint.host)) {
        return Err{"an extra trusted certificate is only accepted for a loopback address"};
    }
    auto socket = std::make_unique<BeastSocket>();
    try {
        if (auto opened = socket->open(key, endpoint, limits); !opened.ok()) {
            return Err{redact_key(opened.error(), key.reveal())};
        }
    } catch (const std::exception& e) {
        return Err{redact_key(e.what(), key.reveal())};
    }
    return std::unique_ptr<Socket>(std::move(socket));
}

}  // namespace kelvara::deepgram
