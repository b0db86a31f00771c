// Vellmir's entry point on Windows: start-up, the message loop, the end.
#include <windows.h>
#include <ole2.h>

#include "core/handshake.h"
#include "startup/main_window.h"
#include "core/program_facts.h"
#include "windows/end_process.h"
#include "windows/main_window.h"
#include "hotkeys/hotkey_table.h"

namespace {

int start_program() {
    OleInitialize(nullptr);  // a single-threaded apartment for the browser
    temp_name_handshake();
    if (!open_main_window()) {
        MessageBoxA(nullptr, STARTUP_FAILED_MESSAGE, PROGRAM_NAME, MB_OK | MB_ICONERROR);
        end_process(static_cast<UINT>(-1));
    }
    if (main_window_exists())
        run_message_loop();
    release_hotkey_table();
    OleUninitialize();
    return 0;
}

}  // namespace

// The process ends here, not through the C runtime's exit: action threads
// still running are not waited for, and they end with the process before
// any teardown could run beside them.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    end_process(static_cast<UINT>(start_program()));
}
