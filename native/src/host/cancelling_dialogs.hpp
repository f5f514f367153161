// Native dialogs that answer at once, as a user who cancels them: for runs
// that nobody watches (the self-check, the page test host), where a real
// dialog would wait forever for a click.
#pragma once

#include "host/host.hpp"

namespace kelvara::host {

class CancellingDialogs final : public DialogProvider {
public:
    void open(std::string_view, const nlohmann::json&, std::function<void(Answer)> done) override {
        done(Answer::success(nullptr));
    }
    void save(std::string_view, const nlohmann::json&, std::function<void(Answer)> done) override {
        done(Answer::success(nullptr));
    }
    void message(std::string_view, std::string_view, std::function<void(Answer)> done) override {
        done(Answer::success(nullptr));
    }
    void confirm(std::string_view, std::string_view, std::function<void(Answer)> done) override {
        done(Answer::success(false));
    }
};

}  // namespace kelvara::host
