// Text operations: the position-based operations on byte texts that parameter
// splitting and the rewriting are written in, and the argument join.
//
// A text is any run of bytes (NUL included). Positions are 1-based and 64-bit;
// 0 means "not found". Every operation is total: out-of-range positions and
// counts give the empty text or 0, never an error, and callers rely on that.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tirvokal::text {

// Position of the leftmost occurrence of `pattern` in `text` that begins at or
// after `start`, or 0. An empty pattern, an empty text, a start below 1 or past
// the end, and a pattern longer than the text all give 0.
std::int64_t find_from(std::int64_t start, std::string_view text, std::string_view pattern);

// The first `count` bytes (all of them when count >= length; none when count <= 0).
std::string_view left_part(std::string_view text, std::int64_t count);
// The last `count` bytes, with the same bounds as left_part.
std::string_view right_part(std::string_view text, std::int64_t count);
// The bytes from `start` to the end; empty for a start below 1 or past the end.
std::string_view rest_from(std::string_view text, std::int64_t start);

std::string concatenation(std::string_view a, std::string_view b);
std::int64_t length(std::string_view text);
bool equality(std::string_view a, std::string_view b);

// Only the blank (0x20) is trimmed; a tab is an ordinary byte.
std::string_view trim_end(std::string_view text);
std::string_view trim_start(std::string_view text);

// The arguments joined with one blank between neighbours; none gives the empty text.
std::string argument_join(std::span<const std::string_view> arguments);

// A prepared search for one pattern, for callers that search the same pattern
// many times (the rewriting searches `search` once per occurrence). Finding is
// linear in the bytes scanned, whatever the text and pattern; typical text is
// skipped many bytes at a time.
struct Finder {
    std::string_view pattern; // must outlive the finder
    // Failure function of the pattern, built on first need (or at once, by
    // make_ready_finder): only a text that makes the quick scan do too much
    // verifying falls back to it.
    std::vector<std::size_t> border;
};

// Asserts the finder's invariant: the border table is either not built yet
// or built for the whole pattern, each border shorter than its prefix and at
// most one longer than the one before (what the automaton relies on to stay
// inside the pattern).
void check(const Finder& finder);

Finder make_finder(std::string_view pattern);
// The same with its failure function made now, so that no search with it
// allocates: for searches in threads that have no way back from a failed
// allocation. Allocation failure is std::bad_alloc, here.
Finder make_ready_finder(std::string_view pattern);

// border[k] for k in 1..length: the length of the longest proper prefix of
// pattern[0, k) that is also its suffix (border[0] is 0). Drives a
// Knuth-Morris-Pratt automaton over the pattern.
std::vector<std::size_t> border_table(std::string_view pattern);

// 0-based offset of the last byte `wanted` in `haystack`, or npos: one
// backward scan of the C library's where it has one.
std::size_t last_byte(std::string_view haystack, char wanted);

// Where the first `stop_a` or `stop_b` of `bytes` stands (npos when neither
// does), and the last `watched` in front of it (npos when none): one pass for
// what would take three, over bytes that are mostly neither.
struct StopScan {
    std::size_t stop;
    std::size_t last_watched;
};
StopScan scan_to_stop(std::string_view bytes, char stop_a, char stop_b, char watched);

// 0-based offset of the leftmost occurrence of the finder's pattern in `haystack`
// at or after offset `from`, or npos. An empty pattern is never found.
std::size_t find_in(Finder& finder, std::string_view haystack, std::size_t from);

} // namespace tirvokal::text
