// The system's Chinese faces for the Flash emulator's device fonts (Linux).
//
// A Flash movie names a device font (_sans, 宋体, Microsoft YaHei, ...) and
// the player's system draws it. The emulator knows no Chinese face of its
// own, so the program hands it up to three of the system's, found through
// fontconfig, each under the name of the Windows face it stands in for. Names
// the emulator does not know fall back to its sans entry.
#pragma once

#include <string>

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

// Main thread. The font file for a role, or empty when the role has no face of
// its own: the serif or mono role when the system's best face for it is the
// sans face, too large, or does not cover Chinese (simplified and
// traditional); the sans role when no face under the limit covers Chinese.
// The faces are chosen once, on the first call.
std::string device_font_file(DeviceFontRole role);

// The same, chosen afresh from fontconfig's current configuration.
std::string choose_device_font_file(DeviceFontRole role);
