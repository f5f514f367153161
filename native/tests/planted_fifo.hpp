// A FIFO planted where the program expects one of its files. Should a reader
// still be stuck opening it when the test ends (the fault a test looks for),
// the guard opens the other end once, so the reader goes on and the test
// fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace kelvara::testing {

class PlantedFifo {
public:
    explicit PlantedFifo(std::filesystem::path path) : path_(std::move(path)) {
        ok_ = ::mkfifo(path_.c_str(), 0600) == 0;
    }
    ~PlantedFifo() {
        // ENXIO: no reader waits. Once the name holds a regular file again,
        // nobody can be waiting on it.
        for (int i = 0; i < 8; ++i) {
            struct stat st {};
            if (::lstat(path_.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) break;
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) break;
            ::close(fd);
            ::usleep(20'000);
        }
    }
    PlantedFifo(const PlantedFifo&) = delete;
    PlantedFifo& operator=(const PlantedFifo&) = delete;
    bool ok() const { return ok_; }

private:
    std::filesystem::path path_;
    bool ok_ = false;
};

}  // namespace kelvara::testing
