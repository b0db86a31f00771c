#include "flash/fonts/device_fonts.h"

#include "flash/fonts/sfnt_face.h"

#include <fontconfig/fontconfig.h>
#include <glib.h>

#include <optional>
#include <vector>

namespace {

struct FaceRef {
    std::string file;
    int index = 0;
    bool operator==(const FaceRef& other) const {
        return file == other.file && index == other.index;
    }
};

const FcChar8* text(const char* s) { return reinterpret_cast<const FcChar8*>(s); }

// Chinese as the game shows it: simplified and traditional characters.
bool covers_chinese(FcPattern* font) {
    FcLangSet* langs = nullptr;
    if (FcPatternGetLangSet(font, FC_LANG, 0, &langs) != FcResultMatch)
        return false;
    return FcLangSetHasLang(langs, text("zh-cn")) == FcLangEqual &&
           FcLangSetHasLang(langs, text("zh-tw")) == FcLangEqual;
}

// The outline faces covering Chinese, in the order fontconfig prefers them
// for `generic` in a simplified Chinese text: the player's own preferences
// and the font packages' rules decide.
std::vector<FaceRef> chinese_faces(const char* generic) {
    std::vector<FaceRef> faces;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, text(generic));
    FcPatternAddString(pattern, FC_LANG, text("zh-cn"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    if (set == nullptr)
        return faces;
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* font = set->fonts[i];
        FcChar8* file = nullptr;
        int index = 0;
        FcBool scalable = FcFalse;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
            FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable ||
            !covers_chinese(font))
            continue;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        if (index >> 16 != 0)
            continue;  // a named instance of a variable font
        faces.push_back({reinterpret_cast<const char*>(file), index});
    }
    FcFontSetDestroy(set);
    return faces;
}

// The face as the emulator gets it, or empty (not a usable face, too large).
std::string face_file(const FaceRef& face, const char* name) {
    GMappedFile* mapped = g_mapped_file_new(face.file.c_str(), FALSE, nullptr);
    if (mapped == nullptr)
        return {};
    const std::string_view bytes(g_mapped_file_get_contents(mapped),
                                 g_mapped_file_get_length(mapped));
    std::string result =
        standalone_face(bytes, std::uint32_t(face.index), name, DEVICE_FACE_MAX_BYTES);
    g_mapped_file_unref(mapped);
    return result;
}

const DeviceFace& device_face(DeviceFontRole role) {
    for (const DeviceFace& face : DEVICE_FACES)
        if (face.role == role)
            return face;
    return DEVICE_FACES[0];
}

struct Chosen {
    std::optional<FaceRef> sans, serif, mono;
};

// Sans: the best face that can be served. Serif and mono: the best face for
// them if it can be served and is not the sans face; else they share it.
Chosen choose_faces() {
    Chosen chosen;
    for (const FaceRef& face : chinese_faces(device_face(DeviceFontRole::Sans).generic)) {
        if (!face_file(face, "").empty()) {
            chosen.sans = face;
            break;
        }
    }
    for (DeviceFontRole role : {DeviceFontRole::Serif, DeviceFontRole::Mono}) {
        const std::vector<FaceRef> faces = chinese_faces(device_face(role).generic);
        if (faces.empty() || faces.front() == chosen.sans || face_file(faces.front(), "").empty())
            continue;
        (role == DeviceFontRole::Serif ? chosen.serif : chosen.mono) = faces.front();
    }
    return chosen;
}

}  // namespace

namespace {

std::string font_file(const Chosen& chosen, DeviceFontRole role) {
    const std::optional<FaceRef>& face = role == DeviceFontRole::Sans    ? chosen.sans
                                         : role == DeviceFontRole::Serif ? chosen.serif
                                                                         : chosen.mono;
    return face ? face_file(*face, device_face(role).name) : std::string();
}

}  // namespace

std::string device_font_file(DeviceFontRole role) {
    static const Chosen chosen = choose_faces();
    return font_file(chosen, role);
}

std::string choose_device_font_file(DeviceFontRole role) { return font_file(choose_faces(), role); }
