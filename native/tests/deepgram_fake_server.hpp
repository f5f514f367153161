// A fake Deepgram streaming endpoint on 127.0.0.1 for the client tests: TLS
// with a throw-away certificate that only the test trusts, a WebSocket
// upgrade that records the request line and the Authorization header (or
// answers 401), every frame the client sends, and text frames or an abrupt
// close that the test sends when it chooses. One I/O thread serves all.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "test_certificate.hpp"

namespace kelvara::testing {

class FakeDeepgram {
public:
    struct Frame {
        bool text = false;
        std::string data;
    };
    struct Conn {
        std::string target;
        std::string authorization;
        std::vector<Frame> frames;
        bool upgraded = false;
        bool ended = false;
    };

    explicit FakeDeepgram(const std::filesystem::path& dir) : ssl_(boost::asio::ssl::context::tls_server) {
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        ca_file_ = make_loopback_certificate(dir, key, cert);
        SSL_CTX_use_certificate(ssl_.native_handle(), cert);
        SSL_CTX_use_PrivateKey(ssl_.native_handle(), key);
        X509_free(cert);
        EVP_PKEY_free(key);
        using tcp = boost::asio::ip::tcp;
        acceptor_.open(tcp::v4());
        acceptor_.bind(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        accept();
        io_ = std::thread([this] { ioc_.run(); });
    }
    ~FakeDeepgram() {
        ioc_.stop();
        io_.join();
    }

    std::uint16_t port() const { return port_; }
    const std::filesystem::path& ca_file() const { return ca_file_; }
    void reject_with_401(bool on) { reject_ = on; }
    // From which step on the server says nothing more: after accepting the
    // TCP connection (the TLS handshake is never answered), or after the TLS
    // handshake (the upgrade request is read and never answered). The
    // connections stay open until the client leaves.
    enum class Silent { Never, AfterAccept, AfterTls };
    void go_silent(Silent s) { silent_ = s; }

    // Sends a text frame on connection `i` and waits until it is written.
    void send_text(std::size_t i, std::string text) {
        run_on_io([this, i, text = std::move(text)](std::function<void()> done) {
            auto s = sessions_.at(i);
            s->ws->text(true);
            auto keep = std::make_shared<std::string>(text);
            s->ws->async_write(boost::asio::buffer(*keep), [keep, done](boost::system::error_code, std::size_t) { done(); });
        });
    }
    // Ends connection `i` at the TCP level, without a closing handshake (and
    // without a reset: the client still sends; its reading ends).
    void drop(std::size_t i) {
        run_on_io([this, i](std::function<void()> done) {
            boost::system::error_code ignored;
            boost::beast::get_lowest_layer(*sessions_.at(i)->ws).shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
            done();
        });
    }

    std::vector<Conn> conns() {
        std::lock_guard lock(m_);
        return conns_;
    }
    std::size_t count() {
        std::lock_guard lock(m_);
        return conns_.size();
    }
    // Waits (real time) until `ready(conns)` holds.
    bool wait(const std::function<bool(const std::vector<Conn>&)>& ready,
              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, timeout, [&] { return ready(conns_); });
    }

private:
    using Ws = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::asio::ip::tcp::socket>>;
    struct Session {
        std::size_t index = 0;
        std::unique_ptr<Ws> ws;
        boost::beast::flat_buffer buffer;
        boost::beast::http::request<boost::beast::http::string_body> request;
    };

    template <class Fn>
    void run_on_io(Fn fn) {
        std::mutex m;
        std::condition_variable cv;
        bool finished = false;
        boost::asio::post(ioc_, [&] {
            fn([&] {
                std::lock_guard lock(m);
                finished = true;
                cv.notify_all();
            });
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return finished; });
    }

