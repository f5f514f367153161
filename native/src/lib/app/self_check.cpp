/*
 * Drives the running application from a worker thread and judges it by what its own pages answer.
 * A check sends a script into a window through page(), which passes it to the main thread and
 * blocks until a result or a time-out; check() then files the verdict. Verdicts and timings gather
 * in one Checker, used by that thread alone, until the closing step prints them as one line. The
 * steps build on each other: pages must load before the first script, the event check leaves a
 * global the navigation check looks for, and windows close last.
 */
#include "lib/app/self_check.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "generated/events.hpp"
#include "lib/task_runtime.hpp"

namespace kelvara::app {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Lives on the worker thread's stack for one pass. A failed check does not stop the pass; it is
// recorded and the later steps still run, so one report can show several failures.
class Checker {
public:
    Checker(host::App& app, SelfCheckOptions options) : app_(app), options_(options) {}

    void run();

private:
    // Runs `body` as an async function in a page and answers its JSON result.
    Result<json> page(const std::string& label, const std::string& body, std::chrono::milliseconds timeout = 20s) {
        // Shared because the callback may outlive this call: after a time-out page() has returned,
        // and a late answer still needs a live promise to write to.
        auto promise = std::make_shared<std::promise<Result<std::string>>>();
        auto future = promise->get_future();
        // The script is started on the main thread while this thread waits. Calling page() from
        // the main thread would block the very loop that has to run this lambda.
        app_.post_to_main([this, label, body, promise] {
            app_.eval_async(label, body, [promise](Result<std::string> r) { promise->set_value(std::move(r)); });
        });
        // Twenty seconds by default. A time-out comes back as an ordinary error, so callers treat
        // it like a script that failed.
        if (future.wait_for(timeout) != std::future_status::ready) return Err{"timed out"};
        auto r = future.get();
        if (!r.ok()) return Err{r.error()};
        // The `false` turns off parse exceptions; bad text gives a discarded value, which the next
        // line turns into an error holding the raw answer.
        auto j = json::parse(r.value(), nullptr, false);
        if (j.is_discarded()) return Err{"not JSON: " + r.value()};
        return j;
    }

    // One failure makes the whole run fail, since all_ok_ can go from true to false but not back.
    // Progress goes to the error stream, which keeps standard output free for the report line.
    void check(const std::string& name, bool ok, json detail = nullptr) {
        all_ok_ = all_ok_ && ok;
        checks_.push_back({{"name", name}, {"ok", ok}, {"detail", std::move(detail)}});
        std::fprintf(stderr, "self-check: %s %s\n", ok ? "ok  " : "FAIL", name.c_str());
    }

    double since_start_ms() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - options_.started).count();
    }

    void wait_for_pages();
    void check_windows();
    void check_commands();
    void check_events();
    void check_refusals();
    void measure();
    void finish();

    host::App& app_;
    SelfCheckOptions options_;
    // Array of {name, ok, detail} in the order the checks ran.
    json checks_ = json::array();
    // Timings by name. A measurement that could not be taken leaves its key out.
    json bench_ = json::object();
    bool all_ok_ = true;
};

// A listener in the page that keeps what it hears in window.__kvrHeard[event].
std::string collect_js(const std::string& event) {
    // The event name is pasted between single quotes, so it must not contain a quote or backslash.
    // Calling this again for the same event starts with a new empty box. `at` is the page's wall
    // clock on arrival, which the lag figures in measure() subtract from.
    return "const ipc = window.__KVR_IPC__; window.__kvrHeard = window.__kvrHeard || {};"
           "const box = window.__kvrHeard['" + event + "'] = [];"
           "const cb = ipc.transformCallback((r) => box.push({ r, at: Date.now() }));"
           "return await ipc.invoke('plugin:event|listen', { event: '" + event +
           "', target: { kind: 'Any' }, handler: cb });";
}

