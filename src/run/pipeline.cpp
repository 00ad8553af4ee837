// The pipelined run: workers that take turns at the reader, each reading a
// block of whole lines into a block of its own, rewriting it into a buffer
// of its own and writing that to the output's sink in file order (a turn
// that passes from block to block).
#include "run/run.h"
#include "system/system.h"
#include "text/units.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

namespace tirvokal::run {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// More workers than this stop helping: the reads, and the writes, go one
// after another whatever the number of workers (bench/README.md has the
// figures).
constexpr std::size_t worker_limit = 4;

// A worker's buffer takes a block's whole output, which is at most this many
// times the block (a line end may gain a CR; an occurrence of `search` may
// grow into the widest replacement). Jobs that grow more go without threads,
// so that the buffers stay bounded.
constexpr std::size_t growth_limit = 4;

std::size_t growth(const rewrite::Job& job) {
    const std::size_t per_occurrence =
        (job.widest_replacement() + job.search().size() - 1) / std::max<std::size_t>(1, job.search().size());
    return std::max<std::size_t>(2, per_occurrence);
}

// A worker thread and what it owns: the job's per-line scratch, its counters,
// the block its lines are read into and the buffer it rewrites them into.
// The worker reads, rewrites and writes each of its blocks itself, so the
// bytes stay in the cache of its core from one step to the next: the
// kernel's copies into and out of memory that another core touched last
// cost more (bench/readahead.cpp measures it; bench/README.md has the
// figures).
// Made by make_hand, whole or not at all; the constructor only moves the
// ready worker in.
struct Hand {
    explicit Hand(rewrite::Worker&& made) noexcept : worker(std::move(made)) {}
    rewrite::Worker worker;
    rewrite::Counters counters;
    std::unique_ptr<char[]> block; // the reader's block size
    output::Sink buffer;
    // For a UTF-16 output: the buffer's bytes in the file's form, made off
    // the turn, so that the turn only writes them. Twice the buffer's first
    // size; a buffer that outgrew it is encoded in the turn instead.
    std::unique_ptr<char[]> encoded;
    std::size_t encoded_size = 0;
    std::thread thread;
};

constexpr std::uint64_t no_failure = ~std::uint64_t{0};

// The lines a worker took from the reader: in its own block, numbered in
// file order.
struct Piece {
    input::Lines lines;
    std::uint64_t number = 0;
};

// The reader and what the workers share of it: whoever holds `lock` reads.
// The worker that reads a block is the one that rewrites it, so the block is
// still in that core's cache. Invariants, under `lock`:
// - `rest` is the part of the run the reader last handed out that no worker
//   has taken yet (empty data gives a run of one empty line: `fresh` says no
//   piece of the run was taken yet); `rest_unterminated` is the run's;
// - `next` is the number the next piece (or long line) gets;
// - once `over`, nothing more is read.
struct Reading {
    std::mutex lock;
    input::LineReader* reader = nullptr;
    std::size_t block_size = 0;
    std::string_view rest;
    bool rest_unterminated = false;
    bool fresh = false;
    std::uint64_t next = 0;
    bool over = false;
};

// What the workers share of the output. Invariants, under `lock`:
// - only the holder of the turn (the worker of block `turn`) touches `sink`;
// - `failed_at` only decreases; `stop` is the failure of that block, the
//   nearest the start of those recorded (nearer_start).
struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t turn = 0;
    std::atomic<std::uint64_t> failed_at{no_failure};
    RunStop stop;
    output::Sink* sink = nullptr;
    Reading reading;
};

// Records a failure at block `number`, if it is nearer the start than the
// one recorded. Called under the lock.
void record(Shared& shared, std::uint64_t number, RunStop stop) {
    const BlockStop nearer =
        nearer_start({number, stop}, {shared.failed_at.load(std::memory_order_relaxed), shared.stop});
    shared.failed_at.store(nearer.block, std::memory_order_relaxed);
    shared.stop = nearer.stop;
}

void record_failure(Shared& shared, std::uint64_t number, RunStop stop) {
    const std::lock_guard<std::mutex> hold(shared.lock);
    record(shared, number, stop);
}

bool failed_by(const Shared& shared, std::uint64_t number) {
    return shared.failed_at.load(std::memory_order_relaxed) <= number;
}

