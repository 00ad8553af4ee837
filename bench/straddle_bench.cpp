// The rewriting of one 16 MiB line of `a` ending in `c`, with `search` a,
// `before` a, `after` b, and a `find` of a^(k-1) c for k = 2, 4,000 and
// 100,000: every occurrence in front of the `find` is met by a partial match
// that a walk into the rest would follow for up to k bytes. The time must not
// grow with k: the report ends with each time as a multiple of the k = 2 one,
// against the target of 4. Each result is checked byte for byte.
#include "run/run.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::size_t line_length = std::size_t{16} << 20;
constexpr double target_ratio = 4.0;

const std::string& long_line() {
    static const std::string line = std::string(line_length - 1, 'a') + "c";
    return line;
}

// Every `a` up to the start of the `find` gets `before`, the k - 2 behind it
// get `after`.
std::string expected_result(std::size_t find_length) {
    std::string result(line_length - find_length + 1, 'a');
    result.append(find_length - 2, 'b');
    result += 'c';
    return result;
}

void rewrite_long_line(benchmark::State& state) {
    const auto find_length = static_cast<std::size_t>(state.range(0));
    const std::string find = std::string(find_length - 1, 'a') + "c";
    const auto job =
        std::get<std::unique_ptr<tirvokal::rewrite::Job>>(tirvokal::rewrite::Job::make("a", find, "a", "b"));
    tirvokal::rewrite::Worker worker =
        std::get<tirvokal::rewrite::Worker>(tirvokal::rewrite::Worker::make(*job));
    tirvokal::output::Sink output = tirvokal::output::memory_sink();
    tirvokal::rewrite::Counters counters;
    for (auto _ : state) {
        output.clear();
        counters = {};
        tirvokal::rewrite::rewrite_line(long_line(), worker, counters, output);
        benchmark::DoNotOptimize(output.next);
    }
    const auto afters = static_cast<std::int64_t>(find_length) - 2;
    if (output.contents() != expected_result(find_length) || counters.after_count != afters ||
        counters.before_count != static_cast<std::int64_t>(line_length) - 1 - afters) {
        state.SkipWithError("the rewritten line is wrong");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line_length));
}

BENCHMARK(rewrite_long_line)->Arg(2)->Arg(4'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The console report, then each time against the first benchmark's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                names_.push_back(run.benchmark_name());
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (names_.empty()) {
            return;
        }
        const double base = times_[names_.front()];
        for (const std::string& name : names_) {
            const double ratio = times_[name] / base;
            std::printf("%-36s %6.2fx %s\n", name.c_str(), ratio, ratio <= target_ratio ? "PASS" : "FAIL");
        }
    }

private:
    std::vector<std::string> names_;
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