// The script polls up to 400 times at 25 ms, about 10 seconds, which stays below the 20 seconds
// page() allows. A page that never renders therefore answers ready: false with its details instead
// of just timing out.
void Checker::wait_for_pages() {
    // Rendered by React and painted twice over: the pages are on screen.
    const std::string ready =
        "for (let i = 0; i < 400; i++) {"
        "  const root = document.getElementById('root');"
        "  if (window.__KVR_IPC__ && root && root.childElementCount > 0) break;"
        "  await new Promise((r) => setTimeout(r, 25));"
        "}"
        "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
        "const root = document.getElementById('root');"
        "return { ready: !!(window.__KVR_IPC__ && root && root.childElementCount > 0), title: document.title,"
        // Each page's own style sheet paints the root; without it the root stays transparent.
        "         styled: getComputedStyle(document.documentElement).backgroundColor !== 'rgba(0, 0, 0, 0)',"
        "         navigationStart: performance.timeOrigin,"
        "         loaded: performance.getEntriesByType('navigation')[0]?.loadEventEnd,"
        "         interactive: performance.getEntriesByType('navigation')[0]?.domInteractive,"
        "         paints: performance.getEntriesByType('paint').map((e) => [e.name, Math.round(e.startTime)]),"
        "         paintedAt: Date.now(),"
        "         label: window.__KVR_IPC__ ? window.__KVR_IPC__.label : null };";
    // Script sent before a page has loaded would run in the document it replaces.
    for (int i = 0; i < 3000; ++i) {
        // Asks both windows every 10 ms, up to 3000 times, so about 30 seconds. If they still have
        // not loaded the loop simply ends, and the page checks below report the outcome.
        auto c = app_.window_state("console");
        auto o = app_.window_state("output");
        if (c.ok() && o.ok() && c.value().loaded && o.value().loaded) break;
        std::this_thread::sleep_for(10ms);
    }
    Result<json> console = page("console", ready);
    Result<json> output = page("output", ready);
    // Where the time went: until each page's navigation began, and its own load.
    const double started_epoch_ms = std::chrono::duration<double, std::milli>(
                                        options_.started_wall.time_since_epoch()).count();
    // performance.timeOrigin and Date.now() are milliseconds since the epoch, so they are compared
    // with the wall-clock start, not the steady one. Started at 1000 with navigation at 1250 gives
    // 250 ms. The is_number test skips a page that answered without the figure.
    for (const auto& [label, r] : {std::pair{"console", &console}, std::pair{"output", &output}}) {
        if (r->ok() && r->value()["navigationStart"].is_number()) {
            bench_["navigation_start_ms"][label] = r->value()["navigationStart"].get<double>() - started_epoch_ms;
            bench_["page_load_ms"][label] = r->value()["loaded"];
            bench_["painted_ms"][label] = r->value()["paintedAt"].get<double>() - started_epoch_ms;
            // The engine's own first paint with content, before the page's
            // two frames of margin above.
            for (const auto& paint : r->value()["paints"]) {
                if (paint.is_array() && paint.size() == 2 && paint[0] == "first-contentful-paint" &&
                    paint[1].is_number()) {
                    // A paint's startTime counts from its page's navigation, so the navigation
                    // start is added first: navigation 250 ms after the start and a paint at 80
                    // give 330 ms.
                    bench_["first_contentful_paint_ms"][label] = r->value()["navigationStart"].get<double>() +
                                                                 paint[1].get<double>() - started_epoch_ms;
                }
            }
        }
    }
    // Needs both windows' figures. The later one counts: 400 and 520 give 520 ms until both are
    // painted.
    if (bench_.contains("painted_ms") && bench_["painted_ms"].size() == 2) {
        bench_["start_to_both_painted_ms"] =
            std::max(bench_["painted_ms"]["console"].get<double>(), bench_["painted_ms"]["output"].get<double>());
    }
    check("console page rendered with its styles",
          console.ok() && console.value()["ready"] == true && console.value()["styled"] == true &&
              console.value()["label"] == "console",
          console.ok() ? console.value() : json(console.error()));
    check("output page rendered with its styles",
          output.ok() && output.value()["ready"] == true && output.value()["styled"] == true &&
              output.value()["label"] == "output",
          output.ok() ? output.value() : json(output.error()));
}

void Checker::check_windows() {
    // Compares each window with its own definition in the context, so changing a size or title
    // there needs no change here. Sizes must match exactly and the window must be visible; the
    // address is put in the detail but not compared.
    for (const auto& def : app_.context().windows) {
        auto s = app_.window_state(def.label);
        bool ok = s.ok() && s.value().title == def.title && s.value().width == def.width &&
                  s.value().height == def.height && s.value().min_width == def.min_width &&
                  s.value().min_height == def.min_height && s.value().visible;
        json detail = s.ok() ? json{{"title", s.value().title},
                                    {"width", s.value().width},
                                    {"height", s.value().height},
                                    {"min", {s.value().min_width, s.value().min_height}},
                                    {"uri", s.value().uri}}
                             : json(s.error());
        check("window " + def.label + " has its title and sizes", ok, detail);
    }
}

