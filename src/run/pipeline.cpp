// The pipelined run: one reader, a fixed pool of blocks, workers that
// rewrite blocks into buffers of their own, and the output's sink, which
// takes the buffers in file order (a turn that passes from block to block).
#include "run/pipeline.h"
#include "run/system.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace run {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// More workers than this stop helping: a worker rewrites several times as
// fast as the reader reads and the file's writer writes. On the 1 GiB LF
// corpus (15 cores) 2 and 3 workers ran as fast as cat, 4 were slower.
constexpr std::size_t worker_limit = 3;

// A worker's buffer takes a block's whole output, which is at most this many
// times the block (a line end may gain a CR; an occurrence of `search` may
// grow into the widest replacement). Jobs that grow more go without threads,
// so that the buffers stay bounded.
constexpr std::size_t growth_limit = 4;

std::size_t growth(const Job& job) {
    const std::size_t per_occurrence =
        (job.widest_replacement() + job.search().size() - 1) / std::max<std::size_t>(1, job.search().size());
    return std::max<std::size_t>(2, per_occurrence);
}

// A number from the environment, or `otherwise` where it is unset or not a
// plain decimal number.
std::size_t environment_number(const char* name, std::size_t otherwise) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return otherwise;
    }
    std::size_t number = 0;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || number > (std::size_t{1} << 40)) {
            return otherwise;
        }
        number = number * 10 + static_cast<std::size_t>(*c - '0');
    }
    return number;
}

struct Block {
    std::unique_ptr<char[]> bytes; // the pool's block size
    const char* data = nullptr;    // the lines: in `bytes`
    std::size_t size = 0;
    bool unterminated = false;
    std::uint64_t number = 0; // its place in file order
};

// A worker thread and what it owns: the job's per-line scratch, its counters
// and two buffers it rewrites blocks into, in turn: the one handed to the
// output's writer last may still wait to be written while the other is
// filled. A buffer is filled again once the writer has written what it was
// handed last time (handed: the number hand_over gave, 0 for none).
struct Hand {
    explicit Hand(const Job& job) : worker(job) {}
    Worker worker;
    Counters counters;
    Sink buffers[2];
    std::uint64_t handed[2] = {0, 0};
    std::size_t filling = 0; // the buffer the next block goes to
    std::thread thread;
};

constexpr std::uint64_t no_failure = ~std::uint64_t{0};

// What the reader and the workers share. Invariants, under `lock`:
// - every block is in exactly one place: `free`, `queued`, or in the hands
//   of the reader (filling) or of one worker (rewriting);
// - `queued` is in file order, and its numbers follow those of every block
//   taken from it;
// - only the holder of the turn (the worker of block `turn`, or the reader
//   for a line it rewrites itself) touches `sink`, but for wait_written,
//   which any worker may call as it reads no more than the sink's writer;
// - `failed_at` only decreases; `stop` is the failure of that block.
struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Block*> free;
    // Both hold at most the pool's blocks, and room for all of them is
    // reserved before the first read: no allocation while threads run.
    std::vector<Block*> queued;
    std::uint64_t turn = 0;
    bool closed = false; // nothing more will be queued
    std::atomic<std::uint64_t> failed_at{no_failure};
    RunStop stop;
    Sink* sink = nullptr;
};

