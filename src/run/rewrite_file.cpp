// The run's loop on one thread: what the reader hands out, a run of whole
// lines or a long line, goes to its rewriting, up to the input's end or the
// first failure.
#include "run/run.h"

namespace run {

int rewrite_file(LineReader& reader, Worker& worker, Counters& counters, Sink& sink,
                 std::size_t window_size) {
    prepare_for_long_lines(reader, worker.job);
    while (sink_error(sink) == 0) {
        const ReadResult got = next_lines(reader);
        switch (got.status) {
        case ReadStatus::lines:
            rewrite_lines(got.lines, worker, counters, sink);
            break;
        case ReadStatus::long_line:
            if (const int error =
                    rewrite_long_line(reader, got.long_line, worker, counters, sink, window_size);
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
