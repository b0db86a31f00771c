// Registering a window class of the program's own (Win32).
#pragma once

#include <windows.h>

// Registers `name` with `procedure`, the arrow cursor and `background` (none:
// the window paints itself). True when the class exists afterwards, whether
// registered now or before.
inline bool register_window_class(HINSTANCE instance, const wchar_t* name, WNDPROC procedure,
                                  HBRUSH background = nullptr) {
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.hbrBackground = background;
    window_class.lpszClassName = name;
    return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}
