#include "lib/secrets/key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/service/file_ops.hpp"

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
    UniqueFd fd;
    do {
        fd = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    } while (!fd && errno == EINTR);
    if (!fd) return Err{sys_error(errno)};
    // A file left by an earlier version may be readable by others.
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
        (void)::fchmod(fd.get(), 0600);
    }
    if (auto wrote = fileops::write_all(fd.get(), content); !wrote) return wrote;
    return fd.close();
}

Status remove_key_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err{sys_error(errno)};
    return ok_status();
}

}  // namespace kelvara::secrets
