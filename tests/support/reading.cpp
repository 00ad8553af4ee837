// Lines one at a time, long lines read back whole.
#include "reading.h"

namespace reading {

LongLineBytes read_long_line(const tirvokal::input::LineReader& reader, tirvokal::input::LongLine line) {
    LongLineBytes read;
    read.bytes.resize(static_cast<std::size_t>(line.length));
    std::size_t got = 0;
    while (got < read.bytes.size()) {
        std::size_t more = 0;
        // A read may give fewer bytes than asked for, so each round goes on behind the `got` bytes
        // already there.
        read.error = reader.read_input_at(line.start + static_cast<std::int64_t>(got),
                                          read.bytes.data() + got, read.bytes.size() - got, more);
        // Running out of input early is no error: the bytes come back shortened to what was read,
        // with `error` 0.
        if (read.error != 0 || more == 0) {
            read.bytes.resize(got);
            break;
        }
        got += more;
    }
    return read;
}

LineResult LineByLine::next() {
    // An empty `raw` alone does not mean the run is used up: with `unterminated` set a line is
    // still owed, so the reader is not asked yet.
    if (pending_.raw.empty() && !pending_.unterminated) {
        const tirvokal::input::ReadResult got = reader_.next_lines();
        switch (got.status) {
        case tirvokal::input::ReadStatus::failed:
            return {LineStatus::failed, {}, got.error};
        case tirvokal::input::ReadStatus::end:
            return {LineStatus::end, {}, 0};
        case tirvokal::input::ReadStatus::long_line: {
            LongLineBytes read = read_long_line(reader_, got.long_line);
            if (read.error != 0) {
                return {LineStatus::failed, {}, read.error};
            }
            // The result only views the bytes, so they are moved into a member that outlives this
            // call.
            long_line_ = std::move(read.bytes);
            return {LineStatus::line, long_line_, 0};
        }
        case tirvokal::input::ReadStatus::lines:
            pending_ = got.lines;
            break;
        }
    }
    return {LineStatus::line, tirvokal::input::take_line(pending_), 0};
}

} // namespace reading
