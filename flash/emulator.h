// Flash content in the game page, through the bundled Ruffle emulator
// (WebKitGTK only). Ruffle's files are served to pages from a URI scheme of
// our own, FLASH_EMULATOR_SCHEME, and a small user script loads Ruffle into a
// page once the page shows an <embed> or <object>.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#if VELLMIR_FLASH_EMULATOR

// Call once, right after creating the game view and before it loads
// anything. Registers the scheme (secure, CORS-enabled) on the view's context,
// answering the emulator's files and the device fonts to this view alone, and
// adds the user script to the view's content manager. When the emulator's
// files are not found, nothing is changed.
void install_flash_emulator(WebKitWebView* view);

// The folder holding ruffle.js: for the build tree's program the "ruffle/"
// beside it; else the installed one (VELLMIR_FLASH_EMULATOR_INSTALLED), else
// the one an unpacked package holds ("../share/vellmir/ruffle/" from the
// executable's folder). Empty when none holds ruffle.js.
std::string flash_emulator_folder();

#else

// Built without the emulator (VELLMIR_FLASH_EMULATOR=OFF): pages are left alone.
inline void install_flash_emulator(WebKitWebView*) {}

#endif