void Checker::check_commands() {
    auto list = page("console", "return await window.__KVR_IPC__.invoke('list_translations');");
    // At least seven translations must come back. The detail holds their count, not the whole
    // list.
    check("command round trip (list_translations)", list.ok() && list.value().is_array() && list.value().size() >= 7,
          list.ok() ? json(list.value().size()) : json(list.error()));
    // The script catches the rejection itself, because an uncaught one would reach page() as an
    // error and lose the type of `e`. The type must be `string`, not an Error object, and the text
    // must match word for word.
    auto missing = page("console",
                        "try { await window.__KVR_IPC__.invoke('no_such_command'); return 'resolved'; }"
                        "catch (e) { return { type: typeof e, text: e }; }");
    check("unknown command rejects with a bare string",
          missing.ok() && missing.value() == json{{"type", "string"}, {"text", "Command no_such_command not found"}},
          missing.ok() ? missing.value() : json(missing.error()));
}

void Checker::check_events() {
    // Both pages listen before anything is sent; an event emitted earlier would be missed and the
    // comparison below would fail.
    auto a = page("output", collect_js(std::string(event::kKvrCheck)));
    auto b = page("console", collect_js(std::string(event::kKvrCheck)));
    // The text holds a quote, a closing bracket and a script end tag. If a payload were pasted
    // into a script without escaping, it would set window.__pwned, which the check expects to stay
    // unset.
    const json hostile = {{"text", "\"); window.__pwned = 1; (\"</script>"}, {"n", 1}};
    auto sent = page("console", "await window.__KVR_IPC__.invoke('plugin:event|emit', { event: 'kvr-check', payload: " +
                                    hostile.dump() + " }); return true;");
    // Sent after the page's own emit has been awaited, which fixes the order expected below: the
    // console's payload first, then the native one.
    app_.emit(event::kKvrCheck, nlohmann::ordered_json{{"from", "native"}});
    std::this_thread::sleep_for(300ms);
    // This script and the emit above spell the event name out, while the listeners take it from
    // event::kKvrCheck. The two must stay equal, or the box read here is not the one being filled.
    const std::string heard =
        "return { heard: (window.__kvrHeard['kvr-check'] || []).map((x) => x.r.payload), pwned: !!window.__pwned };";
    auto out = page("output", heard);
    auto con = page("console", heard);
    // An exact comparison: a lost, doubled or swapped event fails it, and so does a changed
    // payload.
    const json expected = {{"heard", json::array({hostile, {{"from", "native"}}})}, {"pwned", false}};
    check("an event emitted in the console reaches the output page, and native events reach both",
          a.ok() && b.ok() && sent.ok() && out.ok() && con.ok() && out.value() == expected && con.value() == expected,
          out.ok() ? out.value() : json(out.error()));
}

