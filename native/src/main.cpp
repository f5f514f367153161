#include <chrono>
#include <cstring>
#include <future>
#include <memory>

#include <tolvi/bible.hpp>

#include "host/assets.hpp"
#include "host/cancelling_dialogs.hpp"
#include "host/gtk/gtk_backend.hpp"
#include "host/gtk/session_bus.hpp"
#include "lib/app/run.hpp"
#include "lib/app/self_check.hpp"
#include "lib/launcher.hpp"
#include "lib/terminal.hpp"

int main(int argc, char** argv) {
    using namespace kelvara;
    // Before any library or web process starts: from a terminal, their
    // messages go to the log and the terminal shows only ours.
    route_library_output_to_log();
    const auto started = std::chrono::steady_clock::now();
    const auto started_wall = std::chrono::system_clock::now();
    const bool software_rendering = host::gtk::choose_rendering();
    host::gtk::choose_session_bus();
    // The seven built-in Bibles are read from their packs while GTK, the
    // windows and the web processes start; setup then builds the library
    // from them instead of holding up the main loop while it reads them. One
    // thread reads them all (about 20 ms): a thread for each cost three
    // times the CPU (each thread's own allocator arena, faulted in and given
    // back) at the moment the web processes start.
    auto builtins = std::make_shared<std::future<tolvi::BuiltinTranslations>>(
        std::async(std::launch::async, [] { return tolvi::read_builtin_translations(); }));
    app::RunOptions options;
    options.setup.init_library = [builtins](const std::optional<std::filesystem::path>& folder) {
        tolvi::init_bible_library(folder, builtins->get());
    };
    options.assets = host::embedded_assets();
    // A test run driven from outside through WebDriver (WebKitWebDriver
    // starts the program with this flag); without it automation is refused.
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) automation = true;
    }
    options.make_backend = [&argc, &argv, automation, software_rendering] {
        host::gtk::Options gtk;
        gtk.automation = automation;
        gtk.software_rendering = software_rendering;
#ifndef NDEBUG
        gtk.developer_tools = true;
#endif
        gtk.open_external = [launcher = make_gio_launcher()](const std::string& uri) { (void)launcher->open_uri(uri); };
        return host::gtk::make_backend(&argc, &argv, std::move(gtk));
    };
    // A test run: checks the running application from inside and reports.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--self-check") == 0 || std::strcmp(argv[i], "--self-check=keep") == 0) {
            app::SelfCheckOptions check;
            check.started = started;
            check.started_wall = started_wall;
            check.keep_running = std::strcmp(argv[i], "--self-check=keep") == 0;
            options.on_ready = [check](host::App& a) { app::start_self_check(a, check); };
            // Nobody is there to answer a real dialog during the check.
            options.extra_state = [](host::AppBuilder& builder) {
                builder.dialogs(std::make_unique<host::CancellingDialogs>());
                return ok_status();
            };
        }
    }
    return app::run(std::move(options));
}
