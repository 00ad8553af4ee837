// Every console text of the program, byte for byte as printed (each printed
// line gets CR LF from the console).
#pragma once

#include <string_view>

namespace tirvokal::driver::texts {

inline constexpr std::string_view banner[] = {
    "TIRVOKAL - replacing strings by position.",
    "Version 1.0 2007 March 19.",
    "Published as free software.",
};

// Usage line 2 is printed as these pieces; the line end follows the last.
inline constexpr std::string_view usage_pieces[] = {"TIRVOKAL file ", "search ", "find ", "before ",
                                                    "after "};

inline constexpr std::string_view usage_lines[] = {
    "file is the file to work with.",
    "search is the search string.",
    "find is the decision string.",
    "before is the string to replace search before find string.",
    "after is the string to replace search after find string.",
    "If you use a blank in one parameter,",
    "you must use ' at begin and end.",
    "You can't search for apostrophes.",
};

// Either of these alone prints the usage, then help_lines.
inline constexpr std::string_view help_arguments[] = {"--help", "-h"};
inline constexpr std::string_view version_argument = "--version";

// Behind the usage for --help: what the usage leaves out.
inline constexpr std::string_view help_lines[] = {
    "The result goes to tirvokal.out in the working directory, every line",
    "ended by CR LF. An old tirvokal.out is replaced at the end, in one step",
    "that is on the disk before the run ends: after a crash the old file or",
    "the new one is there, whole. The input file is only read, never changed.",
    "Exit status: 0 when a run completed; 1 for the usage alone and for a run",
    "that stopped with a message (too few parameters, no input, a failure).",
    "A file that starts with FF FE or FE FF is UTF-16: rewritten on its units",
    "as UTF-16 in its byte order, the texts taken as UTF-8.",
#ifdef _WIN32
    "README.txt beside tirvokal.exe tells more.",
#else
    "The manual page tells more: man tirvokal",
#endif
};
inline constexpr std::string_view too_less_start = "Too less parameters at ";
inline constexpr std::string_view too_less_end = " parsing.";

inline constexpr std::string_view echo_labels[] = {
    "File:   ", "Search: ", "Find:   ", "Before: ", "After:  "};

inline constexpr std::string_view missing_input_start = "The input file ";
inline constexpr std::string_view missing_input_end = " doesn't exist or is empty. STOP.";

inline constexpr std::string_view unreadable_input_start = "The input file ";
inline constexpr std::string_view unreadable_input_middle = " can't be read: ";
inline constexpr std::string_view failure_end = ". STOP.";

// The four texts of a job, as messages name them.
inline constexpr std::string_view text_names[] = {"search", "find", "before", "after"};
// A text that an input of bytes cannot be searched for (Windows: it has no
// exact form in the ANSI code page), named between these two.
inline constexpr std::string_view no_byte_form_start = "The ";
inline constexpr std::string_view no_byte_form_end = " string has no exact form in the ANSI code page. STOP.";
// For a UTF-16 input the texts are taken as UTF-8.
inline constexpr std::string_view not_utf8_end =
    " string isn't valid UTF-8, as a UTF-16 input file needs. STOP.";

inline constexpr std::string_view output_name = "tirvokal.out";
// When not even the parameters can be held in memory.
inline constexpr std::string_view unreadable_parameters_start = "The parameters can't be read: ";

inline constexpr std::string_view unwritable_output_start = "The output file tirvokal.out can't be written: ";
// Between the reason and the path where a failed replace left the old
// content.
inline constexpr std::string_view old_content_kept_at = "; its old content is kept as ";

inline constexpr std::string_view summary_labels[] = {
    "Lines total: ", "Lines found: ", "Found:       ", "Lines limit: ", "After:       ", "Before:      "};

} // namespace tirvokal::driver::texts
