// The driver: one run of the program from its arguments to its exit status.
#pragma once

#include <span>
#include <string_view>

namespace driver {

// Runs the program on its arguments (without the program's own name) in the
// current working directory and returns the exit status: 0 for a completed
// run, --help and --version; 1 for the usage and every failure.
int run_program(std::span<const std::string_view> arguments);

// The stop of a process that cannot even hold its list of arguments: the
// banner and the line that the parameters can't be read for lack of memory.
// Returns the exit status, 1.
int stop_without_memory();

// Makes the process fit to run: standard descriptors that are closed are
// opened on /dev/null (so no file the program opens takes their place; a
// closed standard output counts as a console that failed), a
// reader of standard output that goes away does not end the process, and a
// file-size limit gives a failed write instead of a killed process.
void prepare_process();

} // namespace driver
