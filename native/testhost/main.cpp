// kelvara-testhost: the application's own command layer, state and start-up
// on the in-memory window backend, with the windows' pages served to a
// browser over a WebSocket on 127.0.0.1. For end-to-end page tests only; it
// is never installed.
//
//   kelvara-testhost --data DIR
//
// DIR stands in for the per-user data root (XDG_DATA_HOME): the data folder
// is DIR/com.kelvara.desktop. Once the application is ready, one JSON line
// goes to the output: {"port":…,"token":"…","assets":"…"}. The program ends
// when its input closes, so a test runner that dies never leaves it behind.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "generated/events.hpp"
#include "host/cancelling_dialogs.hpp"
#include "host/fake/fake_backend.hpp"
#include "lib/app/run.hpp"
#include "lib/launcher.hpp"
#include "testhost/page_server.hpp"

namespace {

using namespace kelvara;

// Nothing leaves the machine under test: what would open is written to the error stream.
class LoggingLauncher final : public DesktopLauncher {
public:
    Status open_uri(const std::string& uri) override {
        std::fprintf(stderr, "testhost: open_uri %s\n", uri.c_str());
        return ok_status();
    }
    Status open_folder(const std::filesystem::path& dir) override {
        std::fprintf(stderr, "testhost: open_folder %s\n", dir.c_str());
        return ok_status();
    }
};

int usage() {
    std::fprintf(stderr, "usage: kelvara-testhost --data DIR\n");
    return 2;
}

}  // namespace

namespace {

// "emit NAME JSON": a malformed line, or one naming an event the events table
// does not hold, is reported and skipped (the tests raise only real events).
template <typename Post>
void emit_line(const Post& post, host::App& app, const std::string& line) {
    constexpr std::string_view verb = "emit ";
    if (line.rfind(verb, 0) != 0) return;
    auto rest = line.substr(verb.size());
    auto space = rest.find(' ');
    std::string event = rest.substr(0, space);
    auto payload = nlohmann::ordered_json::parse(space == std::string::npos ? std::string("null") : rest.substr(space + 1),
                                                 nullptr, false);
    if (event.empty() || payload.is_discarded()) {
        std::fprintf(stderr, "testhost: bad emit line\n");
        return;
    }
    if (!event::listed(event)) {
        std::fprintf(stderr, "testhost: no such event in the events table: %s\n", event.c_str());
        return;
    }
    (void)post([&app, event = std::move(event), payload = std::move(payload)]() mutable {
        app.emit(event, std::move(payload));
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path data_root;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--data" && i + 1 < argc) {
            data_root = argv[++i];
        } else {
            return usage();
        }
    }
    if (data_root.empty()) return usage();
    std::error_code ec;
    std::filesystem::create_directories(data_root, ec);
    auto absolute = std::filesystem::absolute(data_root, ec);
    if (ec) {
        std::fprintf(stderr, "testhost: %s: %s\n", data_root.c_str(), ec.message().c_str());
        return 2;
    }
    // The data folder and everything under it follow from this one variable.
    setenv("XDG_DATA_HOME", absolute.c_str(), 1);
    // A page that goes away mid-write must not end the host.
    signal(SIGPIPE, SIG_IGN);

    host::fake::FakeBackend* backend = nullptr;
    std::unique_ptr<testhost::PageServer> server;

    app::RunOptions options;
    // The test serves the built pages itself; the windows' addresses only name them.
    options.make_backend = [&backend] {
        auto b = std::make_unique<host::fake::FakeBackend>();
        // Two monitors, so the projector's window commands have somewhere to go.
        b->fake_monitors = {host::Monitor{std::string("TEST-1"), 0, 0, 1920, 1080, 1.0},
                            host::Monitor{std::string("TEST-2"), 1920, 0, 1280, 720, 1.0}};
        b->primary = 0;
        b->on_loop = [](host::fake::FakeBackend& fake) {
            while (!fake.quit_requested()) fake.run_pending(std::chrono::milliseconds(200));
        };
        backend = b.get();
        return b;
    };
    options.command_deps = CommandDeps{std::make_shared<LoggingLauncher>()};
    options.extra_state = [](host::AppBuilder& builder) {
        builder.dialogs(std::make_unique<host::CancellingDialogs>());
        return ok_status();
    };
    options.on_ready = [&backend, &server](host::App& app) {
        auto started = testhost::PageServer::start(app, *backend);
        if (!started.ok()) app::fatal_exit("page server: " + started.error());
        server = std::move(started).value();
        nlohmann::ordered_json ready;
        ready["port"] = server->port();
        ready["token"] = server->token();
        ready["assets"] = app.asset_server() ? app.asset_server()->base_url() : std::string();
        std::cout << ready.dump() << std::endl;
        // Each input line "emit NAME JSON" raises that event from the native
        // side, as the listening threads would; the end of input quits.
        std::thread([post = app.main_poster(), &app] {
            char buf[4096];
            std::string pending;
            for (;;) {
                auto n = read(STDIN_FILENO, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                pending.append(buf, static_cast<std::size_t>(n));
                for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
                    std::string line = pending.substr(0, nl);
                    pending.erase(0, nl + 1);
                    emit_line(post, app, line);
                }
            }
            // Through the queue: the app may already be gone, and then this is dropped.
            (void)post([&app] { app.quit(); });
        }).detach();
    };
    return app::run(std::move(options));
}
