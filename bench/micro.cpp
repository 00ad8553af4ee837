// Micro-benchmarks of the inner loops, without the file system: the search
// over a block of text and the rewriting of runs of lines into a memory
// output, on texts shaped like the corpora of bench/run.sh (C-like lines, key
// = value lines, one long line of one byte). For the comparison with other
// tools and the targets, bench/run.sh is the measure; these show where the
// time of one loop goes while it is being changed.
#include "output/output.h"
#include "run/run.h"
#include "text/text.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace {

constexpr std::size_t text_size = std::size_t{8} << 20;

// A fixed pseudo-random sequence, so every run sees the same text.
struct Sequence {
    std::uint32_t state = 12345;
    std::uint32_t next() {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7fff;
    }
};

constexpr std::array<std::string_view, 24> words = {
    "int",    "char",     "const",  "size_t", "return", "if",    "struct", "static",
    "void",   "unsigned", "long",   "buffer", "length", "count", "flags",  "typedef",
    "define", "union",    "extern", "inline", "offset", "value", "node",   "next"};

// Lines like those of the header corpus: indentation, words, punctuation, and
// "struct" now and then before or after a "(".
std::string header_like_text() {
    std::string text;
    text.reserve(text_size + 256);
    Sequence sequence;
    while (text.size() < text_size) {
        const std::uint32_t shape = sequence.next();
        text.append(shape % 3 * 4, ' ');
        const std::uint32_t count = 2 + shape % 7;
        for (std::uint32_t i = 0; i < count; ++i) {
            text += words[sequence.next() % words.size()];
            text += i == count / 2 ? "(" : (i + 1 == count ? ");" : " ");
        }
        text += '\n';
    }
    return text;
}

// key = value lines: several blanks and one "=" in nearly every line.
std::string dense_text() {
    std::string text;
    text.reserve(text_size + 256);
    Sequence sequence;
    while (text.size() < text_size) {
        const std::uint32_t shape = sequence.next();
        const std::uint32_t left = 1 + shape % 3;
        const std::uint32_t right = 1 + (shape >> 2) % 5;
        for (std::uint32_t i = 0; i < left + right; ++i) {
            if (i > 0) {
                text += ' ';
            }
            if (i == left && shape % 16 != 0) {
                text += "= ";
            }
            text += words[sequence.next() % words.size()];
        }
        text += '\n';
    }
    return text;
}

// Where the rewritten bytes go: a memory output that starts anew every pass,
// or the null device through the program's own bounded output buffer (the
// path of a run, less the file system).
enum class Sink { memory, device };

void rewrite_block(benchmark::State& state, Sink sink, const std::string& block, std::string_view search,
                   std::string_view find, std::string_view before, std::string_view after) {
    const auto job = std::get<std::unique_ptr<tirvokal::rewrite::Job>>(
        tirvokal::rewrite::Job::make(search, find, before, after));
    tirvokal::rewrite::Worker worker =
        std::get<tirvokal::rewrite::Worker>(tirvokal::rewrite::Worker::make(*job));
    tirvokal::output::Output device;
    tirvokal::output::Sink memory = tirvokal::output::memory_sink();
    if (sink == Sink::device) {
        auto created = tirvokal::output::Output::create("/dev/null");
        if (std::holds_alternative<tirvokal::system::Failure>(created)) {
            state.SkipWithError("/dev/null cannot be opened");
            return;
        }
        device = std::move(std::get<tirvokal::output::Output>(created));
    }
    tirvokal::output::Sink& output = sink == Sink::device ? device.sink() : memory;
    tirvokal::rewrite::Counters counters;
    for (auto _ : state) {
        if (sink == Sink::memory) {
            output.clear(); // the memory sink only grows; every pass starts it anew
        }
        tirvokal::rewrite::rewrite_lines(tirvokal::input::Lines{block, false}, worker, counters, output);
        benchmark::DoNotOptimize(output.next);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(block.size()));
    state.counters["found/pass"] =
        static_cast<double>(counters.found_count) / static_cast<double>(state.iterations());
}