// Waits for the turn of block `number`, and holds it on return.
void wait_turn(Shared& shared, std::uint64_t number) {
    std::unique_lock<std::mutex> hold(shared.lock);
    shared.changed.wait(hold, [&] { return shared.turn == number; });
}

// Hands the turn on, with the failure of the block that held it, if any.
void pass_turn(Shared& shared, std::uint64_t number, RunStop stop) {
    const std::lock_guard<std::mutex> hold(shared.lock);
    assert(shared.turn == number);
    record(shared, number, stop);
    ++shared.turn;
    shared.changed.notify_all();
}

// Lines a worker rewrites into the sink itself (a line longer than a block),
// once every block in front of them is out, while it holds the reader.
// `rewrite` returns the errno of a failed read, or 0.
template <class Rewrite> void rewrite_in_turn(Shared& shared, std::uint64_t number, Rewrite rewrite) {
    wait_turn(shared, number);
    BlockStop stop{number, {}};
    if (!failed_by(shared, number)) {
        if (const int error = rewrite(); error != 0) {
            stop.stop = RunStop{RunStop::At::input, error};
        }
        if (const int sink_failure = shared.sink->error(); sink_failure != 0) {
            stop = nearer_start(stop, {number, {RunStop::At::output, sink_failure}});
        }
    }
    pass_turn(shared, number, stop.stop);
}

// Takes the next block of whole lines from the reader into the hand's block,
// rewriting long lines in turn on the way; false once there is nothing more
// to take (the end, a failed read, or a failure of a block in front).
// Called with the reader held.
bool take_piece(Shared& shared, Hand& hand, Piece& piece) {
    Reading& reading = shared.reading;
    input::LineReader& reader = *reading.reader;
    while (!reading.over && !failed_by(shared, reading.next)) {
        if (!reading.fresh && reading.rest.empty()) {
            // The read goes into the hand's own block, which its core still
            // holds from the block before: the reader takes it now (the
            // bytes not handed out yet moved to its front), and the hand
            // takes it back below, with the lines read into it.
            reader.exchange_block(hand.block, reading.block_size);
            const input::ReadResult got = reader.next_lines();
            switch (got.status) {
            case input::ReadStatus::failed:
                record_failure(shared, reading.next, RunStop{RunStop::At::input, got.error});
                reading.over = true;
                return false;
            case input::ReadStatus::end:
                reading.over = true;
                return false;
            case input::ReadStatus::long_line:
                rewrite_in_turn(shared, reading.next++, [&] {
                    return rewrite::rewrite_long_line(reader, got.long_line, hand.worker, hand.counters,
                                                      *shared.sink);
                });
                continue;
            case input::ReadStatus::lines:
                reading.rest = got.lines.raw;
                reading.rest_unterminated = got.lines.unterminated;
                reading.fresh = true; // empty data still gives its one empty line
                break;
            }
        }
        const std::string_view run = reading.rest;
        const bool whole_run = reading.fresh;
        reading.fresh = false;
        std::string_view taken = run;
        if (run.size() > reading.block_size) {
            const std::size_t last_lf = run.rfind('\n', reading.block_size - 1);
            if (last_lf == npos) {
                // One line longer than a block (the unterminated last line
                // when it has no LF at all).
                const std::size_t lf = run.find('\n');
                const std::string_view line = lf == npos ? run : run.substr(0, lf + 1);
                const input::Lines lines{line, lf == npos && reading.rest_unterminated};
                reading.rest.remove_prefix(line.size());
                rewrite_in_turn(shared, reading.next++, [&] {
                    rewrite::rewrite_lines(lines, hand.worker, hand.counters, *shared.sink);
                    return 0;
                });
                continue;
            }
            taken = run.substr(0, last_lf + 1);
        }
        reading.rest.remove_prefix(taken.size());
        const bool unterminated = reading.rest_unterminated && reading.rest.empty();
        if (whole_run && reading.rest.empty() && reader.exchange_block(hand.block, reading.block_size)) {
            // The hand's block now holds the reader's: the lines stay where they were read.
            piece.lines = input::Lines{taken, unterminated};
        } else {
            std::memcpy(hand.block.get(), taken.data(), taken.size());
            piece.lines = input::Lines{{hand.block.get(), taken.size()}, unterminated};
        }
        piece.number = reading.next++;
        return true;
    }
    return false;
}

