// A fake AI service on the loopback address for the chat-request tests: plain
// HTTP over raw sockets, so a test sees each request byte for byte (request
// line, header lines in their order, body) and scripts each answer in turn,
// including answers that never come.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::testing {

// A request as the worker thread read it. If the client hung up early, the later parts are empty
// or cut short, and the request is still recorded.
struct FakeRequest {
    std::string request_line;
    std::vector<std::string> headers;  // as sent, in order, without the line ends
    std::string body;

    // The lines whose name (before ":") is one of `names`, case ignored, in order.
    std::vector<std::string> headers_named(const std::vector<std::string>& names) const {
        std::vector<std::string> out;
        for (const auto& h : headers) {
            // A line without a colon counts as a name in full, since `substr` with `npos` takes
            // everything.
            const std::string name = lower(h.substr(0, h.find(':')));
            for (const auto& n : names) {
                if (name == lower(n)) out.push_back(h);
            }
        }
        return out;
    }
    // Changes only the ASCII letters, so the result doesn't depend on the locale.
    static std::string lower(std::string s) {
        for (char& c : s) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return s;
    }
};

// The scripted answer's view of one connection. It owns neither descriptor: the worker closes the
// socket, and the service closes the stop pipe.
class FakeConn {
public:
    FakeConn(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
    bool write(std::string_view data) {
        while (!data.empty()) {
            // `send` may take only part of a large body, hence the loop. The flag turns a client
            // that has hung up into an error return instead of a signal that ends the process.
            const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    bool respond(int status, std::string_view body, const std::vector<std::string>& headers = {}) {
        // Closing after each answer gives every request its own connection, so the number of
        // requests equals the number of attempts.
        std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n";
        for (const auto& h : headers) head += h + "\r\n";
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        return write(head) && write(body);
    }
    // Holds the connection open, answering nothing, until the server stops.
    void hang() {
        // The stop byte is never read from the pipe, so it wakes all hanging connections and not
        // just the first. The 30 seconds are a last resort.
        pollfd p{stop_fd_, POLLIN, 0};
        ::poll(&p, 1, 30'000);
    }

private:
    int fd_;
    int stop_fd_;
};

// One thread accepts, and each connection gets a worker that reads a request, records it and runs
// its answer. `m_` guards the script, the recorded requests and, while accepting goes on, the list
// of workers.
class FakeAiService {
public:
    using Answer = std::function<void(const FakeRequest&, FakeConn&)>;

    FakeAiService() {
        ::signal(SIGPIPE, SIG_IGN);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The port stays zero from the initialisation, so the system picks a free one, and
        // services can run side by side.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
            throw std::runtime_error("listen");
        }
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // Started last, because the loop uses both the socket and the stop pipe.
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~FakeAiService() {
        const char c = 'x';
        (void)!::write(stop_[1], &c, 1);
        // The acceptor is joined before the workers: once it has ended, nothing adds to
        // `workers_`, and the list can be walked without the lock. The descriptors are closed only
        // when no thread uses them.
        acceptor_.join();
        for (auto& t : workers_) t.join();
        ::close(fd_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

    // The answers in turn; the last one answers every later request.
    void script(std::vector<Answer> answers) {
        // A new script does not restart the count: the next answer is still chosen by the number
        // of requests recorded so far.
        std::lock_guard lock(m_);
        answers_ = std::move(answers);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    std::vector<FakeRequest> requests() {
        std::lock_guard lock(m_);
        return requests_;
    }
    std::size_t count() {
        std::lock_guard lock(m_);
        return requests_.size();
    }

private:
    void accept_loop() {
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            // The stop signal is looked at before the socket, so a waiting connection cannot delay
            // the shutdown.
            if ((p[1].revents & POLLIN) != 0) return;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::lock_guard lock(m_);
            workers_.emplace_back([this, c] { serve(c); });
        }
    }

    // Without this header the body is taken to be empty; `stoull` skips the blank after the colon.
    static std::size_t content_length(const std::vector<std::string>& headers) {
        for (const auto& h : headers) {
            if (FakeRequest::lower(h.substr(0, h.find(':'))) == "content-length") {
                return static_cast<std::size_t>(std::stoull(h.substr(h.find(':') + 1)));
            }
        }
        return 0;
    }

    void serve(int c) {
        std::string data;
        char buf[65536];
        std::size_t head_end = std::string::npos;
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            data.append(buf, static_cast<std::size_t>(n));
        }
        FakeRequest r;
        if (head_end != std::string::npos) {
            std::size_t at = 0;
            for (;;) {
                const std::size_t eol = data.find("\r\n", at);
                // The last header line ends exactly at `head_end`, so it is still taken. In
                // "A\r\nB: 1\r\n\r\n", `head_end` is 7: the line ends at 1 and 7 pass, and the one
                // at 9 stops the loop.
                if (eol > head_end) break;
                std::string line = data.substr(at, eol - at);
                if (r.request_line.empty()) r.request_line = line;
                else r.headers.push_back(line);
                at = eol + 2;
            }
            const std::size_t want = content_length(r.headers);
            r.body = data.substr(head_end + 4);
            // The first reads may already have brought part of the body, so only the rest is
            // awaited.
            while (r.body.size() < want) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                r.body.append(buf, static_cast<std::size_t>(n));
            }
        }
        // The answer is copied out under the lock and run without it. Otherwise a hanging answer
        // would block `count()` and the other connections.
        Answer answer;
        {
            std::lock_guard lock(m_);
            const std::size_t i = requests_.size();
            requests_.push_back(r);
            // With two answers scripted, requests 0 and 1 get their own, and request 2 gets the
            // answer at index 1 again.
            if (!answers_.empty()) answer = answers_[std::min(i, answers_.size() - 1)];
        }
        FakeConn conn(c, stop_[0]);
        if (answer) answer(r, conn);
        else conn.respond(500, "no answer scripted");
        ::shutdown(c, SHUT_RDWR);
        ::close(c);
    }

    int fd_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    std::thread acceptor_;
    std::mutex m_;
    std::vector<std::thread> workers_;
    std::vector<Answer> answers_;
    std::vector<FakeRequest> requests_;
};

// Answers with a status and body, and any extra header lines.
inline FakeAiService::Answer answer(int status, std::string body, std::vector<std::string> headers = {}) {
    // The texts are moved into the returned function, which can then outlive the call and be used
    // for several requests.
    return [status, body = std::move(body), headers = std::move(headers)](const FakeRequest&, FakeConn& c) {
        c.respond(status, body, headers);
    };
}

}  // namespace kelvara::testing
