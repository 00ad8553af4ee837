// The command front end's building blocks: the console, through which every
// text of the program reaches the user, and the splitting of the argument
// string into the five parameters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tirvokal::cli {

// Console output. Every operation hands its bytes to standard output before
// it returns, unbuffered, retrying partial writes (and EINTR): a byte stream
// everywhere, or on Windows a console window written cell by cell
// (console_layout.h). A failed write drops the rest of that print and is
// otherwise ignored, so the run goes on; console_failed() tells whether any
// write has failed so far.
void print_line(std::string_view text);  // the text, then CR LF
void print_piece(std::string_view text); // the text alone
void print_empty_line();                 // CR LF
void print_number(std::int64_t value);   // sign position, digits, CR LF
bool console_failed();                   // what is held is written first
// Between these two the prints are held and then written together, in as
// few writes as they fit (8 KiB each); the driver holds the texts in front
// of a run's work and its summary, so each comes out in one write. A failed
// write of them drops the rest of what was held.
void hold_console();
void release_console();
// Marks the console as failed before anything is printed: standard output was
// closed when the process started (and is now /dev/null), so no text reaches
// anyone, and whatever exists only to be printed must not report success.
void mark_console_lost();

// The printed form of a number: a blank for zero and positive values or a
// minus sign, then the decimal digits without leading zeros.
std::string number_form(std::int64_t value);

struct Parameters {
    std::string file;
    std::string search;
    std::string find;
    std::string before;
    std::string after;
};

// The pass whose token had no end; its name goes into the failure message.
struct SplitFailure {
    std::string_view pass; // "file", "search", "find" or "before/after"
};

// Splits the (trimmed, non-empty) argument string into the five parameters:
// blanks separate, apostrophes enclose a parameter holding blanks, and `after`
// is the whole remainder.
std::variant<Parameters, SplitFailure> split_parameters(std::string_view argument_string);

} // namespace tirvokal::cli
