// Program entry: the process is made fit to run, then the driver runs once.
#include "main/main.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    tirvokal::driver::prepare_process();
    std::vector<std::string> words;
    std::vector<std::string_view> arguments;
    try {
        words = tirvokal::driver::program_arguments(argc, argv);
        arguments.assign(words.begin(), words.end());
    } catch (const std::bad_alloc&) {
        return tirvokal::driver::stop_without_memory();
    }
    return tirvokal::driver::run_program(arguments, tirvokal::driver::shape_for_this_run());
}
