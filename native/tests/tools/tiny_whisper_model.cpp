// Writes the tiny random-weight Whisper model of the C++ tests to a file, for
// tests that run the real program and need a model it can load.
//
//     kvr-tiny-whisper-model <path>
#include <cstdio>
#include <exception>

#include "../whisper_test_model.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <path>\n", argv[0]);
        return 2;
    }
    try {
        kelvara::testing::write_tiny_whisper_model(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
