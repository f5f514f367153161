// The command table: one row of data per page command, and the typed glue
// that turns a row's decoded arguments into a call of its body.
//
// HOW A SUBSYSTEM ADDS ITS ROWS
// -----------------------------
// Each subsystem owns a registration function in its own .cpp, declared in its
// own header, for example
//
//     // lib/session/session_commands.hpp
//     void register_session_commands(kelvara::CommandTable& table, SessionDeps deps);
//
// and inside it adds one row per command, in the words of the command table
// (native/commands.json, shared with the pages):
//
//     using namespace kelvara::args;
//     table.add({"save_session_file", RunMode::Ordered, "null", kMayFail},
//               params(app(), text("dir"), text("name"), text("content")),
//               [deps](CommandContext& ctx, std::string dir, std::string name,
//                      std::string content) -> Status { ... });
//
//   - The row head: the command name; where it runs (Main: on the main thread
//     inside the dispatcher, for quick bodies only; Ordered: on the one
//     ordered worker, for file work, each body after the ones called before
//     it; Task: on the worker pool; TaskBlocking: on the growing blocking
//     pool, for bodies that wait on the network or a child process for long);
//     the answer type as the table writes it; whether the body may fail
//     (kMayFail / kNeverFails).
//   - params(...): the parameters in decoding order. Keyed kinds: text,
//     opt_text, count, opt_count32, flag, opt_flag, text_list, verse_hit.
//     Supplied kinds: app() (the body gets the CommandContext&) and
//     state<T>("TypeName") (the body gets T&, the value registered with the
//     StateRegistry under that type).
//   - The body receives one argument per parameter, typed by its kind:
//         text -> std::string            opt_text -> std::optional<std::string>
//         count -> std::uint64_t         opt_count32 -> std::optional<std::uint32_t>
//         flag -> bool                   opt_flag -> std::optional<bool>
//         text_list -> std::vector<std::string>
//         verse_hit -> tolvi::VerseHit
//         app() -> CommandContext&       state<T>(..) -> T&
//     A mismatch between params(...) and the body's signature does not compile.
//   - The body returns its result; the dispatcher encodes it:
//         void                 -> null
//         Status               -> null, or the error text
//         Result<T>            -> T encoded, or the error text
//         std::optional<T>     -> T encoded, or null
//         anything else        -> converted to nlohmann::ordered_json (give your
//                                 record types a to_json(ordered_json&, const T&)
//                                 that writes the fields in their fixed order)
//   - The context (app()): ctx.host() emits events and posts to the main
//     thread; ctx.app() is the host's App (windows, eval) in the application
//     and nullptr under a test host; ctx.runtime().run_blocking(...) runs slow
//     work of a Task row on the blocking pool and waits for it (TaskBlocking
//     rows already run there whole).
//   - Exceptions: a body should not throw, but one that does still answers once:
//     the dispatcher logs the escape at "PANIC" and answers
//     "command {name} failed: {what}".
//   - The registration function is called from register_all_commands
//     (lib/all_commands.cpp); a row that differs from native/commands.json
//     fails the table test (native/tests/command_table_test.cpp).
//
// Decoding rules (shared by every row): keys are looked up in the call's JSON
// object in the order of params(...), and the first failure answers
// "invalid args `{key}` for command `{name}`: {reason}" without running the body.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tolvi/bible.hpp>

#include "lib/arg_decode.hpp"
#include "lib/ipc.hpp"
#include "lib/result.hpp"
#include "lib/state_registry.hpp"

namespace kelvara {

namespace host {
class App;
}
class TaskRuntime;

// Main: on the main thread inside the dispatcher. Task: on the worker pool.
// TaskBlocking: on the growing blocking pool. Ordered: on the one ordered
// worker, in the order the calls arrived (file work whose order matters).
enum class RunMode : std::uint8_t { Main, Task, TaskBlocking, Ordered };

std::string_view run_mode_name(RunMode mode) noexcept;  // "main", "task", "task-blocking", "ordered"

inline constexpr bool kMayFail = true;
inline constexpr bool kNeverFails = false;

// The fixed part of a row.
struct RowHead {
    std::string_view name;
    RunMode mode = RunMode::Main;
    std::string_view answer;  // answer type as the table writes it ("VerseHit[]", "null", ...)
    bool may_fail = false;
};

// What the application handle gives a body: the host's services, the task
// runtime, the registered shared state, the calling window and, in the real
// application, the host's App (windows, dialogs; nullptr under a test host).
// For task rows the context lives until the task has answered.
class CommandContext {
public:
    CommandContext(HostServices& host, TaskRuntime& runtime, StateRegistry& states, std::string window,
                   host::App* app = nullptr)
        : host_(&host), runtime_(&runtime), states_(&states), app_(app), window_(std::move(window)) {}