void work(Shared& shared, Hand& hand) {
    for (;;) {
        Piece piece;
        {
            const std::lock_guard<std::mutex> hold(shared.reading.lock);
            if (!take_piece(shared, hand, piece)) {
                return;
            }
        }
        const std::uint64_t number = piece.number;
        hand.buffer.clear();
        int error = 0;
        if (!failed_by(shared, number)) {
            rewrite::rewrite_lines(piece.lines, hand.worker, hand.counters, hand.buffer);
            error = hand.buffer.error();
        }
        std::string_view rewritten = hand.buffer.contents();
        const bool encoded = error == 0 && hand.encoded != nullptr &&
                             rewritten.size() * text::most_file_bytes_per_unit_byte <= hand.encoded_size;
        if (encoded) {
            rewritten = shared.sink->encode_apart(rewritten, hand.encoded.get());
        }
        wait_turn(shared, number);
        if (error == 0 && !failed_by(shared, number)) {
            if (encoded) {
                shared.sink->write_as_is(rewritten);
            } else {
                shared.sink->write_through(rewritten);
            }
            error = shared.sink->error();
        }
        pass_turn(shared, number, error == 0 ? RunStop{} : RunStop{RunStop::At::output, error});
    }
}

// The run without threads: one block.
RunStop rewrite_serially(input::LineReader& reader, rewrite::Worker& worker, rewrite::Counters& counters,
                         output::Sink& sink) {
    BlockStop stop;
    if (const int error = rewrite_file(reader, worker, counters, sink); error != 0) {
        stop.stop = RunStop{RunStop::At::input, error};
    }
    if (const int error = sink.flush(); error != 0) {
        stop = nearer_start(stop, {0, {RunStop::At::output, error}});
    }
    return stop.stop;
}

// A worker with its block and buffer, or null where a part could not be had.
std::unique_ptr<Hand> make_hand(const rewrite::Job& job, PipelineShape shape, bool units) {
    auto worker = rewrite::Worker::make(job);
    if (std::holds_alternative<system::Failure>(worker)) {
        return nullptr;
    }
    std::unique_ptr<Hand> hand(new (std::nothrow) Hand(std::get<rewrite::Worker>(std::move(worker))));
    if (hand == nullptr) {
        return nullptr;
    }
    hand->block.reset(new (std::nothrow) char[shape.block_size]);
    const std::size_t buffer_size = growth(job) * shape.block_size + 4096;
    if (hand->block == nullptr || hand->buffer.open_memory(buffer_size) != 0) {
        return nullptr;
    }
    if (units) {
        hand->encoded_size = text::most_file_bytes_per_unit_byte * buffer_size;
        hand->encoded.reset(new (std::nothrow) char[hand->encoded_size]);
        if (hand->encoded == nullptr) {
            return nullptr;
        }
    }
    return hand;
}

// The workers and their blocks and buffers, made before the first read.
// False where a part could not be had; the run then goes without threads.
bool make_hands(std::vector<std::unique_ptr<Hand>>& hands, const rewrite::Job& job, PipelineShape shape,
                bool units) {
    // The list's space, the one allocation of the standard library's here:
    // its failure ends as a value, and the pushes below never allocate.
    try {
        hands.reserve(shape.workers);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t i = 0; i < shape.workers; ++i) {
        std::unique_ptr<Hand> hand = make_hand(job, shape, units);
        if (hand == nullptr) {
            return false;
        }
        hands.push_back(std::move(hand));
    }
    return true;
}

// Starts the workers' threads with every signal blocked in them, so that the
// program's handlers run on the calling thread. Returns how many started.
std::size_t start_workers(Shared& shared, std::vector<std::unique_ptr<Hand>>& hands) {
    system::block_signals_for_new_thread();
    std::size_t started = 0;
    for (auto& hand : hands) {
        try {
            hand->thread = std::thread(work, std::ref(shared), std::ref(*hand));
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
        ++started;
    }
    system::restore_signals_after_new_thread();
    return started;
}

} // namespace

