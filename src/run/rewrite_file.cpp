// The run's loop on one thread: what the reader hands out, a run of whole
// lines or a long line, goes to its rewriting, up to the input's end or the
// first failure.
#include "run/run.h"

namespace tirvokal::run {

int rewrite_file(input::LineReader& reader, rewrite::Worker& worker, rewrite::Counters& counters,
                 output::Sink& sink, std::size_t window_size) {
    prepare_for_long_lines(reader, worker.job);
    while (sink.error() == 0) {
        const input::ReadResult got = reader.next_lines();
        switch (got.status) {
        case input::ReadStatus::lines:
            rewrite_lines(got.lines, worker, counters, sink);
            break;
        case input::ReadStatus::long_line:
            if (const int error =
                    rewrite_long_line(reader, got.long_line, worker, counters, sink, window_size);
                error != 0) {
                return error;
            }
            break;
        case input::ReadStatus::end:
            return 0;
        case input::ReadStatus::failed:
            return got.error;
        }
    }
    return 0;
}

} // namespace tirvokal::run
