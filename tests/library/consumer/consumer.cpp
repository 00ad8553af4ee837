// A program of someone else's against the installed library: a file
// rewritten whole and in two ranges, the parts joined, and bytes rewritten,
// all the same bytes. consumer INPUT WORKDIR; prints the counters.
#include <tirvokal/tirvokal.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <variant>

namespace {

std::string read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Prints the library's errno and returns true when the result holds a Failure. Callers leave main
// on true, so each later std::get finds the value it asks for instead of throwing.
template <class T> bool failed(const tirvokal::Result<T>& result, const char* what) {
    if (const auto* failure = std::get_if<tirvokal::Failure>(&result)) {
        std::fprintf(stderr, "consumer: %s failed: errno %d\n", what, failure->error);
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer INPUT WORKDIR\n");
        return 2;
    }
    const std::string input = argv[1];
    const std::string dir = argv[2];
    const auto made = tirvokal::make_job("x", "=", "L", "R");
    if (failed(made, "make_job")) {
        return 1;
    }
    const tirvokal::Job& job = std::get<tirvokal::Job>(made);
    const auto whole = tirvokal::rewrite_file(job, input, dir + "/whole");
    if (failed(whole, "rewrite_file")) {
        return 1;
    }
    const std::string data = read(input);
    const auto size = static_cast<std::int64_t>(data.size());
    tirvokal::Counters summed;
    std::string joined;
    // The cut falls at a byte, wherever the lines end: an input of 7 bytes gives the edges 0, 3,
    // 7, and so a first range from 0 to 3 and a second from 3 to 7. An empty input makes both
    // ranges empty.
    const std::int64_t edges[] = {0, size / 2, size};
    for (int i = 0; i < 2; ++i) {
        // Both ranges go to the same file, so each part has to be read into `joined` before the
        // next round writes over it. The third number is the size of the whole input, the same for
        // both ranges.
        const auto part = tirvokal::rewrite_range(job, input, {edges[i], edges[i + 1], size}, dir + "/part");
        if (failed(part, "rewrite_range")) {
            return 1;
        }
        summed += std::get<tirvokal::RangeResult>(part).counters;
        joined += read(dir + "/part");
    }
    const auto bytes = tirvokal::rewrite_bytes(job, data);
    if (failed(bytes, "rewrite_bytes")) {
        return 1;
    }
    const std::string result = read(dir + "/whole");
    const auto& counters = std::get<tirvokal::Counters>(whole);
    // The bytes and the counters are checked separately, since a line counted twice or not at all
    // by the ranges could still leave the joined text right.
    if (joined != result || std::get<tirvokal::Rewritten>(bytes).bytes != result || !(summed == counters)) {
        std::fprintf(stderr, "consumer: the whole file, its ranges and its bytes differ\n");
        return 1;
    }
    const auto summary = tirvokal::summary(counters);
    if (failed(summary, "summary")) {
        return 1;
    }
    std::fwrite(std::get<std::string>(summary).data(), 1, std::get<std::string>(summary).size(), stdout);
    return 0;
}
