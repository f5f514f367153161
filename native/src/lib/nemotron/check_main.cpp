// kelvara-nemotron-check ENCODER DECODER JOINER TOKENS BPE_VOCAB
//
// Builds the engine's recognizer from the given files with the sherpa-onnx
// library beside this program and says by its exit code whether that worked
// (see probe.hpp). If the library crashes or exits on the model, it takes
// only this process with it. An empty model path stands for a missing file.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/nemotron/config.hpp"
#include "lib/nemotron/probe.hpp"
#include "lib/nemotron/sherpa_library.hpp"

// The library may leave by exit() in the middle of its work: what it has
// not freed then is no finding of ours (a leak checker, where one is built
// in, stays quiet).
extern "C" __attribute__((used)) int __lsan_is_turned_off() { return 1; }

int main(int argc, char** argv) {
    using namespace kelvara::nemotron;
    // A crash in the library ends this process by its signal, whatever
    // handler a sanitizer or the environment put in place, so the parent
    // sees what happened.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s ENCODER DECODER JOINER TOKENS BPE_VOCAB\n", argv[0]);
        return kCheckUnusable;
    }
    auto path_or_none = [](const char* arg) -> std::optional<std::string> {
        if (arg[0] == '\0') return std::nullopt;
        return std::string(arg);
    };
    RecognizerConfig rc;
    rc.encoder = path_or_none(argv[1]);
    rc.decoder = path_or_none(argv[2]);
    rc.joiner = path_or_none(argv[3]);
    rc.tokens = argv[4];
    rc.bpe_vocab = argv[5];
    fill_recognizer_config(rc);

    auto lib = sherpa_library();
    if (!lib.ok()) {
        std::fprintf(stderr, "%s\n", lib.error().c_str());
        return kCheckUnusable;
    }
    const SherpaOnnxOnlineRecognizer* r = lib.value()->create_recognizer(&rc.config);
    std::fflush(stderr);
    // The answer is all that is wanted: leave at once, without tearing the
    // recognizer and the library down.
    std::_Exit(r != nullptr ? kCheckBuilt : kCheckRefused);
}