    template <class Fn>
    void update(std::size_t i, Fn fn) {
        {
            std::lock_guard lock(m_);
            fn(conns_[i]);
        }
        cv_.notify_all();
    }

    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket sock) {
            if (ec) return;
            auto s = std::make_shared<Session>();
            s->ws = std::make_unique<Ws>(std::move(sock), ssl_);
            {
                std::lock_guard lock(m_);
                s->index = conns_.size();
                conns_.emplace_back();
            }
            sessions_.push_back(s);
            cv_.notify_all();
            if (silent_ == Silent::AfterAccept) {
                watch_end(s);
                accept();
                return;
            }
            s->ws->next_layer().async_handshake(boost::asio::ssl::stream_base::server,
                                                [this, s](boost::system::error_code e) {
                                                    if (e) return end(s);
                                                    read_request(s);
                                                });
            accept();
        });
    }

    void read_request(std::shared_ptr<Session> s) {
        namespace http = boost::beast::http;
        http::async_read(s->ws->next_layer(), s->buffer, s->request, [this, s](boost::system::error_code e, std::size_t) {
            if (e) return end(s);
            update(s->index, [&](Conn& c) {
                c.target = std::string(s->request.target());
                c.authorization = std::string(s->request[http::field::authorization]);
            });
            if (silent_ == Silent::AfterTls) return watch_end(s);
            if (reject_) {
                auto res = std::make_shared<http::response<http::string_body>>(http::status::unauthorized, 11);
                res->body() = R"({"err_code":"INVALID_AUTH"})";
                res->prepare_payload();
                http::async_write(s->ws->next_layer(), *res, [this, s, res](boost::system::error_code, std::size_t) {
                    boost::system::error_code ignored;
                    boost::beast::get_lowest_layer(*s->ws).close(ignored);
                    end(s);
                });
                return;
            }
            s->ws->async_accept(s->request, [this, s](boost::system::error_code e2) {
                if (e2) return end(s);
                update(s->index, [](Conn& c) { c.upgraded = true; });
                read_frames(s);
            });
        });
    }

    void read_frames(std::shared_ptr<Session> s) {
        s->buffer.clear();
        s->ws->async_read(s->buffer, [this, s](boost::system::error_code e, std::size_t) {
            if (e) return end(s);
            Frame f{s->ws->got_text(), boost::beast::buffers_to_string(s->buffer.data())};
            update(s->index, [&](Conn& c) { c.frames.push_back(std::move(f)); });
            read_frames(s);
        });
    }

    // Notes when a silent connection's client goes away (its read ends).
    void watch_end(std::shared_ptr<Session> s) {
        auto& sock = boost::beast::get_lowest_layer(*s->ws);
        sock.async_wait(boost::asio::ip::tcp::socket::wait_read, [this, s](boost::system::error_code e) {
            char b[512];
            boost::system::error_code re;
            const std::size_t n = e ? 0 : boost::beast::get_lowest_layer(*s->ws).read_some(boost::asio::buffer(b), re);
            if (e || re || n == 0) return end(s);
            watch_end(s);  // the client's handshake bytes: ignored
        });
    }

    void end(const std::shared_ptr<Session>& s) {
        update(s->index, [](Conn& c) { c.ended = true; });
    }

    boost::asio::io_context ioc_;
    boost::asio::ssl::context ssl_;
    boost::asio::ip::tcp::acceptor acceptor_{ioc_};
    std::uint16_t port_ = 0;
    std::filesystem::path ca_file_;
    std::atomic<bool> reject_{false};
    std::atomic<Silent> silent_{Silent::Never};
    std::vector<std::shared_ptr<Session>> sessions_;  // touched on the I/O thread only
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Conn> conns_;
    std::thread io_;
};

// A listening socket on 127.0.0.1 whose queue of accepted connections is
// full (a backlog of none, taken by one connection that is never accepted):
// the system drops every further attempt's first packet, so connecting to it
// waits until the client gives up.
class FullListener {
public:
    FullListener() {
        using tcp = boost::asio::ip::tcp;
        acceptor_.open(tcp::v4());
        acceptor_.bind(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        acceptor_.listen(0);
        filler_.connect(acceptor_.local_endpoint());
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_{ioc_};
    boost::asio::ip::tcp::socket filler_{ioc_};
};

}  // namespace kelvara::testing