BlockStop nearer_start(const BlockStop& one, const BlockStop& other) {
    using At = RunStop::At;
    if (one.stop.at == At::none || other.stop.at == At::none) {
        return one.stop.at == At::none ? other : one;
    }
    if (one.block != other.block) {
        return one.block < other.block ? one : other;
    }
    return one.stop.at == At::output && other.stop.at == At::input ? one : other;
}

PipelineShape pipeline_shape(std::size_t thread_limit) {
    PipelineShape shape;
    std::size_t threads = std::min(system::usable_cpus(), worker_limit);
    if (thread_limit > 0) {
        threads = std::min(threads, thread_limit);
    }
    shape.workers = threads <= 1 ? 0 : threads;
    return shape;
}

namespace {

// The run of the lines, on one thread or on several.
RunStop rewrite_lines_of(input::LineReader& reader, const rewrite::Job& job, rewrite::Counters& counters,
                         output::Sink& sink, PipelineShape shape) {
    auto made = rewrite::Worker::make(job); // for the run without threads
    if (const auto* failure = std::get_if<system::Failure>(&made)) {
        // No memory for the run at all: the input cannot be rewritten.
        return RunStop{RunStop::At::input, failure->error};
    }
    rewrite::Worker& own = std::get<rewrite::Worker>(made);
    // An input that fits one block is one block's work: threads, blocks and
    // buffers would cost more than they could save. A pipe may bring any
    // amount.
    const bool one_block =
        reader.has_size() && reader.size_at_open() <= static_cast<std::int64_t>(shape.block_size);
    if (shape.workers == 0 || one_block || growth(job) > growth_limit) {
        return rewrite_serially(reader, own, counters, sink);
    }
    if (sink.encodes_units()) {
        // The reader of a UTF-16 input reads into a smaller block, which
        // the workers' blocks exchange with.
        shape.block_size = input::units_block_size(shape.block_size);
    }
    std::vector<std::unique_ptr<Hand>> hands;
    if (!make_hands(hands, job, shape, sink.encodes_units())) {
        return rewrite_serially(reader, own, counters, sink);
    }
    Shared shared;
    shared.sink = &sink;
    shared.reading.reader = &reader;
    shared.reading.block_size = shape.block_size;
    rewrite::prepare_for_long_lines(reader, job);
    const std::size_t started = start_workers(shared, hands);
    for (std::size_t i = 0; i < started; ++i) {
        hands[i]->thread.join();
    }
    if (started == 0) {
        return rewrite_serially(reader, own, counters, sink);
    }
    // What the sink still holds (of a long line) is written before the
    // run is over: bytes of the blocks up to the first that failed, if one
    // did.
    if (const int error = sink.flush(); error != 0) {
        record_failure(shared, shared.failed_at.load(), RunStop{RunStop::At::output, error});
    }
    for (const auto& hand : hands) {
        counters.lines_total += hand->counters.lines_total;
        counters.lines_found += hand->counters.lines_found;
        counters.found_count += hand->counters.found_count;
        counters.after_count += hand->counters.after_count;
        counters.before_count += hand->counters.before_count;
    }
    return shared.stop;
}

} // namespace

RunStop rewrite_run(input::LineReader& reader, const rewrite::Job& job, rewrite::Counters& counters,
                    output::Sink& sink, PipelineShape shape) {
    // The first read tells whether the input is UTF-16, where no caller
    // asked before.
    if (const int error = reader.read_start(); error != 0) {
        return RunStop{RunStop::At::input, error};
    }
    const std::optional<text::ByteOrder> order = reader.input_order();
    if (order) {
        if (const int error = sink.encode_as_units(*order); error != 0) {
            return RunStop{RunStop::At::output, error};
        }
        sink.write_as_is(text::mark_of(*order));
    }
    RunStop stop = rewrite_lines_of(reader, job, counters, sink, shape);
    // Half a unit at the file's end is no unit to rewrite, and is not lost:
    // it ends the output as it ended the input.
    if (const std::optional<char> odd = reader.odd_last_byte(); odd && stop.at == RunStop::At::none) {
        sink.write_as_is(std::string_view(&*odd, 1));
        if (const int error = sink.error(); error != 0) {
            stop = RunStop{RunStop::At::output, error};
        }
    }
    return stop;
}

} // namespace tirvokal::run
