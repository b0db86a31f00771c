#include "flash/fonts/device_fonts.h"

#include "flash/fonts/sfnt_face.h"

#include <fontconfig/fontconfig.h>
#include <gio/gio.h>
#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

struct FaceRef {
    std::string file;
    int index = 0;
    bool operator==(const FaceRef& other) const {
        return file == other.file && index == other.index;
    }
    bool operator!=(const FaceRef& other) const { return !(*this == other); }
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

void delete_string(gpointer bytes) { delete static_cast<std::string*>(bytes); }

// The face cut out of its file under `name`, or null (not a usable face, or
// too large: standalone_face knows the size before it copies anything).
GBytes* cut_face(const FaceRef& face, const char* name) {
    GMappedFile* mapped = g_mapped_file_new(face.file.c_str(), FALSE, nullptr);
    if (mapped == nullptr)
        return nullptr;
    const std::string_view bytes(g_mapped_file_get_contents(mapped),
                                 g_mapped_file_get_length(mapped));
    auto* cut = new std::string(
        standalone_face(bytes, std::uint32_t(face.index), name, DEVICE_FACE_MAX_BYTES));
    g_mapped_file_unref(mapped);
    if (cut->empty()) {
        delete cut;
        return nullptr;
    }
    return g_bytes_new_with_free_func(cut->data(), cut->size(), delete_string, cut);
}

const DeviceFace& device_face(DeviceFontRole role) {
    for (const DeviceFace& face : DEVICE_FACES)
        if (face.role == role)
            return face;
    return DEVICE_FACES[0];
}

}  // namespace

DeviceFontFiles::~DeviceFontFiles() {
    for (GBytes* file : files_)
        if (file != nullptr)
            g_bytes_unref(file);
}

// Sans: the best face that can be served. Serif and mono: the best face for
// them if it can be served and is not the sans face; else they share it.
std::unique_ptr<DeviceFontFiles> choose_device_font_files() {
    static_assert(std::size_t(DeviceFontRole::Sans) == 0 &&
                      std::size_t(DeviceFontRole::Serif) == 1 &&
                      std::size_t(DeviceFontRole::Mono) == 2,
                  "DeviceFontFiles keeps the roles in DEVICE_FACES' order");
    auto files = std::make_unique<DeviceFontFiles>();
    std::optional<FaceRef> sans;
    const DeviceFace& sans_face = device_face(DeviceFontRole::Sans);
    for (const FaceRef& face : chinese_faces(sans_face.generic)) {
        if (GBytes* file = cut_face(face, sans_face.name)) {
            files->files_[std::size_t(DeviceFontRole::Sans)] = file;
            sans = face;
            break;
        }
    }
    for (DeviceFontRole role : {DeviceFontRole::Serif, DeviceFontRole::Mono}) {
        const DeviceFace& role_face = device_face(role);
        const std::vector<FaceRef> faces = chinese_faces(role_face.generic);
        if (!faces.empty() && faces.front() != sans)
            files->files_[std::size_t(role)] = cut_face(faces.front(), role_face.name);
    }
    return files;
}

namespace {

// The program's faces: chosen on a worker thread, handed to the main thread
// by the task that ran it, and from then on read there alone.
struct ProgramFaces {
    bool started = false;
    std::unique_ptr<DeviceFontFiles> files;  // once chosen
    std::vector<std::function<void(const DeviceFontFiles&)>> waiting;
};

ProgramFaces& program_faces() {
    static auto* faces = new ProgramFaces;  // kept as long as the program runs
    return *faces;
}

void delete_files(gpointer files) { delete static_cast<DeviceFontFiles*>(files); }

void choose_in_thread(GTask* task, gpointer, gpointer, GCancellable*) {
    g_task_return_pointer(task, choose_device_font_files().release(), delete_files);
}

// Main loop: the faces are chosen.
void chosen(GObject*, GAsyncResult* result, gpointer) {
    ProgramFaces& faces = program_faces();
    faces.files.reset(
        static_cast<DeviceFontFiles*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
    const auto waiting = std::move(faces.waiting);
    faces.waiting.clear();
    for (const auto& ready : waiting)
        ready(*faces.files);
}

}  // namespace

void prepare_device_fonts() {
    ProgramFaces& faces = program_faces();
    if (faces.started)
        return;
    faces.started = true;
    GTask* task = g_task_new(nullptr, nullptr, chosen, nullptr);
    g_task_run_in_thread(task, choose_in_thread);
    g_object_unref(task);
}

void when_device_fonts_ready(std::function<void(const DeviceFontFiles&)> ready) {
    ProgramFaces& faces = program_faces();
    if (faces.files != nullptr) {
        ready(*faces.files);
        return;
    }
    faces.waiting.push_back(std::move(ready));
    prepare_device_fonts();
}
