// The run: every line from the reader, rewritten, to the output's sink, in
// file order; on one thread (rewrite_file) or on as many cores as help
// (rewrite_run).
//
// Workers take turns at the reader: each reads the next block of whole lines
// into a block of its own, rewrites it into a buffer of its own, with its own
// copy of the job's scratch and its own counters, and writes the buffer to
// the output's sink when every block in front of its own has been written,
// so the output is in file order. The bytes of a block stay on the core that
// reads, rewrites and writes them. A line longer than a block waits until
// every block in front of it is out and is then rewritten by the worker that
// read into it, straight into the sink. Blocks and buffers are made once and
// reused, so memory stays fixed and no page is faulted in per block. With
// one CPU, an input that fits one block, or where threads or memory cannot
// be had, the same run goes without threads; the calling thread only waits
// for the workers.
#pragma once

#include "input/input.h"
#include "output/sink.h"
#include "rewrite/rewrite.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace tirvokal::run {

// The run's loop: every line of `reader` rewritten and appended with CR LF to
// `sink`, up to the input's end or the first failure. 0, or the errno of a
// failed read; a failed write stays in the sink.
int rewrite_file(input::LineReader& reader, rewrite::Worker& worker, rewrite::Counters& counters,
                 output::Sink& sink, std::size_t window_size = rewrite::default_window_size);

struct PipelineShape {
    std::size_t workers = 0;                            // 0: the run without threads
    std::size_t block_size = input::default_block_size; // the reader's too: blocks are exchanged with it
};

// The shape for this process: a worker per CPU it may run on, up to where
// more stop helping, and none with one CPU; blocks the size the reader is to
// be opened with. `thread_limit` (the user's, 0 for none) caps the threads
// that rewrite at once: 1 is the run without threads.
PipelineShape pipeline_shape(std::size_t thread_limit = 0);

// Where a run stopped: at the input (a failed read) or the output (a failed
// write, or memory that could not be had for it), with the errno; none when
// every line went out.
struct RunStop {
    enum class At { none, input, output };
    At at = At::none;
    int error = 0;
};

// A run's failure and where it struck: the block of the file (blocks are
// numbered in file order; the run without threads has one).
struct BlockStop {
    std::uint64_t block = 0;
    RunStop stop;
};

// Of two failures of one run, the one it reports: the one nearer the start
// of the file, whichever struck first. In one block a failed write comes in
// front of a failed read, as every byte it was to write was read in front of
// the read that failed. A stop at none is no failure, never the nearer.
BlockStop nearer_start(const BlockStop& one, const BlockStop& other);

// Reads every remaining line of `reader`, rewrites it as `job` (the run's
// plan, shared by the workers) says and appends it with CR LF to `sink`,
// adding to `counters`, and hands every byte on (Sink::flush). Of several
// failures, the one nearer the start of the file is returned (nearer_start);
// the sink's bytes behind it are then of no use.
//
// A UTF-16 input (input::LineReader::input_order) goes to a file sink as
// UTF-16: its mark first, its units in its order, an odd last byte of it
// last; `job` must then be made of the texts' unit bytes
// (text::unit_bytes_of_utf8).
RunStop rewrite_run(input::LineReader& reader, const rewrite::Job& job, rewrite::Counters& counters,
                    output::Sink& sink, PipelineShape shape);

// How a whole run ended (rewrite_whole): stopped at the input, at the job
// (which the program tells as a failure to read the input) or at the
// output, with the errno; or every line out and the output committed.
struct WholeRun {
    enum class At { none, input, job, output };
    At at = At::none;
    int error = 0;
    std::string old_kept_at;    // a failed commit: where the old output was kept (Windows), else empty
    rewrite::Counters counters; // the run's, when it completed
    bool ended_at_mark = false; // the data ended at a 0x1A
};

// Where starting an input (start_input) failed: at its opening (a missing,
// empty or refused input; an input without a size that ended before its
// first byte) or at the read of its first bytes, with the errno.
struct InputStartFailure {
    bool at_open = true;
    int error = 0;
};

// The input of a whole run, as the program and the library take it: opened
// with `block_size` blocks, its bytes counted into `bytes_read` where that is
// given, its first byte waited for where it has no size (await_data), its
// first bytes read to tell whether it is UTF-16 (read_start).
std::variant<input::LineReader, InputStartFailure>
start_input(const std::string& file, std::size_t block_size, std::atomic<std::int64_t>* bytes_read);

// A whole run from an open reader whose first bytes are read (read_start,
// or await_data for an input without a size) to the committed output, as
// the program and the library take it: `output_name` created beside its
// target, the input read whole first where the output is written in place
// over it, the output begun, the job made from `texts` (its four texts in
// their search forms, rewrite::search_forms; or `job`, made already), the
// lines rewritten on `shape`'s threads, the progress line shown on the
// reader's byte count where `bytes_read` is given, the input closed, the
// commit. The first failure stops it, and the output is removed. An
// allocation of the standard library's throws std::bad_alloc, the unwinding
// removing the output.
WholeRun rewrite_whole(input::LineReader& reader, const std::array<std::string, 4>& texts,
                       const std::string& output_name, const PipelineShape& shape,
                       const std::atomic<std::int64_t>* bytes_read);
WholeRun rewrite_whole(input::LineReader& reader, const rewrite::Job& job, const std::string& output_name,
                       const PipelineShape& shape, const std::atomic<std::int64_t>* bytes_read);

} // namespace tirvokal::run
