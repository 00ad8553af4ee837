// Runs of whole lines, as the reader hands them out: the lines in front of
// the next raw occurrence of `search` are copied with only their line ends
// rewritten (by the vector kernels where the processor has them, else one
// memchr per line), and each line that holds an occurrence goes through the
// rewriting of one line.
#include "run/kernels.h"
#include "run/lanes_sse2.h"
#include "run/line_end.h"
#include "run/run.h"

namespace run {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The line at `line_start` holds its first raw occurrence of `search` at
// `occurrence`: it goes through rewrite_line. `line_end` is its LF, or npos
// when that is still to be found. Returns the offset behind the LF.
std::size_t rewrite_one_line(std::string_view raw, std::size_t line_start, std::size_t occurrence,
                             std::size_t line_end, Job& job, Counters& counters, Output& output) {
    const char* const bytes = raw.data();
    if (line_end == npos) {
        const auto* lf =
            static_cast<const char*>(std::memchr(bytes + occurrence, '\n', raw.size() - occurrence));
        line_end = static_cast<std::size_t>(lf - bytes);
    }
    const std::size_t length = line_end - line_start - crs_going_with_lf(bytes, line_start, line_end);
    // An occurrence that takes in a CR of the line end is none: the line
    // holds no other, as any later one would reach even further.
    const std::size_t at =
        occurrence + job.search.size() <= line_start + length ? occurrence - line_start : npos;
    rewrite_line_from(raw.substr(line_start, length), at, job, counters, output);
    append_line_end(output);
    return line_end + 1;
}

// Lines from `cursor` on, one memchr per line: the portable way, and the one
// for the end of a run, where 16-byte loads would reach past it.
void rewrite_lines_plain(std::string_view raw, std::size_t cursor, Job& job, Counters& counters,
                         Output& output) {
    const char* const bytes = raw.data();
    while (cursor < raw.size()) {
        // Lines in front of the next raw occurrence of `search` hold none:
        // they are copied, and only their line end is rewritten.
        const std::size_t candidate =
            job.search_can_match ? text::find_in(job.search_finder, raw, cursor) : npos;
        std::size_t unchanged_from = cursor; // a run already ending in CR LF as it should
        for (;;) {
            const auto* lf = static_cast<const char*>(std::memchr(bytes + cursor, '\n', raw.size() - cursor));
            const auto line_end = static_cast<std::size_t>(lf - bytes);
            if (line_end >= candidate) {
                append(output, raw.substr(unchanged_from, cursor - unchanged_from));
                cursor = rewrite_one_line(raw, cursor, candidate, line_end, job, counters, output);
                unchanged_from = cursor;
                break;
            }
            ++counters.lines_total;
            const std::size_t crs = crs_going_with_lf(bytes, cursor, line_end);
            if (crs != 1) {
                // The line end is not CR LF as it stands: write the line anew.
                append(output, raw.substr(unchanged_from, cursor - unchanged_from));
                append(output, raw.substr(cursor, line_end - cursor - crs));
                append_line_end(output);
                unchanged_from = line_end + 1;
            }
            cursor = line_end + 1;
            if (cursor == raw.size()) {
                break;
            }
        }
        append(output, raw.substr(unchanged_from, cursor - unchanged_from));
    }
}

struct PassCaller {
    Job& job;
    Counters& counters;
    Output& output;
};

// The vector copy from the start of the run; returns where the plain loop
// goes on.
std::size_t copy_lines_vector(std::string_view raw, Job& job, Counters& counters, Output& output) {
#if defined(__SSE2__)
    PassCaller caller{job, counters, output};
    const bool searching = job.search_can_match;
    kernels::Pass pass{};
    pass.in = raw.data();
    pass.n = raw.size();
    pass.searching = searching;
    pass.first = searching ? job.search.front() : '\0';
    pass.last = searching ? job.search.back() : '\0';
    pass.search_rest = job.search.data() + (searching ? 1 : 0);
    pass.m = searching ? job.search.size() : 1;
    pass.middle = pass.m >= 2 ? pass.m - 2 : 0;
    pass.out = output.buffer.get();
    pass.used = output.used;
    pass.capacity = output.capacity;
    pass.caller = &caller;
#if defined(TIRVOKAL_HAVE_AVX2)
    const std::size_t cursor = has_avx2() ? kernels::copy_lines_avx2(pass) : kernels::copy_lines<Sse2>(pass);
#else
    const std::size_t cursor = kernels::copy_lines<Sse2>(pass);
#endif
    output.used = pass.used;
    counters.lines_total += pass.lines;
    return cursor;
#else
    (void)raw, (void)job, (void)counters, (void)output;
    return 0;
#endif
}

} // namespace

bool kernels::make_room(Pass& pass, std::size_t& out_line_start) {
    Output& output = static_cast<PassCaller*>(pass.caller)->output;
    output.used = pass.used;
    const bool roomy = run::make_room(output, out_line_start, kernels::stretch_room);
    pass.out = output.buffer.get();
    pass.used = output.used;
    pass.capacity = output.capacity;
    return roomy;
}

std::size_t kernels::rewrite_line_at(Pass& pass, std::size_t line_start, std::size_t occurrence,
                                     std::size_t line_end) {
    auto& caller = *static_cast<PassCaller*>(pass.caller);
    caller.output.used = pass.used;
    caller.counters.lines_total += pass.lines;
    pass.lines = 0;
    const std::size_t next = rewrite_one_line({pass.in, pass.n}, line_start, occurrence, line_end, caller.job,
                                              caller.counters, caller.output);
    pass.out = caller.output.buffer.get();
    pass.used = caller.output.used;
    pass.capacity = caller.output.capacity;
    return next;
}

void rewrite_lines(Lines lines, Job& job, Counters& counters, Output& output) {
    if (lines.unterminated) {
        rewrite_line(take_line(lines), job, counters, output);
        append_line_end(output);
        return;
    }
    const std::size_t cursor = copy_lines_vector(lines.raw, job, counters, output);
    rewrite_lines_plain(lines.raw, cursor, job, counters, output);
}

int rewrite_file(LineReader& reader, Job& job, Counters& counters, Output& output, std::size_t piece_size) {
    while (output.error == 0) {
        const ReadResult got = next_lines(reader);
        switch (got.status) {
        case ReadStatus::lines:
            rewrite_lines(got.lines, job, counters, output);
            break;
        case ReadStatus::long_line:
            if (const int error = rewrite_long_line(reader, got.long_line, job, counters, output, piece_size);
                error != 0) {
                return error;
            }
            break;
        case ReadStatus::end:
            return 0;
        case ReadStatus::failed:
            return got.error;
        }
    }
    return 0;
}

} // namespace run
