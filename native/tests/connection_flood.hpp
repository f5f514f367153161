// A connection flood on a loopback port, as any local process could make
// one: a child process opens many connections and holds them, some without
// a byte sent, some stopped in the middle of a request line. The child's
// descriptors are its own, so the flood costs the process under test only
// what its server accepts.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::testing {

// A connection to 127.0.0.1:`port`; with `wait` false the handshake may
// still be under way when it returns (a server that stopped accepting must
// not hold the flood up).
inline int connect_loopback(std::uint16_t port, bool wait = true) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && (wait || errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class ConnectionFlood {
public:
    // Opens `count` connections to `port` from a child process; returns once
    // they are all open (or the child could open no more).
    ConnectionFlood(std::uint16_t port, int count) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            rlimit lim{};
            if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
                lim.rlim_cur = lim.rlim_max;
                ::setrlimit(RLIMIT_NOFILE, &lim);
            }
            // Paced, as a client that waits for each connection would be:
            // a burst only overflows the server's queue, and the system then
            // drops what it cannot queue.
            std::vector<int> fds;
            for (int i = 0; i < count; ++i) {
                int fd = connect_loopback(port, false);
                if (fd < 0) break;
                fds.push_back(fd);
                if (i % 4 == 3) ::usleep(2000);
            }
            // Wait (up to 20 s) until the handshakes are done: a server's
            // queue takes only so many, the rest are retried by the system.
            std::vector<pollfd> pending;
            for (int fd : fds) pending.push_back(pollfd{fd, POLLOUT, 0});
            int opened = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!pending.empty() && std::chrono::steady_clock::now() < deadline) {
                if (::poll(pending.data(), pending.size(), 200) < 0) break;
                std::vector<pollfd> still;
                for (auto& p : pending) {
                    if (p.revents == 0) {
                        still.push_back(p);
                        continue;
                    }
                    int error = 0;
                    socklen_t len = sizeof error;
                    if (::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) ++opened;
                }
                pending.swap(still);
            }
            // Every other connection stops half-way through a request line.
            for (std::size_t i = 1; i < fds.size(); i += 2) (void)!::write(fds[i], "GET /", 5);
            (void)!::write(ready[1], &opened, sizeof opened);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        if (pid_ > 0) (void)!::read(ready[0], &opened_, sizeof opened_);
        ::close(ready[0]);
    }
    ~ConnectionFlood() { stop(); }
    ConnectionFlood(const ConnectionFlood&) = delete;
    ConnectionFlood& operator=(const ConnectionFlood&) = delete;

    int opened() const { return opened_; }

    // Ends the child; its connections close with it.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int opened_ = 0;
};

// GETs `path` (with the secret) from 127.0.0.1:`port` over a fresh
// connection; the status code, or nothing when no answer came in time.
inline std::optional<int> http_get_status(std::uint16_t port, const std::string& path,
                                          std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int fd = connect_loopback(port);
    if (fd < 0) return std::nullopt;
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return std::nullopt;
    }
    std::string reply;
    char buf[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // "HTTP/1.1 200 OK"
    if (reply.size() < 12 || reply.compare(0, 5, "HTTP/") != 0) return std::nullopt;
    return std::stoi(reply.substr(9, 3));
}

}  // namespace kelvara::testing
