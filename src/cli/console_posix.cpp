// Standard output on a POSIX system is a byte stream whatever it is: a file,
// a pipe, or a terminal that interprets the bytes itself.
#include "cli/console_device.h"

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace cli {

bool write_console(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace cli