    HostServices& host() const noexcept { return *host_; }
    TaskRuntime& runtime() const noexcept { return *runtime_; }
    StateRegistry& states() const noexcept { return *states_; }
    host::App* app() const noexcept { return app_; }
    const std::string& window() const noexcept { return window_; }

private:
    HostServices* host_;
    TaskRuntime* runtime_;
    StateRegistry* states_;
    host::App* app_;
    std::string window_;
};

// ---------------------------------------------------------------------------
// Parameters

// One parameter as data (for the table test and the pages' contract).
struct ParamInfo {
    ArgKind kind;
    std::string key;  // the argument key; for State the registered type's name; empty for App
};

template <ArgKind K>
struct KeyedParam {
    std::string_view key;
};
struct AppParam {};
template <class T>
struct StateParam {
    std::string_view type_name;
};

namespace args {
inline KeyedParam<ArgKind::Text> text(std::string_view key) { return {key}; }
inline KeyedParam<ArgKind::OptText> opt_text(std::string_view key) { return {key}; }
inline KeyedParam<ArgKind::Count> count(std::string_view key) { return {key}; }
inline KeyedParam<ArgKind::OptCount32> opt_count32(std::string_view key) { return {key}; }
inline KeyedParam<ArgKind::Flag> flag(std::string_view key) { return {key}; }
inline KeyedParam<ArgKind::OptFlag> opt_flag(std::string_view key) { return {key}; }
inline KeyedParam<ArgKind::TextList> text_list(std::string_view key) { return {key}; }
inline KeyedParam<ArgKind::Hit> verse_hit(std::string_view key) { return {key}; }
inline AppParam app() { return {}; }
template <class T>
StateParam<T> state(std::string_view type_name) { return {type_name}; }

template <class... P>
std::tuple<P...> params(P... p) { return {std::move(p)...}; }
}  // namespace args

// ---------------------------------------------------------------------------
// Answer encoding

namespace detail {
template <class T> struct is_result : std::false_type {};
template <class T> struct is_result<Result<T>> : std::true_type {};
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
Answer encode_value(T&& v) {
    using D = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<D, Unit>) {
        return Answer::success(nullptr);
    } else if constexpr (is_optional<D>::value) {
        if (!v) return Answer::success(nullptr);
        return encode_value(std::move(*v));
    } else if constexpr (std::is_same_v<D, nlohmann::ordered_json>) {
        return Answer::success(std::forward<T>(v));
    } else {
        return Answer::success(nlohmann::ordered_json(std::forward<T>(v)));
    }
}

template <class R>
Answer encode_result(R&& r) {
    using D = std::remove_cvref_t<R>;
    if constexpr (is_result<D>::value) {
        if (!r.ok()) return Answer::failure(r.error());
        return encode_value(std::move(r).value());
    } else {
        return encode_value(std::forward<R>(r));
    }
}

// The decoded value of one parameter, and how it is handed to the body.
template <class P> struct ParamTraits;
template <ArgKind K>
struct ParamTraits<KeyedParam<K>> {
    using stored = typename KindValue<K>::type;
    static ParamInfo info(const KeyedParam<K>& p) { return {K, std::string(p.key)}; }
    static Result<stored> decode(const KeyedParam<K>& p, const CallArgs& a, std::string_view cmd,
                                 CommandContext&) {
        return decode_arg<K>(a, cmd, p.key);
    }
    static stored&& pass(stored& s) { return std::move(s); }
};
template <>
struct ParamTraits<AppParam> {
    using stored = CommandContext*;
    static ParamInfo info(const AppParam&) { return {ArgKind::App, {}}; }
    static Result<stored> decode(const AppParam&, const CallArgs&, std::string_view, CommandContext& c) {
        return &c;
    }
    static CommandContext& pass(stored s) { return *s; }
};
template <class T>
struct ParamTraits<StateParam<T>> {
    using stored = T*;
    static ParamInfo info(const StateParam<T>& p) { return {ArgKind::State, std::string(p.type_name)}; }
    static Result<stored> decode(const StateParam<T>& p, const CallArgs&, std::string_view cmd,
                                 CommandContext& c) {
        if (T* v = c.states().template get<T>()) return v;
        return Err{"state `" + std::string(p.type_name) + "` for a parameter of command `" +
                   std::string(cmd) + "` is not registered"};
    }
    static T& pass(stored s) { return *s; }
};
}  // namespace detail