void Checker::check_refusals() {
    // Posts straight to the message handler with a made-up token, going around the page's own
    // invoke. The refusal arrives as a normal reply with ok: false, so the script does not throw
    // and its error text can be compared exactly.
    auto forged = page("console",
                       "const reply = await window.webkit.messageHandlers.kvr.postMessage("
                       "JSON.stringify({ token: 'guess', cmd: 'list_translations', args: {} }));"
                       "return JSON.parse(reply);");
    check("a call without the page's secret is refused",
          forged.ok() && forged.value() == json{{"ok", false},
                                                {"error", "calls are accepted only from the application's own pages"}},
          forged.ok() ? forged.value() : json(forged.error()));

    // Tries both ways of running text as code. eval must throw, and the inserted script must leave
    // window.__inline unset after 50 ms.
    auto csp = page("console",
                    "let evalBlocked = false; try { eval('1'); } catch (e) { evalBlocked = true; }"
                    "const s = document.createElement('script'); s.textContent = 'window.__inline = 1;';"
                    "document.body.appendChild(s); s.remove();"
                    "await new Promise((r) => setTimeout(r, 50));"
                    "return { evalBlocked, inlineRan: window.__inline === 1 };");
    check("the content policy blocks eval and inline scripts",
          csp.ok() && csp.value() == json{{"evalBlocked", true}, {"inlineRan", false}},
          csp.ok() ? csp.value() : json(csp.error()));

    (void)page("console",
               "setTimeout(() => { location.href = 'https://example.invalid/'; }, 0);"
               "setTimeout(() => { location.href = 'file:///etc/hostname'; }, 20); return true;");
    // The jumps run from timers at 0 and 20 ms so that the script can return its answer first.
    // Half a second leaves time for both attempts to take effect if they were going to.
    std::this_thread::sleep_for(500ms);
    auto state = app_.window_state("console");
    // window.__kvrHeard was set by check_events(). A replaced document would have lost it, so
    // finding it shows that the page itself survived, not just its address.
    auto alive = page("console", "return !!window.__KVR_IPC__ && !!window.__kvrHeard;");
    check("navigation away from the app is refused",
          state.ok() && state.value().uri == "kelvara://localhost/index.html" && alive.ok() && alive.value() == true,
          state.ok() ? json(state.value().uri) : json(state.error()));

    // Tests the promise before awaiting it, since `await` would accept a plain boolean too. Either
    // answer passes, but it has to come within the 20 seconds of page().
    auto confirm = page("console",
                        "const p = window.confirm('Self-check'); const isPromise = p instanceof Promise;"
                        "return { isPromise, answer: await p };");
    check("confirm answers asynchronously",
          confirm.ok() && confirm.value()["isPromise"] == true && confirm.value()["answer"].is_boolean(),
          confirm.ok() ? confirm.value() : json(confirm.error()));
}

void Checker::measure() {
    // Calls run one after another, so each time is a full round trip without queueing. Of 400
    // sorted times, index 200 is the median and index 396 the 99th percentile (0.99 × 400).
    auto rt = page("console",
                   "const ipc = window.__KVR_IPC__; const t = [];"
                   "const batch0 = performance.now();"
                   "for (let i = 0; i < 400; i++) { const s = performance.now();"
                   "  await ipc.invoke('list_translations'); t.push(performance.now() - s); }"
                   "const mean = (performance.now() - batch0) / 400;"
                   "t.sort((a, b) => a - b);"
                   "return { p50: t[200], p99: t[396], mean };");
    if (rt.ok()) bench_["command_round_trip_ms"] = rt.value();

    // `done` is replaced before each emit, so the one listener resolves the promise of the current
    // round. The payload is 5 × 1024 × 1024 = 5,242,880 characters; a shorter arrival throws, and
    // the figure is then left out.
    auto big = page("console",
                    "const ipc = window.__KVR_IPC__; let done; const arrived = new Promise((r) => (done = r));"
                    "const cb = ipc.transformCallback((r) => done(r));"
                    "await ipc.invoke('plugin:event|listen', { event: 'kvr-big', target: { kind: 'Any' }, handler: cb });"
                    "const big = 'x'.repeat(5 * 1024 * 1024); const t = [];"
                    "for (let i = 0; i < 5; i++) {"
                    "  const s = performance.now();"
                    "  const got = new Promise((r) => (done = r));"
                    "  await ipc.invoke('plugin:event|emit', { event: 'kvr-big', payload: big });"
                    "  const rec = await got; if (rec.payload.length !== big.length) throw 'short';"
                    "  t.push(performance.now() - s); }"
                    "t.sort((a, b) => a - b); return { median: t[2], max: t[4] };");
    if (big.ok()) bench_["event_5mb_page_native_page_ms"] = big.value();

    auto lib = page("console",
                    "const t = []; let size = 0; for (let i = 0; i < 5; i++) { const s = performance.now();"
                    "  const text = await window.__KVR_IPC__.invoke('load_library'); size = text.length;"
                    "  t.push(performance.now() - s); }"
                    "t.sort((a, b) => a - b); return { median: t[2], size };");
    // A timing is kept when the reply has over a million characters; a small or empty library
    // would say nothing about large replies.
    if (lib.ok() && lib.value()["size"].get<std::int64_t>() > 1'000'000) bench_["reply_load_library_ms"] = lib.value();

    // 100 events a second to both windows for three seconds.
    (void)page("console", collect_js(std::string(event::kKvrRate)));
    (void)page("output", collect_js(std::string(event::kKvrRate)));
    const int kEvents = 300;
    // Deadlines advance from a fixed start, so time spent in emit does not add up: event 100 is
    // followed by a wait until one second after the start, even if single emits were slow.
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kEvents; ++i) {
        // Wall clock, because the page stamps arrivals with Date.now(); a steady clock would share
        // no zero with it.
        auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
        app_.emit(event::kKvrRate, nlohmann::ordered_json{{"i", i}, {"t", now_ms}});
        next += 10ms;
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(300ms);
    // `i` must equal the position in the box, so a gap, a repeat or a swap clears inOrder. The
    // sort works on the mapped copy and leaves the box in arrival order. With 300 lags the
    // percentiles are at index 150 and 297.
    const std::string lag =
        "const box = window.__kvrHeard['kvr-rate'] || []; const lags = box.map((x) => x.at - x.r.payload.t)"
        ".sort((a, b) => a - b); let inOrder = true;"
        "box.forEach((x, i) => { if (x.r.payload.i !== i) inOrder = false; });"
        "return { count: box.length, inOrder, p50: lags[Math.floor(lags.length / 2)],"
        " p99: lags[Math.floor(lags.length * 0.99)], max: lags[lags.length - 1] };";
    auto lc = page("console", lag);
    auto lo = page("output", lag);
    if (lc.ok() && lo.ok()) {
        bench_["events_100_per_s"] = {{"console", lc.value()}, {"output", lo.value()}};
        check("300 events at 100/s reach both windows in order",
              lc.value()["count"] == kEvents && lo.value()["count"] == kEvents && lc.value()["inOrder"] == true &&
                  lo.value()["inOrder"] == true,
              bench_["events_100_per_s"]);
    } else {
        check("300 events at 100/s reach both windows in order", false);
    }

    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // Resident memory of this process as the kernel reports it, in kB. After the six
        // characters of `VmRSS:`, stoll skips the blanks and stops at the unit. If the file cannot
        // be opened, the loop does not run and the key stays absent.
        if (line.starts_with("VmRSS:")) bench_["native_rss_kb"] = std::stoll(line.substr(6));
    }
}

