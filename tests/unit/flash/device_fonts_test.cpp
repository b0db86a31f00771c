// Which of the system's faces the emulator gets, on a fontconfig
// configuration of the test's own: a fonts folder holding Debian's
// WenQuanYi Micro Hei (sans and mono faces in one collection) and a large
// Chinese face that the configuration prefers for sans-serif and serif.
#include "flash/fonts/device_fonts.h"
#include "flash/fonts/sfnt_face.h"

#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char MICRO_HEI[] = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// A font file's bytes; empty for none.
std::string contents(GBytes* file) {
    if (file == nullptr)
        return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(file, &size));
    return std::string(data, size);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

// Micro Hei's sans face named "Big Hei", past the size limit by a GPOS
// table of zeros (a table that is kept, so it counts): one more record in
// the directory, the tables moved by its 16 bytes, the new one at the end.
std::string big_face(const std::string& micro_hei) {
    const std::string face = standalone_face(micro_hei, 0, "Big Hei", std::string::npos);
    const std::uint32_t count = std::uint32_t(std::uint8_t(face[4])) << 8 | std::uint8_t(face[5]);
    std::string out = face.substr(0, 4);
    auto put16 = [&out](std::uint32_t v) {
        out += char(v >> 8);
        out += char(v & 0xFF);
    };
    auto put32 = [&](std::uint32_t v) {
        put16(v >> 16);
        put16(v & 0xFFFF);
    };
    put16(count + 1);
    put16(0);
    put16(0);
    put16(0);
    const std::size_t padding = DEVICE_FACE_MAX_BYTES + 1;
    std::string records;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string record = face.substr(12 + 16 * i, 16);
        std::uint32_t offset = 0;
        for (int b = 8; b < 12; ++b)
            offset = offset << 8 | std::uint8_t(record[b]);
        offset += 16;  // one more record before the tables
        for (int b = 11; b >= 8; --b, offset >>= 8)
            record[b] = char(offset & 0xFF);
        records += record;
    }
    out += records;
    out += "GPOS";
    put32(0);
    put32(std::uint32_t(face.size() + 16));
    put32(std::uint32_t(padding));
    out += face.substr(12 + 16 * count);
    out.append(padding, '\0');
    return out;
}

class DeviceFontsTest : public ::testing::Test {
protected:
    void SetUp() override {
        micro_hei_ = read_file(MICRO_HEI);
        if (micro_hei_.empty())
            GTEST_SKIP() << "no " << MICRO_HEI << " (Debian package fonts-wqy-microhei)";
        folder_ = g_dir_make_tmp("vellmir-fonts-XXXXXX", nullptr);
        ASSERT_NE(folder_, nullptr);
        fonts_ = std::string(folder_) + "/fonts";
        g_mkdir(fonts_.c_str(), 0700);
    }

    void TearDown() override {
        FcConfigSetCurrent(nullptr);
        if (folder_ != nullptr) {
            const std::string command = std::string("rm -rf '") + folder_ + "'";
            ASSERT_EQ(std::system(command.c_str()), 0);
            g_free(folder_);
        }
    }

    // A configuration of the fonts folder alone; `rules` go inside it.
    void use_configuration(const std::string& rules) {
        const std::string file = std::string(folder_) + "/fonts.conf";
        write_file(file, "<?xml version=\"1.0\"?><fontconfig><dir>" + fonts_ + "</dir><cachedir>" +
                             folder_ + "/cache</cachedir>" + rules + "</fontconfig>");
        FcConfig* config = FcConfigCreate();
        ASSERT_TRUE(
            FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(file.c_str()), FcTrue));
        ASSERT_TRUE(FcConfigBuildFonts(config));
        ASSERT_TRUE(FcConfigSetCurrent(config));
        FcConfigDestroy(config);  // the current configuration keeps its own reference
    }

    std::string face(std::uint32_t index, DeviceFontRole role) const {
        for (const DeviceFace& f : DEVICE_FACES)
            if (f.role == role)
                return standalone_face(micro_hei_, index, f.name, DEVICE_FACE_MAX_BYTES);
        return {};
    }

    std::string micro_hei_, fonts_;
    gchar* folder_ = nullptr;
};