void find_in_header_text(benchmark::State& state) {
    static const std::string block = header_like_text();
    tirvokal::text::Finder finder = tirvokal::text::make_finder("struct");
    std::int64_t found = 0;
    for (auto _ : state) {
        for (std::size_t at = tirvokal::text::find_in(finder, block, 0); at != std::string_view::npos;
             at = tirvokal::text::find_in(finder, block, at + 1)) {
            ++found;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(block.size()));
}
BENCHMARK(find_in_header_text)->Unit(benchmark::kMillisecond);

void rewrite_header_text(benchmark::State& state, Sink sink) {
    static const std::string block = header_like_text();
    rewrite_block(state, sink, block, "struct", "(", "STRUCT", "struct");
}
BENCHMARK_CAPTURE(rewrite_header_text, memory, Sink::memory)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rewrite_header_text, device, Sink::device)->Unit(benchmark::kMillisecond);

void rewrite_header_text_crlf(benchmark::State& state) {
    static const std::string block = [] {
        std::string lf = header_like_text();
        std::string crlf;
        crlf.reserve(lf.size() + lf.size() / 16);
        for (const char byte : lf) {
            if (byte == '\n') {
                crlf += '\r';
            }
            crlf += byte;
        }
        return crlf;
    }();
    rewrite_block(state, Sink::memory, block, "struct", "(", "STRUCT", "struct");
}
BENCHMARK(rewrite_header_text_crlf)->Unit(benchmark::kMillisecond);

// The same lines with a `find` of several bytes, which the automaton over
// the written text decides.
void rewrite_header_text_word_find(benchmark::State& state) {
    static const std::string block = header_like_text();
    rewrite_block(state, Sink::memory, block, "struct", "count", "STRUCT", "struct");
}
BENCHMARK(rewrite_header_text_word_find)->Unit(benchmark::kMillisecond);

void rewrite_dense_text(benchmark::State& state, Sink sink) {
    static const std::string block = dense_text();
    rewrite_block(state, sink, block, " ", "=", "_", "_");
}
BENCHMARK_CAPTURE(rewrite_dense_text, memory, Sink::memory)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rewrite_dense_text, device, Sink::device)->Unit(benchmark::kMillisecond);

// The same lines with a job the fused loop leaves, as `before` holds `find`:
// the short line of one-byte texts, one line at a time.
void rewrite_dense_text_find_in_before(benchmark::State& state) {
    static const std::string block = dense_text();
    rewrite_block(state, Sink::memory, block, " ", "=", "=", "_");
}
BENCHMARK(rewrite_dense_text_find_in_before)->Unit(benchmark::kMillisecond);

// One line of x with every byte replaced; the argument is the line length.
// Through the device the line is longer than the output buffer.
void rewrite_one_byte_line(benchmark::State& state, Sink sink) {
    const std::string block = std::string(static_cast<std::size_t>(state.range(0)), 'x') + "\n";
    rewrite_block(state, sink, block, "x", "=", "STRUCT", "R");
}
BENCHMARK_CAPTURE(rewrite_one_byte_line, memory, Sink::memory)
    ->Arg(1 << 20)
    ->Arg(8 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rewrite_one_byte_line, device, Sink::device)
    ->Arg(1 << 20)
    ->Arg(8 << 20)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// The first ARG bytes (whole lines) of the file named by TIRVOKAL_MICRO_FILE,
// say the LF corpus, as the reader would hand them out: the copy loop on real
// text, from a block that stays in the cache.
void rewrite_file_block(benchmark::State& state) {
    const char* const name = std::getenv("TIRVOKAL_MICRO_FILE");
    if (name == nullptr) {
        state.SkipWithError("TIRVOKAL_MICRO_FILE names no file");
        return;
    }
    std::ifstream file(name, std::ios::binary);
    std::string block(static_cast<std::size_t>(state.range(0)), '\0');
    file.read(block.data(), static_cast<std::streamsize>(block.size()));
    block.resize(static_cast<std::size_t>(file.gcount()));
    block.resize(block.rfind('\n') + 1);
    rewrite_block(state, Sink::memory, block, "struct", "(", "STRUCT", "struct");
}
BENCHMARK(rewrite_file_block)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(8 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMicrosecond);