void Checker::finish() {
    if (!options_.keep_running) {
        (void)app_.close_window("console");
        // Gives the close time to take effect before the windows are looked up.
        std::this_thread::sleep_for(500ms);
        check("closing the console leaves the projector running",
              !app_.has_window("console") && app_.has_window("output"));
    }
    // Built after the last check, so that the console-closing result is included in both `ok` and
    // the list.
    json report{{"ok", all_ok_}, {"checks", checks_}, {"bench", bench_}};
    std::printf("KELVARA-SELF-CHECK %s\n", report.dump().c_str());
    // Needed before _Exit below, which ends the process without flushing stdio; the report could
    // be lost when output goes to a pipe.
    std::fflush(stdout);
    if (options_.keep_running) {
        // Something on the projector for whoever looks at the windows now.
        app_.emit(event::kSlide, nlohmann::ordered_json{{"kind", "verse"},
                                                  {"title", "John 3:16"},
                                                  {"body", "For God so loved the world, that he gave his only "
                                                           "begotten Son, that whosoever believeth in him should "
                                                           "not perish, but have everlasting life."},
                                                  {"sub", "KJV"}});
    } else {
        // A failed run ends here with code 2, at once and without unwinding. A good run goes on to
        // close the last window and leaves through the normal end of the loop.
        if (!all_ok_) std::_Exit(2);
        (void)app_.close_window("output");  // the last window: the process ends with the loop
    }
}

// The order matters: check_refusals() relies on what check_events() left in the console, and
// finish() may close that window, so any new page check belongs before it.
void Checker::run() {
    wait_for_pages();
    check_windows();
    check_commands();
    check_events();
    check_refusals();
    measure();
    finish();
}

}  // namespace

void start_self_check(host::App& app, SelfCheckOptions options) {
    static auto* threads = new ThreadSet();  // owned; the check ends the process itself
    // `options` is copied into the thread but `app` is held by reference, so the application must
    // outlive the checks. The set is never deleted, so no destructor of it runs at exit.
    threads->start([&app, options] {
        Checker checker(app, options);
        checker.run();
    });
}

}  // namespace kelvara::app