const char PREFER_BIG_HEI[] =
    "<alias><family>sans-serif</family><prefer><family>Big Hei</family></prefer></alias>"
    "<alias><family>serif</family><prefer><family>Big Hei</family></prefer></alias>"
    "<alias><family>monospace</family><prefer><family>WenQuanYi Micro Hei Mono</family>"
    "</prefer></alias>";

}  // namespace

TEST_F(DeviceFontsTest, EachRoleGetsTheBestFaceThatCanBeServed) {
    write_file(fonts_ + "/wqy-microhei.ttc", micro_hei_);
    write_file(fonts_ + "/big.ttf", big_face(micro_hei_));
    use_configuration(PREFER_BIG_HEI);
    const std::unique_ptr<DeviceFontFiles> files = choose_device_font_files();
    // Sans: Big Hei is preferred but too large, so the next face, Micro Hei.
    EXPECT_EQ(contents(files->file(DeviceFontRole::Sans)), face(0, DeviceFontRole::Sans));
    // Serif: its best face is too large; it shares the sans face.
    EXPECT_EQ(files->file(DeviceFontRole::Serif), nullptr);
    // Mono: Micro Hei's mono face, under its own name.
    EXPECT_EQ(contents(files->file(DeviceFontRole::Mono)), face(1, DeviceFontRole::Mono));
}

TEST_F(DeviceFontsTest, ARoleWhoseBestFaceIsTheSansFaceSharesIt) {
    write_file(fonts_ + "/wqy-microhei.ttc", micro_hei_);
    use_configuration(
        "<alias><family>monospace</family><prefer><family>WenQuanYi Micro Hei</family>"
        "</prefer></alias>");
    const std::unique_ptr<DeviceFontFiles> files = choose_device_font_files();
    EXPECT_EQ(contents(files->file(DeviceFontRole::Sans)), face(0, DeviceFontRole::Sans));
    EXPECT_EQ(files->file(DeviceFontRole::Mono), nullptr);
}

TEST_F(DeviceFontsTest, NoChineseFaceNoFile) {
    write_file(fonts_ + "/big.ttf", big_face(micro_hei_));
    use_configuration(PREFER_BIG_HEI);
    const std::unique_ptr<DeviceFontFiles> files = choose_device_font_files();
    for (DeviceFontRole role : {DeviceFontRole::Sans, DeviceFontRole::Serif, DeviceFontRole::Mono})
        EXPECT_EQ(files->file(role), nullptr);
}

// The program's faces (the only test here to ask for them: they are chosen
// once a process). Chosen on a thread of their own: the requests made before
// they are ready wait, and are answered from the main loop; every request,
// before or after, gets the same bytes of each face.
TEST_F(DeviceFontsTest, EveryRequestSharesTheFacesChosenOnce) {
    write_file(fonts_ + "/wqy-microhei.ttc", micro_hei_);
    write_file(fonts_ + "/big.ttf", big_face(micro_hei_));
    use_configuration(PREFER_BIG_HEI);
    using Answer = std::array<GBytes*, 3>;  // sans, serif, mono
    std::vector<Answer> answers;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    auto request = [&answers, loop] {
        when_device_fonts_ready([&answers, loop](const DeviceFontFiles& files) {
            answers.push_back({files.file(DeviceFontRole::Sans), files.file(DeviceFontRole::Serif),
                               files.file(DeviceFontRole::Mono)});
            if (answers.size() == 2)
                g_main_loop_quit(loop);
        });
    };

    prepare_device_fonts();
    request();
    request();
    EXPECT_TRUE(answers.empty()) << "answered before the main loop ran";
    const guint timeout = g_timeout_add_seconds(
        60, [](gpointer data) { return g_main_loop_quit(static_cast<GMainLoop*>(data)), FALSE; },
        loop);
    g_main_loop_run(loop);
    ASSERT_EQ(answers.size(), 2u) << "the faces were not ready within 60 s";
    g_source_remove(timeout);
    g_main_loop_unref(loop);
    request();  // ready: answered at once
    ASSERT_EQ(answers.size(), 3u);

    for (const Answer& answer : answers)
        EXPECT_EQ(answer, answers[0]);
    EXPECT_EQ(contents(answers[0][0]), face(0, DeviceFontRole::Sans));
    EXPECT_EQ(answers[0][1], nullptr);
    EXPECT_EQ(contents(answers[0][2]), face(1, DeviceFontRole::Mono));
}
