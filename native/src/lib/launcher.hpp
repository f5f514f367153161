// Hands addresses and folders to the desktop: the default web browser and the
// file browser. Behind an interface so tests record instead of launching.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "lib/result.hpp"

namespace kelvara {

class DesktopLauncher {
public:
    virtual ~DesktopLauncher() = default;
    // Opens a web address with the default browser; the address is passed
    // on unchanged, never through a shell. The error is the system's text.
    virtual Status open_uri(const std::string& uri) = 0;
    // Shows a folder in the file browser, without waiting for it.
    virtual Status open_folder(const std::filesystem::path& dir) = 0;
};

// The desktop's own handlers, through GIO (no shell, no xdg-open script).
std::shared_ptr<DesktopLauncher> make_gio_launcher();

}  // namespace kelvara
