// The system's Chinese faces for the Flash emulator's device fonts (Linux).
//
// A Flash movie names a device font (_sans, 宋体, Microsoft YaHei, ...) and
// the player's system draws it. The emulator knows no Chinese face of its
// own, so the program hands it up to three of the system's, found through
// fontconfig, each under the name of the Windows face it stands in for. Names
// the emulator does not know fall back to its sans entry.
#pragma once

#include <glib.h>

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>

enum class DeviceFontRole { Sans, Serif, Mono };

struct DeviceFace {
    DeviceFontRole role;
    // The fontconfig generic family whose best Chinese face plays the role.
    const char* generic;
    // The last part of the face's address on the emulator's scheme.
    const char* file;
    // The name the face is given, UTF-8: a name Chinese games ask for.
    const char* name;
};

inline constexpr DeviceFace DEVICE_FACES[] = {
    // 微软雅黑, "Microsoft YaHei": Windows' Chinese UI face.
    {DeviceFontRole::Sans, "sans-serif", "sans", "微软雅黑"},
    // 宋体, "SimSun": the serif face of Chinese text and game lists.
    {DeviceFontRole::Serif, "serif", "serif", "宋体"},
    // 新宋体, "NSimSun": SimSun with fixed-width Latin.
    {DeviceFontRole::Mono, "monospace", "mono", "新宋体"},
};

// A face the emulator keeps whole in its memory, twice while it loads it: a
// larger one is passed over (Debian's Noto CJK faces are 15 to 23 MiB once cut).
constexpr std::size_t DEVICE_FACE_MAX_BYTES = 8u << 20;

// The faces as the emulator gets them: a font file for each role, its bytes
// held once and shared by every request for it.
class DeviceFontFiles {
public:
    DeviceFontFiles() = default;
    DeviceFontFiles(const DeviceFontFiles&) = delete;
    DeviceFontFiles& operator=(const DeviceFontFiles&) = delete;
    ~DeviceFontFiles();

    // The role's font file (owned by this), or null when the role has no face
    // of its own: the serif or mono role when the system's best face for it is
    // the sans face, too large, or does not cover Chinese (simplified and
    // traditional); the sans role when no face under the limit covers Chinese.
    GBytes* file(DeviceFontRole role) const { return files_[std::size_t(role)]; }

private:
    friend std::unique_ptr<DeviceFontFiles> choose_device_font_files();
    GBytes* files_[std::size(DEVICE_FACES)] = {};
};

// Any thread. The faces chosen afresh from fontconfig's current
// configuration and cut, each under its role's name: a face is cut at most
// once, and one too large is passed over before anything of it is copied.
std::unique_ptr<DeviceFontFiles> choose_device_font_files();

// Main thread. Starts choosing the program's faces on a thread of their own
// (choose_device_font_files); once: later calls do nothing. The program
// calls fontconfig from that thread alone.
void prepare_device_fonts();

// Main thread. Calls `ready` with the program's faces, on the main thread:
// at once when they are chosen, else from the main loop once they are
// (starting the choice if nothing has). The faces are chosen once and kept
// as long as the program runs.
void when_device_fonts_ready(std::function<void(const DeviceFontFiles&)> ready);
