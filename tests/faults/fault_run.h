// One run of the program under the fault library, as the fault tests make
// it: in a working directory of its own, with the library preloaded (behind
// an emulator, handed to the program alone), standard output and error to
// files, and the library's report read back.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace faults {

struct Run {
    std::string program;
    std::string library;
    std::filesystem::path work;    // the working directory
    std::filesystem::path scratch; // the report, standard output and error go here
    std::vector<std::string> arguments;
    // NAME=VALUE, each in place of any the tests' environment has: the
    // library's settings among them (TIRVOKAL_FAULT_...). The tests' own
    // TIRVOKAL_FAULT_ settings and preloads are never passed on.
    std::vector<std::string> environment;
    bool as_nobody = false; // run as the unprivileged user 65534
    // The largest file the program may write (RLIMIT_FSIZE), 0 for none:
    // writes past it fail with EFBIG.
    unsigned long long file_size_limit = 0;
};

struct Outcome {
    int status = -1; // the exit status, or 1000 + the signal that ended it
    std::string out;
    std::string err;
    std::map<std::string, unsigned long long> calls;
    std::string faulted_call; // empty when no call was faulted
    std::string faulted_path;
    std::string second_call; // the second fault's, when it struck
    std::string second_path;
    std::vector<std::string> created; // "MODE unnamed|named PATH" per file created
};

Outcome run(const Run& run);

// Lines of x and =, CR LF and LF line ends mixed, the last line without LF.
std::string text_input(int lines, int width);

} // namespace faults
