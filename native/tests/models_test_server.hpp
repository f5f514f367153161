// A small HTTPS server on 127.0.0.1 for the download tests: a fresh
// self-signed certificate (for 127.0.0.1) that only the test trusts, one
// thread per connection, and handlers that write raw HTTP, so a test can send
// exact headers, slow or broken bodies and redirects.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_certificate.hpp"

namespace kelvara::testing {

// Runs a loopback listener whose accept thread hands each connection to its own worker, which does
// the TLS handshake, reads one request up to the blank line, counts the hit and looks up the
// handler by exact path. The handler answers through a thin wrapper that borrows the worker's SSL
// object, so the wrapper must not be kept after the handler returns. Routes and hit counts are
// shared between the test and the workers under one mutex. Destruction wakes the accept thread
// through a pipe and then waits for the workers, so handlers have to return on their own.
class HttpsConn {
public:
    explicit HttpsConn(SSL* ssl) : ssl_(ssl) {}
    bool write(std::string_view data) {
        while (!data.empty()) {
            // SSL_write takes an int length, so each call is capped at 1 MiB; a 3 MiB body needs
            // at least three calls. Empty data never gets here and counts as written.
            const int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // A whole response with a Content-Length of the body's size, unless the
    // headers already give one (or a transfer encoding).
    bool respond(int status, const std::string& body, const std::vector<std::string>& headers = {}) {
        std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n";
        bool has_length = false;
        for (const auto& h : headers) {
            head += h + "\r\n";
            // Searching from position 0 backwards can only match at the start, which makes this a
            // prefix test. A test can thus announce a length that differs from the body it sends.
            if (h.rfind("Content-Length", 0) == 0 || h.rfind("Transfer-Encoding", 0) == 0) has_length = true;
        }
        if (!has_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return write(head + "\r\n") && write(body);
    }

private:
    SSL* ssl_;
};

struct HttpsRequest {
    std::string method;
    std::string path;
    std::string head;  // the request line and headers as received
};

class TestHttpsServer {
public:
    using Handler = std::function<void(const HttpsRequest&, HttpsConn&)>;

    explicit TestHttpsServer(const std::filesystem::path& dir) {
        ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test binary
        make_certificate(dir);
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (ctx_ == nullptr || SSL_CTX_use_certificate(ctx_, cert_) != 1 || SSL_CTX_use_PrivateKey(ctx_, key_) != 1) {
            throw std::runtime_error("TLS context");
        }
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port; getsockname reads the choice back below.
        a.sin_port = 0;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
            throw std::runtime_error("listen");
        }
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // Started last, because the loop uses the listening socket, the pipe and the TLS context.
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~TestHttpsServer() {
        const char c = 'x';
        (void)!::write(stop_[1], &c, 1);
        // The accept thread is joined first, so workers_ can no longer grow while it is walked;
        // the workers still need ctx_, which is freed after them.
        acceptor_.join();
        for (auto& t : workers_) t.join();
        ::close(fd_);
        ::close(stop_[0]);
        ::close(stop_[1]);
        SSL_CTX_free(ctx_);
        X509_free(cert_);
        EVP_PKEY_free(key_);
    }

    void route(const std::string& path, Handler h) {
        std::lock_guard lock(m_);
        routes_[path] = std::move(h);
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
    // Same port as base(), which speaks only TLS: a plain HTTP request fails the handshake and
    // adds no hit.
    std::string http_base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    const std::filesystem::path& ca_file() const { return ca_file_; }
    int hits(const std::string& path) {
        std::lock_guard lock(m_);
        // A path not requested yet reads as 0; the lookup inserts it, so the method is not const.
        return hits_[path];
    }

private:
    void make_certificate(const std::filesystem::path& dir) { ca_file_ = make_loopback_certificate(dir, key_, cert_); }

    void accept_loop() {
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            // Stop is checked before accept, so a connection arriving together with it is not
            // taken.
            if ((p[1].revents & POLLIN) != 0) return;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::lock_guard lock(m_);
            workers_.emplace_back([this, c] { serve(c); });
        }
    }

    void serve(int c) {
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, c);
        if (SSL_accept(ssl) == 1) {
            std::string req;
            char buf[4096];
            while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
                const int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                req.append(buf, static_cast<std::size_t>(n));
            }
            HttpsRequest r;
            const auto sp1 = req.find(' ');
            const auto sp2 = req.find(' ', sp1 + 1);
            if (sp1 != std::string::npos && sp2 != std::string::npos) {
                r.method = req.substr(0, sp1);
                // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving the two characters "/a".
                // The leading slash and any query stay in the path, so routes must be registered
                // that way.
                r.path = req.substr(sp1 + 1, sp2 - sp1 - 1);
            }
            r.head = req.substr(0, req.find("\r\n\r\n"));
            // The handler is copied under the lock and run outside it, so it may block or call
            // route() and hits() without a deadlock. Requests answered with 404 are counted too.
            Handler h;
            {
                std::lock_guard lock(m_);
                ++hits_[r.path];
                auto it = routes_.find(r.path);
                if (it != routes_.end()) h = it->second;
            }
            HttpsConn conn(ssl);
            if (h) {
                h(r, conn);
            } else {
                conn.respond(404, "not here");
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(c);
    }

    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    SSL_CTX* ctx_ = nullptr;
    std::filesystem::path ca_file_;
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    std::thread acceptor_;
    std::mutex m_;
    std::vector<std::thread> workers_;
    std::map<std::string, Handler> routes_;
    std::map<std::string, int> hits_;
};

}  // namespace kelvara::testing
