// The process on Windows: the C runtime expands wildcards in the arguments
// before main, as a shell does elsewhere, and the system shows no dialog box
// for a failing drive or a crash; the program only ever reports on its console.
#include "main/main.h"

#include <windows.h>

// Read by the MinGW start-up code: * and ? in an argument that match names of
// existing files are replaced by those names; an argument that matches
// nothing stays as it is.
extern "C" {
int _dowildcard = -1;
}

namespace driver {

void prepare_process() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

} // namespace driver
