#include "lib/data_dir.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "lib/build_info.hpp"

namespace kelvara {
namespace fs = std::filesystem;

namespace {
// An environment value usable as a base folder: set, non-empty and absolute
// (the XDG rules ignore relative values).
const char* absolute_env(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && v[0] == '/') ? v : nullptr;
}
}  // namespace

Result<fs::path> app_data_dir() {
    if (const char* xdg = absolute_env("XDG_DATA_HOME")) return fs::path(xdg) / kAppIdentifier;
    if (const char* home = absolute_env("HOME")) {
        return fs::path(home) / ".local" / "share" / kAppIdentifier;
    }
    return Err{kUnknownPathText};
}

Result<fs::path> legacy_data_dir() {
    auto dir = app_data_dir();
    if (!dir) return dir;
    return dir.value().parent_path() / kLegacyAppIdentifier;
}

Result<fs::path> log_dir() {
    auto dir = app_data_dir();
    if (!dir) return dir;
    return dir.value() / "logs";
}

Result<fs::path> translations_dir() {
    auto dir = app_data_dir();
    if (!dir) return dir;
    fs::path t = dir.value() / "translations";
    std::error_code ec;
    fs::create_directories(t, ec);
    if (ec) return Err{ec.message()};
    return t;
}

void migrate_legacy_data() noexcept {
    try {
        auto dir = app_data_dir();
        if (!dir) return;
        const fs::path& data = dir.value();
        if (!data.has_parent_path()) return;
        const fs::path former = data.parent_path() / kLegacyAppIdentifier;
        struct stat st {};
        // The former folder must be a folder; the data folder must be absent
        // (any failure to read its attributes counts as absent).
        if (::stat(former.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        if (::stat(data.c_str(), &st) == 0) return;
        (void)std::rename(former.c_str(), data.c_str());  // a failure leaves both as they are
    } catch (...) {
        // Allocation failure while building paths: nothing to move.
    }
}

}  // namespace kelvara
