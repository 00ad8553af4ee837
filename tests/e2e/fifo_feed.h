// A writer for a FIFO in a test: it comes after a delay, writes its bytes in
// pieces with pauses between them, as a slow producer would, and goes.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace e2e {

struct Feeding {
    std::chrono::milliseconds delay{0}; // before the writer opens the FIFO
    std::size_t piece = 0;              // bytes a write; 0: all at once
    std::chrono::milliseconds pause{0}; // between two pieces
};

// The open waits for the FIFO to be made and for the program to be reading
// (it retries while the FIFO is missing or has no reader) for at most a few
// seconds; a writer that never got in
// writes nothing, which the test then sees. A writer whose reader goes stops.
inline std::thread feed_fifo(std::filesystem::path path, std::string bytes, Feeding feeding) {
    return std::thread([path = std::move(path), bytes = std::move(bytes), feeding] {
        // A reader that goes (a program ended by a signal) ends the feeding
        // with EPIPE, not the tests with SIGPIPE.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        std::this_thread::sleep_for(feeding.delay);
        int fd = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
               (errno == ENXIO || errno == ENOENT) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0) {
            return;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        const std::size_t piece = feeding.piece == 0 ? bytes.size() : feeding.piece;
        for (std::size_t done = 0; done < bytes.size();) {
            if (done > 0) {
                std::this_thread::sleep_for(feeding.pause);
            }
            const std::size_t end = std::min(bytes.size(), done + piece);
            while (done < end) {
                const ssize_t written = ::write(fd, bytes.data() + done, end - done);
                if (written < 0 && errno == EINTR) {
                    continue;
                }
                if (written <= 0) {
                    ::close(fd);
                    return;
                }
                done += static_cast<std::size_t>(written);
            }
        }
        ::close(fd);
    });
}

} // namespace e2e
