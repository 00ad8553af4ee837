// The platform's half of the console: handing one print's bytes to standard
// output, a byte stream or a console window as the platform has it. One file
// per platform implements it; the print operations in console.cpp are the
// same everywhere.
#pragma once

#include <string_view>

namespace tirvokal::cli {

// Writes every byte, or stops at the first failed write and returns false;
// the rest of that print is dropped.
bool write_console(std::string_view bytes);

} // namespace tirvokal::cli
