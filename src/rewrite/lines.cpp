// Runs of whole lines, as the reader hands them out: the lines in front of
// the next raw occurrence of `search` are copied with only their line ends
// rewritten (by the vector kernels where the processor has them, else one
// memchr per line), and each line that holds an occurrence goes through the
// rewriting of one line.
#include "input/line_end.h"
#include "rewrite/kernels.h"
#include "rewrite/kernels_fused.h"
#include "rewrite/lanes_sse2.h"
#include "rewrite/rewrite.h"
#include "rewrite/vector_level.h"

#include <algorithm>
#include <optional>

namespace tirvokal::rewrite {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The line at `line_start` holds its first raw occurrence of `search` at
// `occurrence`: it goes through rewrite_line. `line_end` is its LF, or npos
// when that is still to be found. Returns the offset behind the LF.
std::size_t rewrite_one_line(std::string_view raw, std::size_t line_start, std::size_t occurrence,
                             std::size_t line_end, Worker& worker, Counters& counters, output::Sink& sink) {
    const Job& job = worker.job;
    const char* const bytes = raw.data();
    if (line_end == npos) {
        const auto* lf =
            static_cast<const char*>(std::memchr(bytes + occurrence, '\n', raw.size() - occurrence));
        line_end = static_cast<std::size_t>(lf - bytes);
    }
    const std::size_t length = line_end - line_start - input::crs_going_with_lf(bytes, line_start, line_end);
    // An occurrence that takes in a CR of the line end is none: the line
    // holds no other, as any later one would reach even further.
    const std::size_t at =
        occurrence + job.search().size() <= line_start + length ? occurrence - line_start : npos;
    rewrite_line_from(raw.substr(line_start, length), at, worker, counters, sink);
    sink.append_line_end();
    return line_end + 1;
}

// Lines from `cursor` on, one memchr per line: the portable way, and the one
// for the end of a run, where 16-byte loads would reach past it.
void rewrite_lines_plain(std::string_view raw, std::size_t cursor, Worker& worker, Counters& counters,
                         output::Sink& sink) {
    const Job& job = worker.job;
    const char* const bytes = raw.data();
    while (cursor < raw.size()) {
        // Lines in front of the next raw occurrence of `search` hold none:
        // they are copied, and only their line end is rewritten.
        const std::size_t candidate =
            job.search_can_match() ? text::find_in(worker.scratch.search_finder, raw, cursor) : npos;
        std::size_t unchanged_from = cursor; // a run already ending in CR LF as it should
        for (;;) {
            const auto* lf = static_cast<const char*>(std::memchr(bytes + cursor, '\n', raw.size() - cursor));
            const auto line_end = static_cast<std::size_t>(lf - bytes);
            if (line_end >= candidate) {
                sink.append(raw.substr(unchanged_from, cursor - unchanged_from));
                cursor = rewrite_one_line(raw, cursor, candidate, line_end, worker, counters, sink);
                unchanged_from = cursor;
                break;
            }
            ++counters.lines_total;
            const std::size_t crs = input::crs_going_with_lf(bytes, cursor, line_end);
            if (crs != 1) {
                // The line end is not CR LF as it stands: write the line anew.
                sink.append(raw.substr(unchanged_from, cursor - unchanged_from));
                sink.append(raw.substr(cursor, line_end - cursor - crs));
                sink.append_line_end();
                unchanged_from = line_end + 1;
            }
            cursor = line_end + 1;
            if (cursor == raw.size()) {
                break;
            }
        }
        sink.append(raw.substr(unchanged_from, cursor - unchanged_from));
    }
}

#if defined(__SSE2__)
// The copy loop of the widest kernels up to `level`.
kernels::Stopped copy_lines_at(VectorLevel level, const kernels::Scan& scan, output::Sink& sink) {
#if defined(TIRVOKAL_HAVE_AVX512)
    if (level == VectorLevel::avx512) {
        return kernels::copy_lines_avx512(scan, sink);
    }
#endif
#if defined(TIRVOKAL_HAVE_AVX2)
    if (level >= VectorLevel::avx2) {
        return kernels::copy_lines_avx2(scan, sink);
    }
#endif
    (void)level;
    return kernels::copy_lines<Sse2>(scan, sink);
}
#endif

// The vector copy from the start of the run, each line with an occurrence
// rewritten where the copy stops at it; returns where the plain loop goes on.
std::size_t copy_lines_vector(std::string_view raw, Worker& worker, Counters& counters, output::Sink& sink) {
    const Job& job = worker.job;
#if defined(__SSE2__)
    const VectorLevel level = vector_level();
    if (level == VectorLevel::plain) {
        return 0;
    }
    const bool searching = job.search_can_match();
    kernels::Scan scan{};
    scan.searching = searching;
    scan.first = searching ? job.search().front() : '\0';
    scan.last = searching ? job.search().back() : '\0';
    scan.search_rest = job.search().data() + (searching ? 1 : 0);
    scan.m = searching ? job.search().size() : 1;
    scan.middle = scan.m >= 2 ? scan.m - 2 : 0;
    std::size_t cursor = 0;
    for (;;) {
        scan.in = raw.data() + cursor;
        scan.n = raw.size() - cursor;
        const kernels::Stopped stopped = copy_lines_at(level, scan, sink);
        counters.lines_total += stopped.lines;
        const std::size_t line_start = cursor + stopped.line_start;
        if (stopped.occurrence == kernels::no_offset) {
            return line_start;
        }
        const std::size_t line_end =
            stopped.line_end == kernels::no_offset ? npos : cursor + stopped.line_end;
        cursor =
            rewrite_one_line(raw, line_start, cursor + stopped.occurrence, line_end, worker, counters, sink);
    }
#else
    (void)raw, (void)job, (void)counters, (void)sink;
    return 0;
#endif
}

// The bytes of a job whose four texts are one byte each and that the fused
// loop can take, or nothing.
std::optional<kernels::FusedBytes> fused_bytes(const Job& job) {
    if (job.search().size() != 1 || job.find().size() != 1 || job.before().size() != 1 ||
        job.after().size() != 1) {
        return std::nullopt;
    }
    const kernels::FusedBytes bytes{job.search()[0], job.find()[0], job.before()[0], job.after()[0]};
    return kernels::fused_applies(bytes) ? std::optional(bytes) : std::nullopt;
}

kernels::FusedDone rewrite_fused_vector(const char* in, std::size_t n, kernels::FusedBytes bytes, char* out,
                                        kernels::FusedCounts& counts) {
    const VectorLevel level = vector_level();
    if (level == VectorLevel::plain) {
        return {0, 0};
    }
#if defined(TIRVOKAL_HAVE_AVX2)
    if (level >= VectorLevel::avx2) {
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

// A run of whole lines through the fused loop, in stretches of whole lines
// that fit the output's space; a line longer than a stretch goes the general
// way.
void rewrite_lines_fused(std::string_view raw, kernels::FusedBytes bytes, Worker& worker, Counters& counters,
                         output::Sink& sink) {
    const char* const in = raw.data();
    std::size_t cursor = 0;
    while (cursor < raw.size()) {
        std::size_t stretch = std::min(raw.size() - cursor, kernels::stretch);
        if (cursor + stretch < raw.size()) {
            std::size_t end = cursor + stretch;
            while (end > cursor && in[end - 1] != '\n') {
                --end;
            }
            if (end == cursor) {
                const auto* lf = static_cast<const char*>(
                    std::memchr(in + cursor + stretch, '\n', raw.size() - cursor - stretch));
                const auto line_end = static_cast<std::size_t>(lf - in) + 1;
                rewrite_lines_plain(raw.substr(0, line_end), cursor, worker, counters, sink);
                cursor = line_end;
                continue;
            }
            stretch = end - cursor;
        }
        char* const out = sink.reserve(kernels::fused_space(stretch));
        if (out == nullptr) {
            rewrite_lines_plain(raw.substr(0, cursor + stretch), cursor, worker, counters, sink);
            cursor += stretch;
            continue;
        }
        kernels::FusedCounts counts;
        const kernels::FusedDone head = rewrite_fused_vector(in + cursor, stretch, bytes, out, counts);
        const kernels::FusedDone tail = kernels::rewrite_fused_plain(
            in + cursor + head.consumed, stretch - head.consumed, bytes, out + head.written, counts);
        sink.next += head.written + tail.written;
        counters.lines_total += counts.lines;
        counters.lines_found += counts.lines_found;
        counters.found_count += counts.before + counts.after;
        counters.before_count += counts.before;
        counters.after_count += counts.after;
        cursor += stretch;
    }
}

} // namespace

void rewrite_lines(input::Lines lines, Worker& worker, Counters& counters, output::Sink& sink) {
    if (lines.unterminated) {
        rewrite_line(take_line(lines), worker, counters, sink);
        sink.append_line_end();
        return;
    }
    if (const auto bytes = fused_bytes(worker.job)) {
        rewrite_lines_fused(lines.raw, *bytes, worker, counters, sink);
        return;
    }
    const std::size_t cursor = copy_lines_vector(lines.raw, worker, counters, sink);
    rewrite_lines_plain(lines.raw, cursor, worker, counters, sink);
}

} // namespace tirvokal::rewrite