// ---------------------------------------------------------------------------
// Rows and the table

// Decodes the arguments and runs the body; the returned Answer is the call's.
using RowInvoker = std::function<Answer(const CallArgs&, CommandContext&)>;

struct CommandRow {
    std::string name;
    RunMode mode = RunMode::Main;
    std::string answer;
    bool may_fail = false;
    std::vector<ParamInfo> params;
    RowInvoker invoke;
};

class CommandTable {
public:
    // Adds one row. A name registered twice is a programming error and stops
    // the program (it would otherwise shadow a body silently).
    template <class Body, class... P>
    void add(RowHead head, std::tuple<P...> params, Body body) {
        CommandRow row;
        row.name = std::string(head.name);
        row.mode = head.mode;
        row.answer = std::string(head.answer);
        row.may_fail = head.may_fail;
        std::apply([&](const P&... p) { (row.params.push_back(detail::ParamTraits<P>::info(p)), ...); },
                   params);
        row.invoke = [params = std::move(params), body = std::move(body), name = row.name](
                         const CallArgs& a, CommandContext& ctx) -> Answer {
            return invoke_row(name, params, body, a, ctx, std::index_sequence_for<P...>{});
        };
        insert(std::move(row));
    }

    // The row of that exact name, or nullptr. Compares in place, no copy.
    const CommandRow* find(std::string_view name) const noexcept;
    std::vector<const CommandRow*> rows() const;
    std::size_t size() const noexcept { return rows_.size(); }

private:
    template <class Tuple, class Body, std::size_t... I>
    static Answer invoke_row(const std::string& name, const Tuple& params, const Body& body,
                             const CallArgs& a, CommandContext& ctx, std::index_sequence<I...>) {
        std::tuple<std::optional<typename detail::ParamTraits<std::tuple_element_t<I, Tuple>>::stored>...>
            values;
        std::optional<std::string> failure;
        // Decode in order; stop at the first failure.
        (void)((decode_one<I>(params, values, failure, name, a, ctx)) && ...);
        if (failure) return Answer::failure(std::move(*failure));
        using R = std::invoke_result_t<
            const Body&,
            decltype(detail::ParamTraits<std::tuple_element_t<I, Tuple>>::pass(*std::get<I>(values)))...>;
        if constexpr (std::is_void_v<R>) {
            body(detail::ParamTraits<std::tuple_element_t<I, Tuple>>::pass(*std::get<I>(values))...);
            return Answer::success(nullptr);
        } else {
            return detail::encode_result(
                body(detail::ParamTraits<std::tuple_element_t<I, Tuple>>::pass(*std::get<I>(values))...));
        }
    }

    template <std::size_t I, class Tuple, class Values>
    static bool decode_one(const Tuple& params, Values& values, std::optional<std::string>& failure,
                           const std::string& name, const CallArgs& a, CommandContext& ctx) {
        using P = std::tuple_element_t<I, Tuple>;
        auto r = detail::ParamTraits<P>::decode(std::get<I>(params), a, name, ctx);
        if (!r.ok()) {
            failure = r.error();
            return false;
        }
        std::get<I>(values).emplace(std::move(r).value());
        return true;
    }

    void insert(CommandRow row);

    std::map<std::string, CommandRow, std::less<>> rows_;
};

}  // namespace kelvara
