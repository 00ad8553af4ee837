// Standard output on a POSIX system is a byte stream whatever it is: a file,
// a pipe, or a terminal that interprets the bytes itself. Its bytes go out
// through the same full-write loop as the output file's.
#include "cli/console_device.h"
#include "system/system.h"

#include <unistd.h>

namespace tirvokal::cli {

bool write_console(std::string_view bytes) {
    return system::write_all(STDOUT_FILENO, bytes.data(), bytes.size()) == 0;
}

} // namespace tirvokal::cli