// Records a failure at block `number`; the one nearest the start stays.
// Called under the lock.
void record(Shared& shared, std::uint64_t number, RunStop stop) {
    if (number < shared.failed_at.load(std::memory_order_relaxed)) {
        shared.failed_at.store(number, std::memory_order_relaxed);
        shared.stop = stop;
    }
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
void pass_turn(Shared& shared, std::uint64_t number, int error) {
    const std::lock_guard<std::mutex> hold(shared.lock);
    assert(shared.turn == number);
    if (error != 0) {
        record(shared, number, RunStop{RunStop::At::output, error});
    }
    ++shared.turn;
    shared.changed.notify_all();
}

void work(Shared& shared, Hand& hand) {
    for (;;) {
        Block* block = nullptr;
        {
            std::unique_lock<std::mutex> hold(shared.lock);
            shared.changed.wait(hold, [&] { return !shared.queued.empty() || shared.closed; });
            if (shared.queued.empty()) {
                return;
            }
            block = shared.queued.front();
            shared.queued.erase(shared.queued.begin());
        }
        const std::uint64_t number = block->number;
        Sink& buffer = hand.buffers[hand.filling];
        int error = wait_written(*shared.sink, hand.handed[hand.filling]);
        hand.handed[hand.filling] = 0;
        clear(buffer);
        if (error == 0 && !failed_by(shared, number)) {
            rewrite_lines(Lines{{block->data, block->size}, block->unterminated}, hand.worker, hand.counters,
                          buffer);
            error = sink_error(buffer);
        }
        {
            std::unique_lock<std::mutex> hold(shared.lock);
            shared.free.push_back(block);
            shared.changed.notify_all();
            shared.changed.wait(hold, [&] { return shared.turn == number; });
        }
        if (error == 0 && !failed_by(shared, number)) {
            hand.handed[hand.filling] = hand_over(*shared.sink, contents(buffer));
            error = sink_error(*shared.sink);
            hand.filling = 1 - hand.filling;
        }
        pass_turn(shared, number, error);
    }
}

// The run without threads.
RunStop rewrite_serially(LineReader& reader, Worker& worker, Counters& counters, Sink& sink) {
    if (const int error = rewrite_file(reader, worker, counters, sink); error != 0) {
        return RunStop{RunStop::At::input, error};
    }
    if (const int error = sink_error(sink); error != 0) {
        return RunStop{RunStop::At::output, error};
    }
    return RunStop{};
}

// The pool and the workers, made before the first read. False where a part
// could not be had; the run then goes without threads.
bool make_pool(std::vector<Block>& blocks, std::vector<std::unique_ptr<Hand>>& hands, const Job& job,
               PipelineShape shape) {
    try {
        blocks.resize(2 * shape.workers + 2);
        for (Block& block : blocks) {
            block.bytes.reset(new (std::nothrow) char[shape.block_size]);
            if (block.bytes == nullptr) {
                return false;
            }
        }
        for (std::size_t i = 0; i < shape.workers; ++i) {
            auto hand = std::make_unique<Hand>(job);
            for (Sink& buffer : hand->buffers) {
                if (open_memory_sink(buffer, growth(job) * shape.block_size + 4096) != 0) {
                    return false;
                }
            }
            hands.push_back(std::move(hand));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Starts the workers' threads with every signal blocked in them, so that the
// program's handlers run on the calling thread. Returns how many started.
std::size_t start_workers(Shared& shared, std::vector<std::unique_ptr<Hand>>& hands) {
    sys::block_signals_for_new_thread();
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
    sys::restore_signals_after_new_thread();
    return started;
}

// Lines the reader rewrites into the sink itself (a line longer than a
// block), once every block in front of them is out. `rewrite` returns the
// errno of a failed read, or 0.
template <class Rewrite> void rewrite_in_turn(Shared& shared, std::uint64_t number, Rewrite rewrite) {
    wait_turn(shared, number);
    RunStop stop;
    if (!failed_by(shared, number)) {
        if (const int error = rewrite(); error != 0) {
            stop = RunStop{RunStop::At::input, error};
        } else if (const int sink_failure = sink_error(*shared.sink); sink_failure != 0) {
            stop = RunStop{RunStop::At::output, sink_failure};
        }
    }
    const std::lock_guard<std::mutex> hold(shared.lock);
    if (stop.at != RunStop::At::none) {
        record(shared, number, stop);
    }
    ++shared.turn;
    shared.changed.notify_all();
}

Block* take_free(Shared& shared) {
    std::unique_lock<std::mutex> hold(shared.lock);
    shared.changed.wait(hold, [&] { return !shared.free.empty(); });
    Block* block = shared.free.back();
    shared.free.pop_back();
    return block;
}

void queue(Shared& shared, Block* block) {
    const std::lock_guard<std::mutex> hold(shared.lock);
    shared.queued.push_back(block);
    shared.changed.notify_all();
}

// Cuts what the reader hands out into blocks and queues them, until the end,
// a failed read or a failure of a block in front.
void read_into_blocks(Shared& shared, LineReader& reader, Worker& worker, Counters& counters,
                      std::size_t block_size) {
    std::uint64_t number = 0;
    prepare_for_long_lines(reader, worker.job);
    while (!failed_by(shared, number)) {
        const ReadResult got = next_lines(reader);
        if (got.status == ReadStatus::failed) {
            const std::lock_guard<std::mutex> hold(shared.lock);
            record(shared, number, RunStop{RunStop::At::input, got.error});
            return;
        }
        if (got.status == ReadStatus::end) {
            return;
        }
        if (got.status == ReadStatus::long_line) {
            rewrite_in_turn(shared, number++, [&] {
                return rewrite_long_line(reader, got.long_line, worker, counters, *shared.sink);
            });
            continue;
        }
        if (got.status == ReadStatus::long_line_part) {
            rewrite_in_turn(shared, number++, [&] {
                return rewrite_stepped_long_line(reader, got.part, worker, counters, *shared.sink);
            });
            continue;
        }
        std::string_view rest = got.lines.raw;
        // Once at least: empty data still gives its one empty line.
        for (bool first = true; (first || !rest.empty()) && !failed_by(shared, number); first = false) {
            std::string_view piece = rest;
            if (rest.size() > block_size) {
                const std::size_t last_lf = rest.rfind('\n', block_size - 1);
                if (last_lf == npos) {
                    // One line longer than a block (the unterminated last
                    // line when it has no LF at all).
                    const std::size_t lf = rest.find('\n');
                    const std::string_view line = lf == npos ? rest : rest.substr(0, lf + 1);
                    const Lines lines{line, lf == npos && got.lines.unterminated};
                    rewrite_in_turn(shared, number++, [&] {
                        rewrite_lines(lines, worker, counters, *shared.sink);
                        return 0;
                    });
                    rest.remove_prefix(line.size());
                    continue;
                }
                piece = rest.substr(0, last_lf + 1);
            }
            Block* block = take_free(shared);
            if (piece.size() == got.lines.raw.size() && exchange_block(reader, block->bytes, block_size)) {
                // The block now holds the reader's: the lines stay where they were read.
                block->data = piece.data();
            } else {
                std::memcpy(block->bytes.get(), piece.data(), piece.size());
                block->data = block->bytes.get();
            }
            block->size = piece.size();
            block->unterminated = got.lines.unterminated && piece.size() == rest.size();
            block->number = number++;
            queue(shared, block);
            rest.remove_prefix(piece.size());
        }
    }
}

} // namespace

PipelineShape pipeline_shape() {
    PipelineShape shape;
    const std::size_t cpus = sys::usable_cpus();
    shape.workers = cpus <= 1 ? 0 : std::min(cpus, worker_limit);
    shape.workers = environment_number("TIRVOKAL_TEST_WORKERS", shape.workers);
    shape.block_size =
        std::max(smallest_block_size, environment_number("TIRVOKAL_TEST_BLOCK", shape.block_size));
    return shape;
}

RunStop rewrite_run(LineReader& reader, const Job& job, Counters& counters, Sink& sink, PipelineShape shape) {
    Worker own(job); // the reader's, for the lines it rewrites itself
    if (shape.workers == 0 || growth(job) > growth_limit) {
        return rewrite_serially(reader, own, counters, sink);
    }
    std::vector<Block> blocks;
    std::vector<std::unique_ptr<Hand>> hands;
    if (!make_pool(blocks, hands, job, shape)) {
        return rewrite_serially(reader, own, counters, sink);
    }
    Shared shared;
    shared.sink = &sink;
    try {
        shared.free.reserve(blocks.size());
        shared.queued.reserve(blocks.size());
    } catch (const std::bad_alloc&) {
        return rewrite_serially(reader, own, counters, sink);
    }
    for (Block& block : blocks) {
        shared.free.push_back(&block);
    }
    const std::size_t started = start_workers(shared, hands);
    if (started != 0) {
        read_into_blocks(shared, reader, own, counters, shape.block_size);
    }
    {
        const std::lock_guard<std::mutex> hold(shared.lock);
        shared.closed = true;
        shared.changed.notify_all();
    }
    for (std::size_t i = 0; i < started; ++i) {
        hands[i]->thread.join();
    }
    if (started == 0) {
        return rewrite_serially(reader, own, counters, sink);
    }
    // The workers' buffers go with them: the last ones handed over must be
    // written first. A write that fails here wrote bytes from in front of
    // any failed read.
    if (const int error = flush(sink); error != 0 && shared.stop.at != RunStop::At::output) {
        shared.stop = RunStop{RunStop::At::output, error};
        shared.failed_at.store(0);
    }
    for (const auto& hand : hands) {
        counters.lines_total += hand->counters.lines_total;
        counters.lines_found += hand->counters.lines_found;
        counters.found_count += hand->counters.found_count;
        counters.after_count += hand->counters.after_count;
        counters.before_count += hand->counters.before_count;
    }
    return shared.failed_at.load() == no_failure ? RunStop{} : shared.stop;
}

} // namespace run
