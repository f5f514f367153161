// A fixture for the key stores: the data folder, the master-key folder and the
// log in a fresh temporary folder; the process-wide protector on the file
// fallback (no Secret Service), so the tests never touch a real keyring; and
// a dispatcher over the key-store rows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/dispatcher.hpp"
#include "lib/llm/llm_settings.hpp"
#include "lib/log.hpp"
#include "lib/secrets/deepgram_key.hpp"
#include "lib/secrets/protector.hpp"
#include "lib/task_runtime.hpp"
#include "shell_temp_dir.hpp"
#include "shell_test_host.hpp"

namespace kelvara::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

class KeyStoreTest : public ::testing::Test {
protected:
    KeyStoreTest()
        : data_env_("XDG_DATA_HOME", (tmp_.path() / "data").string()),
          config_env_("XDG_CONFIG_HOME", (tmp_.path() / "config").string()),
          home_env_("HOME", (tmp_.path() / "home").string()),
          protector_(secrets::make_system_protector(secrets::no_keyring())),
          runtime_(TaskRuntime::Options{1, 2, std::chrono::milliseconds(100)}),
          dispatcher_(table_, runtime_) {
        fs::create_directories(log_file().parent_path());
        log_testing::set_log_path(log_file());
        secrets::register_deepgram_key_commands(table_);
        llm::register_llm_settings_commands(table_);
    }
    ~KeyStoreTest() override { log_testing::set_log_path(std::nullopt); }

    fs::path data_dir() const { return tmp_.path() / "data" / "com.kelvara.desktop"; }
    fs::path log_file() const { return tmp_.path() / "logs" / "kelvara.log"; }
    fs::path master_key_file() const { return tmp_.path() / "config" / "kelvara" / "master.key"; }

    Answer call(const std::string& name, const nlohmann::json& args) {
        return dispatcher_.run_inline(AppHandle{host_, host_.states}, name, CallArgs(args));
    }

    // Every regular file under the temporary folder, the log included.
    std::vector<fs::path> all_files() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) {
            if (e.is_regular_file()) out.push_back(e.path());
        }
        return out;
    }

    TempDir tmp_;
    ScopedEnv data_env_;
    ScopedEnv config_env_;
    ScopedEnv home_env_;
    secrets::ScopedProtector protector_;
    TestHost host_;
    CommandTable table_;
    TaskRuntime runtime_;
    Dispatcher dispatcher_;
};

}  // namespace kelvara::testing
