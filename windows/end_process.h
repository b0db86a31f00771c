// The end of the process on Windows.
#pragma once

#include <windows.h>

#include <cstdio>

// Ends the process at once with code, as _exit does on Linux. What the C
// runtime holds in its buffers is written out first; then the process is
// terminated whole, running no code of its own any more: no static
// destructor, no atexit handler, no DLL's detach. So none of them can race
// an action thread still at work (those are never waited for), nor wait for
// a lock that such a thread held when it was stopped.
[[noreturn]] inline void end_process(UINT code) {
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), code);
    ExitProcess(code);  // not reached: the process cannot fail to end itself
}
