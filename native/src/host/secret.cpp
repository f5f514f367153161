/*
 * Makes hex tokens from kernel randomness and checks a presented token by gathering byte
 * differences rather than stopping at the first.
 */
#include "host/secret.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kelvara::host {

Result<std::string> random_secret(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so each pass
    // resumes at got.
    while (got < raw.size()) {
        ssize_t n = getrandom(raw.data() + got, raw.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{std::string("no random bytes: ") + std::strerror(errno)};
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : raw) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    return out;
}

bool same_secret(std::string_view given, std::string_view ours) {
    unsigned diff = given.size() == ours.size() ? 0u : 1u;
    // Runs over ours whatever the length of given; missing bytes count as 0, and the length bit in
    // diff still forces a mismatch.
    for (std::size_t i = 0; i < ours.size(); ++i) {
        diff |= static_cast<unsigned char>(ours[i]) ^ static_cast<unsigned char>(i < given.size() ? given[i] : 0);
    }
    return diff == 0;
}

}  // namespace kelvara::host
