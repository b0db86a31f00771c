// The browser's folders and F2's cache clearing on WebKitGTK, as the game
// view (linux/game_view.cpp) sets them up. Linux only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

// The browser's data folder, $XDG_DATA_HOME/vellmir: cookies and what pages
// store on purpose. Not created here.
std::string browser_data_folder();

// Where WebKit keeps its HTTP cache, $XDG_CACHE_HOME/vellmir. Not created
// here. F2's folder walk (browser_cache_folder(), actions/game_actions.h)
// takes it only where it holds none of the browser's data.
std::string browser_http_cache_folder();

// False when F2 may not delete the files below `cache`: it is `data`, holds
// it, or lies inside it (say $XDG_CACHE_HOME set to $XDG_DATA_HOME), by name
// or through links, where the cookies and game saves would go with it.
bool cache_folder_is_apart(const std::string& cache, const std::string& data);

// Main thread: the data manager whose cached downloads F2 clears, and the
// thread it lives on; null once the window is closing (F2 then clears
// nothing more).
void set_cache_data_manager(WebKitWebsiteDataManager* manager);
