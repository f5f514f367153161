// The key stores: sealing and opening a key, and the reads that run on every
// use (has_deepgram_key, load_llm_settings before each AI request), with the
// master key in a file (no Secret Service).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "lib/llm/llm_settings.hpp"
#include "lib/secrets/deepgram_key.hpp"
#include "lib/secrets/protector.hpp"

namespace {

using namespace kelvara;
namespace fs = std::filesystem;

// A temporary data folder and master-key folder for the life of a benchmark.
class KeyStoreHome {
public:
    KeyStoreHome() {
        // mkdtemp replaces the XXXXXX in place, so the template has to be a writable string, and
        // it holds the real folder name afterwards.
        std::string tmpl = (fs::temp_directory_path() / "kvr-secrets-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) root_ = tmpl;
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    }
    ~KeyStoreHome() {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        fs::remove_all(root_, ec);
    }
    // Not copyable, because the destructor deletes the folder and a copy would remove it while the
    // other object still uses it.
    KeyStoreHome(const KeyStoreHome&) = delete;
    KeyStoreHome& operator=(const KeyStoreHome&) = delete;

private:
    fs::path root_;
    // Members are initialised before the constructor body runs, so this is created before the XDG
    // variables are set, and it is destroyed after the destructor body has removed the folder.
    secrets::ScopedProtector protector_{secrets::make_system_protector(secrets::no_keyring())};
};

void BM_SealKey(benchmark::State& state) {
    // The master key is passed in directly, so this benchmark sets up no KeyStoreHome.
    const secrets::SecretText master(std::string(secrets::kMasterKeyBytes, 'm'));
    const secrets::SecretText key(std::string(40, 'k'));
    for (auto _ : state) benchmark::DoNotOptimize(secrets::seal(master, "machine", "deepgram.key", key));
}
BENCHMARK(BM_SealKey);

void BM_OpenKey(benchmark::State& state) {
    const secrets::SecretText master(std::string(secrets::kMasterKeyBytes, 'm'));
    // Sealed once before the loop so that only opening is timed, with the same "machine" and
    // "deepgram.key" arguments in both calls.
    const std::string sealed =
        secrets::seal(master, "machine", "deepgram.key", secrets::SecretText(std::string(40, 'k'))).value();
    for (auto _ : state) benchmark::DoNotOptimize(secrets::open_sealed(master, "machine", "deepgram.key", sealed));
}
BENCHMARK(BM_OpenKey);

void BM_HasDeepgramKey(benchmark::State& state) {
    // Has to come before the key is stored, since its constructor points the XDG folders at the
    // temporary directory.
    KeyStoreHome home;
    (void)secrets::set_deepgram_key(std::string(40, 'a'));
    for (auto _ : state) benchmark::DoNotOptimize(secrets::has_deepgram_key());
}
BENCHMARK(BM_HasDeepgramKey);

void BM_LoadLlmSettings(benchmark::State& state) {
    // Created first so that the settings saved next, and then read in the loop, use the temporary
    // folders.
    KeyStoreHome home;
    (void)llm::set_llm_settings(true, "openai", "https://api.example.com/v1", "model-1",
                                secrets::SecretText(std::string("sk-0123456789abcdef0123456789abcdef")));
    for (auto _ : state) benchmark::DoNotOptimize(llm::load_llm_settings());
}
BENCHMARK(BM_LoadLlmSettings);

void BM_AddressAllowed(benchmark::State& state) {
    for (auto _ : state) {
        // Each iteration tests two addresses, so the reported time is for the pair.
        benchmark::DoNotOptimize(llm::address_allowed("http://localhost:11434/v1"));
        benchmark::DoNotOptimize(llm::address_allowed("https://api.example.com/v1"));
    }
}
BENCHMARK(BM_AddressAllowed);

}  // namespace
