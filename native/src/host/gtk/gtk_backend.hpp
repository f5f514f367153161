// The desktop backend: GTK 3 windows, each holding one WebKitGTK web view,
// all sharing one web context that serves our pages from "kelvara://localhost/".
// This is the only place that includes GTK or WebKit headers (in its .cpp).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "host/host.hpp"

namespace kelvara::host::gtk {

struct Options {
    // Where the web views keep their own storage (local storage, caches).
    // Empty: "kelvara/webview" under the user's data and cache folders, never
    // inside the application's data folder.
    std::filesystem::path web_data_dir;
    std::filesystem::path web_cache_dir;
    bool developer_tools = false;
    // Lets a WebDriver client (WebKitWebDriver) drive the windows: only for
    // test runs, started with "--automation". Off, automation requests are refused.
    bool automation = false;
    // Called with an http(s) address the user clicked in a page; the page
    // itself never navigates away.
    std::function<void(const std::string&)> open_external;
    // The views draw with the CPU (see `choose_rendering`).
    bool software_rendering = false;
};

// Decides how the web views draw on this machine (see rendering.hpp) and, on
// a software-only one, keeps OpenGL out of this process. Call it first thing
// in main, while the process has one thread: it may set environment
// variables that GTK and WebKit read once. Answers whether the views are to
// draw with the CPU.
bool choose_rendering();

// The backend for this process. `argc`/`argv` go to GTK when it starts.
std::unique_ptr<Backend> make_backend(int* argc, char*** argv, Options options);

}  // namespace kelvara::host::gtk
