#include "lib/dispatcher.hpp"

#include <atomic>
#include <exception>
#include <memory>

#include "lib/log.hpp"
#include "lib/panic.hpp"

namespace kelvara {

namespace {

// Runs one row and always yields an answer: an exception escaping the body
// is logged at "PANIC" and answered with its description.
Answer run_row(const CommandRow& row, const CallArgs& args, CommandContext& ctx) noexcept {
    std::string what;
    try {
        return row.invoke(args, ctx);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }
    try {
        log_panic("command " + row.name + " failed: " + what);
        return Answer::failure("command " + row.name + " failed: " + what);
    } catch (...) {
        return Answer{false, nullptr, {}};
    }
}

// Holds a task call's responder until it has answered, so that a task that
// never ran (the runtime shutting down) still answers, once.
class PendingAnswer {
public:
    PendingAnswer(std::function<void(Answer)> respond, HostServices& host)
        : respond_(std::move(respond)), host_(&host) {}
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;
    ~PendingAnswer() {
        if (!answered_.load()) send(Answer::failure("the command was cancelled"));
    }

    // Delivers the answer on the main thread; later calls are ignored.
    void send(Answer answer) noexcept {
        if (answered_.exchange(true)) return;
        try {
            host_->post_to_main([respond = std::move(respond_), a = std::move(answer)]() mutable {
                if (respond) respond(std::move(a));
            });
        } catch (...) {
            log_panic("a task answer could not be handed to the main thread");
        }
    }

private:
    std::function<void(Answer)> respond_;
    HostServices* host_;
    std::atomic<bool> answered_{false};
};

}  // namespace

std::string command_not_found_text(std::string_view name) {
    std::string out = "Command ";
    out.append(name);
    out.append(" not found");
    return out;
}

bool Dispatcher::dispatch_command(AppHandle app, CommandCall& call) {
    const CommandRow* row = table_.find(call.name);
    if (row == nullptr) return false;

    if (row->mode == RunMode::Main) {
        CommandContext ctx(app.host, runtime_, app.states, std::move(call.window), app.app);
        Answer answer = run_row(*row, call.args, ctx);
        if (call.respond) call.respond(std::move(answer));
        return true;
    }

    // Decoding, body and answer all happen away from the main thread.
    auto pending = std::make_shared<PendingAnswer>(std::move(call.respond), app.host);
    auto job = [row, pending, args = std::move(call.args),
                ctx = CommandContext(app.host, runtime_, app.states, std::move(call.window), app.app)]() mutable {
        pending->send(run_row(*row, args, ctx));
    };
    if (row->mode == RunMode::Task) {
        runtime_.spawn(row->name, std::move(job));
    } else if (row->mode == RunMode::Ordered) {
        // File work: off the main thread so the windows keep drawing, and
        // one after the other in call order (two library saves must land as
        // they were called).
        runtime_.spawn_ordered(row->name, std::move(job));
    } else {
        // Bodies of these rows wait on the network or a child process for
        // long; the growing blocking pool keeps the workers free meanwhile.
        runtime_.spawn_blocking(row->name, std::move(job));
    }
    return true;
}

Answer Dispatcher::run_inline(AppHandle app, std::string_view name, const CallArgs& args, std::string window) {
    const CommandRow* row = table_.find(name);
    if (row == nullptr) return Answer::failure(command_not_found_text(name));
    CommandContext ctx(app.host, runtime_, app.states, std::move(window), app.app);
    return run_row(*row, args, ctx);
}

}  // namespace kelvara
