// The driver: one run of the program from its arguments to its exit status.
#pragma once

#include "run/run.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tirvokal::driver {

// Runs the program on its arguments (without the program's own name) in the
// current working directory, its run in `shape`, and returns the exit
// status: 0 for a completed run, --help and --version; 1 for the usage and
// every failure.
int run_program(std::span<const std::string_view> arguments, const run::PipelineShape& shape);

// A plain decimal number from the environment variable `name`; `otherwise`
// where it is unset, empty, holds anything but digits, or grows past about
// ten times `limit`.
std::size_t environment_number(const char* name, std::size_t otherwise, std::size_t limit);

// The user's cap on the threads that rewrite at once: TIRVOKAL_THREADS, a
// whole number from 1 (the run without threads); 0 where it is unset or
// anything else.
std::size_t thread_setting();

// The run's shape for this process. The program as it ships takes the
// machine's, under the user's cap (shape.cpp); the tests' build of the
// program defines its own, which the tests steer (tests/support).
run::PipelineShape shape_for_this_run();

// The stop of a process that cannot even hold its list of arguments: the
// banner and the line that the parameters can't be read for lack of memory.
// Returns the exit status, 1.
int stop_without_memory();

// The program's arguments, without its own name. On POSIX the shell has made
// them and they are argv as it is. On Windows no shell expands wildcards: the
// program splits its own wide command line, as UTF-8 (system::utf8_of), as
// the C runtime does and replaces an
// argument that holds * or ?, and no quoted part, by the names that match it
// in its directory, sorted (one that matches nothing stays as written); a
// quoted argument always stays as written. Throws std::bad_alloc.
std::vector<std::string> program_arguments(int argc, char** argv);

// Makes the process fit to run: standard descriptors that are closed are
// opened on /dev/null (so no file the program opens takes their place; a
// closed standard output counts as a console that failed), a
// reader of standard output that goes away does not end the process, and a
// file-size limit gives a failed write instead of a killed process.
void prepare_process();

} // namespace tirvokal::driver
