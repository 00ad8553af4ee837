// Rewriting by position: the run's plan made once from the four texts, a
// worker's scratch, and the rewriting of one line, of a run of whole lines as
// the reader hands them out, and of a line too long for the reader's block.
// Every rewritten byte is appended to a sink; failures are values: an errno.
//
// Words used here and in the rewrite module, each in one meaning: a *run* of
// lines is one or more whole lines as the reader hands them out, and the
// *block* is the reader's buffer (input.h); a *stretch* is what a copy loop
// takes between two checks for output space (kernels::stretch input bytes at
// most); a *chunk* is the bytes of one vector load (16 or 32); a *window* is
// what the long-line path rewrites of a long line at a time, held with the
// *look-ahead* behind it; a *batch* is the offsets whose reversed automaton
// states are computed at once. A *piece* is the pipeline's word (the lines a
// worker takes from the reader), not this module's.
#pragma once

#include "input/input.h"
#include "output/sink.h"
#include "rewrite/straddle.h"
#include "system/failure.h"
#include "text/text.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace tirvokal::rewrite {

// ---------------------------------------------------------------- rewriting

// The run's counts. The summary's "Lines limit" is counted on the path of
// `after` and is always after_count, so it is not kept apart.
struct Counters {
    std::int64_t lines_total = 0;
    std::int64_t lines_found = 0;
    std::int64_t found_count = 0;
    std::int64_t after_count = 0;
    std::int64_t before_count = 0;
};

// The four texts (search, find, before, after) as a job searches for them in
// an input of bytes (their byte forms, system::byte_form) or of UTF-16 units
// (`units`: the unit bytes of their UTF-8); where one has no such form, the
// index of the first that has none. Throws std::bad_alloc.
std::variant<std::array<std::string, 4>, std::size_t> search_forms(std::span<const std::string_view, 4> texts,
                                                                   bool units);

// The run's plan: the four texts and what is prepared from them once. It is
// made by Job::make and constant from then on, shared by every worker; it is
// neither copied nor moved, as the workers' finders look into its texts.
class Job {
public:
    // The job's texts are copied. ENOMEM where memory cannot be had,
    // EOVERFLOW for a `find` too long for the straddle tables.
    static std::variant<std::unique_ptr<Job>, system::Failure>
    make(std::string_view search, std::string_view find, std::string_view before, std::string_view after);

    std::string_view search() const { return search_; }
    std::string_view find() const { return find_; }
    std::string_view before() const { return before_; }
    std::string_view after() const { return after_; }
    // The `find` automaton's failure links: |find| + 1 of them.
    const std::vector<std::size_t>& find_border() const { return find_border_; }
    // `find` backwards, for the long-line path's search of a line's last `find`.
    std::string_view find_backwards() const { return find_backwards_; }
    // Whether a `find` spans the written text and the original rest of a
    // line is mostly settled by a short walk of the automaton; where the walk
    // would grow long (a long `find` that overlaps itself), the straddle
    // tables settle it from the automaton's state and the reversed
    // automaton's state at the occurrence. Made for a `find` of 2 bytes or more.
    const Straddle& straddle() const { return straddle_; }
    // `search` can occur in a line: it is not empty and holds no LF and no 0x1A.
    bool search_can_match() const { return search_can_match_; }
    // `before` holds `find`: then every later occurrence of a line gets `after`.
    bool before_holds_find() const { return before_holds_find_; }
    // The longer of `before` and `after`, at least 1.
    std::size_t widest_replacement() const { return widest_replacement_; }

    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

private:
    Job() = default;
    // Fills the fields from the four texts: 0, or the errno of tables that
    // cannot be built; an allocation of the standard library's may throw.
    int prepare(std::string_view search, std::string_view find, std::string_view before,
                std::string_view after);
    // Asserts that every field is what the four texts make it.
    void check() const;

    std::string search_;
    std::string find_;
    std::string before_;
    std::string after_;
    std::vector<std::size_t> find_border_;
    std::string find_backwards_;
    Straddle straddle_;
    bool search_can_match_ = false;
    bool before_holds_find_ = false;
    std::size_t widest_replacement_ = 1;
};

// A worker's state for the lines it rewrites, made from one job and used with
// it only: finders into the job's texts and the reversed automaton's states of
// the current line. Nothing in it outlives a line but its buffers.
struct Scratch {
    text::Finder search_finder;
    text::Finder find_finder;
    text::Finder find_backwards_finder;
    // The reversed automaton's states of the current line, for its offsets
    // [rest_state_from, rest_state_end) (empty at a line's start): computed a
    // batch of at least |find| offsets at a time, from the batch's bytes and
    // |find| - 1 more, so that they cost O(1) an offset.
    std::vector<std::uint32_t> rest_state;
    std::size_t rest_state_from = 0;
    std::size_t rest_state_end = 0;
};

// A job and one worker's scratch: what the rewriting takes.
// Made by Worker::make, ready for every line: nothing in it allocates
// afterwards. It may be moved, not copied; its job must outlive it.
struct Worker {
    const Job& job;
    Scratch scratch;

    Worker(Worker&&) = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // A worker for `plan`, its scratch made: ENOMEM where memory cannot be
    // had.
    static std::variant<Worker, system::Failure> make(const Job& plan);

private:
    explicit Worker(const Job& plan) : job(plan) {}
};

// Appends `line` with every occurrence of `search` replaced, left to right: by
// `before` where it begins at or before the first `find` of the line as
// rewritten so far, by `after` otherwise. Appends no line end. Linear in the
// line and the output.
void rewrite_line(std::string_view line, Worker& worker, Counters& counters, output::Sink& sink);

// rewrite_line, where the first occurrence of `search` is known to begin at
// offset `first` of the line (npos: there is none).
void rewrite_line_from(std::string_view line, std::size_t first, Worker& worker, Counters& counters,
                       output::Sink& sink);

// Rewrites every line of the run and appends each with CR LF.
void rewrite_lines(input::Lines lines, Worker& worker, Counters& counters, output::Sink& sink);

// The most bytes of a long line whose occurrences the long-line path takes at
// a time (one window).
constexpr std::size_t default_window_size = std::size_t{1} << 20;

// Rewrites a line too long for the reader's block and appends it with CR LF,
// reading it again from the input a window at a time: memory stays a window
// (and |search| + |find| bytes) whatever the line. 0, or the errno of a failed
// read or of a window that could not be allocated.
int rewrite_long_line(const input::LineReader& reader, input::LongLine line, Worker& worker,
                      Counters& counters, output::Sink& sink, std::size_t window_size = default_window_size);

// Has the reader note in each long line where the last byte of `find` last
// stands, where rewrite_long_line starts its search for the line's last
// `find`. For every caller of next_lines whose long lines go there.
void prepare_for_long_lines(input::LineReader& reader, const Job& job);

} // namespace tirvokal::rewrite
