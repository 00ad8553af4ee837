// Program entry: the process is made fit to run, then the driver runs once.
#include "main/main.h"

#include <new>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    driver::prepare_process();
    std::vector<std::string_view> arguments;
    try {
        arguments.reserve(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
    } catch (const std::bad_alloc&) {
        return driver::stop_without_memory();
    }
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return driver::run_program(arguments);
}
