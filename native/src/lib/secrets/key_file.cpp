/*
 * Reads, replaces and deletes small secret files. A failed read collapses to none, so callers
 * cannot tell an absent file from an unreadable one, while writing and deleting report their
 * errors.
 */
#include "lib/secrets/key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/file_ops.hpp"

namespace kelvara::secrets {

using fileops::sys_error;
using fileops::UniqueFd;

std::optional<SecretText> read_key_file(const std::filesystem::path& path, std::size_t cap) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    auto content = fileops::read_to_end(fd.get(), cap, "too large");
    if (!content) return std::nullopt;
    return SecretText(std::move(content).value());
}

Status write_key_file(const std::filesystem::path& path, std::string_view content) {
    // Only the owner may read the new file, whatever an older one allowed.
    return fileops::replace_file(path, content, 0600);
}

Status remove_key_file(const std::filesystem::path& path) {
    // ENOENT counts as done, so removing a key twice gives the same answer both times.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err{sys_error(errno)};
    return ok_status();
}

}  // namespace kelvara::secrets
