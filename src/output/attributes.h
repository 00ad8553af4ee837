// The old output's extended attributes carried over to the file that
// replaces it: its access list, the user's own attributes and its security
// label, as a copy made in its place would have them.
#pragma once

#include <string>
#include <string_view>

namespace tirvokal::output {

// Whether an extended attribute called `name` goes with the file's contents
// to its replacement: the POSIX access list, every user.* attribute and the
// security label. Capabilities and integrity hashes belong to the old bytes
// and stay behind, as a write over the old file would drop them.
bool carried_over(std::string_view name);

// Sets on the file open as `fd` every attribute of the file at `old_path`
// that is carried over. What the file system or the process cannot carry is
// left behind: nothing here fails the run.
void take_attributes(const std::string& old_path, int fd);

} // namespace tirvokal::output
