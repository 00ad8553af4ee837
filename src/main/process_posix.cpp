// The process on a POSIX system: standard descriptors and signal dispositions
// made fit for the run.
#include "cli/cli.h"
#include "main/main.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tirvokal::driver {

std::vector<std::string> program_arguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // open returns the lowest free descriptor, which is this one.
            const int null_fd = ::open("/dev/null", O_RDWR);
            if (null_fd >= 0 && null_fd != fd) {
                ::close(null_fd);
            }
            // What goes to /dev/null now was never written for anyone: --help
            // and --version, whose text is their whole product, fail.
            if (fd == STDOUT_FILENO) {
                cli::mark_console_lost();
            }
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

} // namespace tirvokal::driver
