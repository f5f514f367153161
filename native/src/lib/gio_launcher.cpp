#include <gio/gio.h>

#include "lib/launcher.hpp"

namespace kelvara {

namespace {

Status launch_default(const char* uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return ok_status();
    std::string text = error != nullptr ? error->message : "the address could not be opened";
    if (error != nullptr) g_error_free(error);
    return Err{text};
}

class GioLauncher final : public DesktopLauncher {
public:
    Status open_uri(const std::string& uri) override { return launch_default(uri.c_str()); }

    Status open_folder(const std::filesystem::path& dir) override {
        // The folder's file:// address reaches the handler of inode/directory
        // (the file browser), which GIO starts as a process of its own.
        GFile* file = g_file_new_for_path(dir.c_str());
        char* uri = g_file_get_uri(file);
        Status s = launch_default(uri);
        g_free(uri);
        g_object_unref(file);
        return s;
    }
};

}  // namespace

std::shared_ptr<DesktopLauncher> make_gio_launcher() { return std::make_shared<GioLauncher>(); }

}  // namespace kelvara
