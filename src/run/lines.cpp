// Runs of whole lines, as the reader hands them out: the lines in front of
// the next raw occurrence of `search` are copied with only their line ends
// rewritten (by the vector kernels where the processor has them, else one
// memchr per line), and each line that holds an occurrence goes through the
// rewriting of one line.
#include "run/kernels.h"
#include "run/kernels_fused.h"
#include "run/lanes_sse2.h"
#include "run/run.h"

#include <algorithm>
#include <optional>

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
    std::size_t length = line_end - line_start;
    for (int dropped = 0; dropped < 2 && length > 0 && bytes[line_start + length - 1] == '\r'; ++dropped) {
        --length;
    }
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
            std::size_t length = line_end - cursor;
            const bool one_cr =
                length >= 1 && bytes[line_end - 1] == '\r' && !(length >= 2 && bytes[line_end - 2] == '\r');
            if (!one_cr) {
                // The line end is not CR LF as it stands: write the line anew.
                append(output, raw.substr(unchanged_from, cursor - unchanged_from));
                for (int dropped = 0; dropped < 2 && length > 0 && bytes[cursor + length - 1] == '\r';
                     ++dropped) {
                    --length;
                }
                append(output, raw.substr(cursor, length));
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

// The bytes of a job whose four texts are one byte each and that the fused
// loop can take, or nothing.
std::optional<kernels::FusedBytes> fused_bytes(const Job& job) {
    if (job.search.size() != 1 || job.find.size() != 1 || job.before.size() != 1 || job.after.size() != 1) {
        return std::nullopt;
    }
    const kernels::FusedBytes bytes{job.search[0], job.find[0], job.before[0], job.after[0]};
    return kernels::fused_applies(bytes) ? std::optional(bytes) : std::nullopt;
}

kernels::FusedDone rewrite_fused_vector(const char* in, std::size_t n, kernels::FusedBytes bytes, char* out,
                                        kernels::FusedCounts& counts) {
#if defined(TIRVOKAL_HAVE_AVX2)
    if (has_avx2()) {
        return kernels::rewrite_fused_avx2(in, n, bytes, out, counts);
    }
#endif
#if defined(__SSE2__)
    return kernels::rewrite_fused<Sse2>(in, n, bytes, out, counts);
#else
    (void)in, (void)n, (void)bytes, (void)out, (void)counts;
    return {0, 0};
#endif
}

// A run of whole lines through the fused loop, in pieces of whole lines that
// fit the output's room; a line longer than a piece goes the general way.
void rewrite_lines_fused(std::string_view raw, kernels::FusedBytes bytes, Job& job, Counters& counters,
                         Output& output) {
    const char* const in = raw.data();
    std::size_t cursor = 0;
    while (cursor < raw.size()) {
        std::size_t piece = std::min(raw.size() - cursor, kernels::stretch);
        if (cursor + piece < raw.size()) {
            std::size_t end = cursor + piece;
            while (end > cursor && in[end - 1] != '\n') {
                --end;
            }
            if (end == cursor) {
                const auto* lf = static_cast<const char*>(
                    std::memchr(in + cursor + piece, '\n', raw.size() - cursor - piece));
                const auto line_end = static_cast<std::size_t>(lf - in) + 1;
                rewrite_lines_plain(raw.substr(0, line_end), cursor, job, counters, output);
                cursor = line_end;
                continue;
            }
            piece = end - cursor;
        }
        char* const out = reserve(output, kernels::fused_room(piece));
        if (out == nullptr) {
            rewrite_lines_plain(raw.substr(0, cursor + piece), cursor, job, counters, output);
            cursor += piece;
            continue;
        }
        kernels::FusedCounts counts;
        const kernels::FusedDone head = rewrite_fused_vector(in + cursor, piece, bytes, out, counts);
        const kernels::FusedDone tail = kernels::rewrite_fused_plain(
            in + cursor + head.consumed, piece - head.consumed, bytes, out + head.written, counts);
        output.used += head.written + tail.written;
        counters.lines_total += counts.lines;
        counters.lines_found += counts.lines_found;
        counters.found_count += counts.before + counts.after;
        counters.before_count += counts.before;
        counters.after_count += counts.after;
        counters.lines_limit += counts.after;
        cursor += piece;
    }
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
    if (const auto bytes = fused_bytes(job)) {
        rewrite_lines_fused(lines.raw, *bytes, job, counters, output);
        return;
    }
    const std::size_t cursor = copy_lines_vector(lines.raw, job, counters, output);
    rewrite_lines_plain(lines.raw, cursor, job, counters, output);
}

} // namespace run
