/*
 * These tests check standalone_face, which takes a font file (a single sfnt or a "ttcf"
 * collection), a face index, a name and a size limit, and returns a one-face font or an empty
 * string. The helpers build font files in memory: directory writes a header and table records, and
 * single_font and collection place the table contents after the directories. read_tables and
 * full_name parse the result back, checking record order, searchRange and 4-byte alignment. Table
 * contents are short distinct strings, so each test can check which tables were copied, byte for
 * byte, and which were dropped.
 */
#include "flash/fonts/sfnt_face.h"

#include "flash/fonts/sfnt_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

// Reads a big-endian 16-bit value; at() throws std::out_of_range past the end, so an output that
// is too short fails the test instead of reading out of bounds.
std::uint32_t get16(const std::string& in, std::size_t at) {
    return std::uint32_t(std::uint8_t(in.at(at))) << 8 | std::uint8_t(in.at(at + 1));
}
std::uint32_t get32(const std::string& in, std::size_t at) {
    return get16(in, at) << 16 | get16(in, at + 2);
}

using Tables = std::vector<std::pair<std::string, std::string>>;  // tag, contents

// A table directory at `base` whose tables follow at `data_at` in `file`.
void directory(std::string& file, const Tables& tables, std::size_t data_at) {
    // sfnt version 1.0, then numTables; searchRange, entrySelector and rangeShift are left zero in
    // every input, and each record's checksum is zero.
    put32(file, 0x00010000);
    put16(file, std::uint32_t(tables.size()));
    put16(file, 0);
    put16(file, 0);
    put16(file, 0);
    for (const auto& [t, contents] : tables) {
        file += t;
        put32(file, 0);
        // Offsets are not padded: with the 11 GLYPH_TABLES the directory takes 12 + 16 * 11 = 188
        // bytes, "CMAP" sits at 188 and "GLYPHS-SHARED" at 192, so "HEAD" starts at 205, which is
        // not a multiple of 4. Alignment is only checked on the output.
        put32(file, std::uint32_t(data_at));
        put32(file, std::uint32_t(contents.size()));
        data_at += contents.size();
    }
}

std::string single_font(const Tables& tables) {
    std::string file;
    // Data begins right after the 12-byte header and one 16-byte record per table.
    directory(file, tables, 12 + 16 * tables.size());
    for (const auto& table : tables)
        file += table.second;
    return file;
}

// Two faces sharing their glyph tables, as a collection does.
std::string collection(const Tables& first, const Tables& second) {
    std::string header = "ttcf";
    put32(header, 0x00010000);
    put32(header, 2);
    // The collection header is tag, version, face count and two 4-byte offsets, 20 bytes, so the
    // first directory starts at 20 and the second directly after it.
    const std::size_t first_at = 20, second_at = first_at + 12 + 16 * first.size();
    put32(header, first_at);
    put32(header, std::uint32_t(second_at));
    std::size_t data_at = second_at + 12 + 16 * second.size();
    std::string file = header;
    directory(file, first, data_at);
    for (const auto& table : first)
        data_at += table.second.size();
    // The second face's records point past all of the first face's data, so each face has its own
    // copy of every table in the file.
    directory(file, second, data_at);
    for (const auto& table : first)
        file += table.second;
    for (const auto& table : second)
        file += table.second;
    return file;
}

// The tables of a font file as tag -> contents, checking the directory.
std::map<std::string, std::string> read_tables(const std::string& file) {
    std::map<std::string, std::string> tables;
    const std::uint32_t count = get16(file, 4);
    // Only checks that searchRange is 16 * 2^entrySelector; for example, entrySelector 3 must go
    // with searchRange 128.
    EXPECT_EQ(get16(file, 6), 16 * (1u << get16(file, 8)));  // searchRange and entrySelector
    std::string previous;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t record = 12 + 16 * i;
        const std::string t = file.substr(record, 4);
        // previous starts empty, and every 4-byte tag compares greater than "", so the first
        // record passes; a repeated tag fails, because it is not strictly greater.
        EXPECT_LT(previous, t) << "table records are sorted by tag";
        previous = t;
        const std::uint32_t offset = get32(file, record + 8), length = get32(file, record + 12);
        EXPECT_EQ(offset % 4, 0u) << t;
        // substr throws if the offset is past the end, and shortens a length that runs past the
        // end.
        tables[t] = file.substr(offset, length);
    }
    return tables;
}

// The full name (name ID 4) of a name table, decoded from UTF-16BE as long as
// it stays within the BMP (enough for these tests).
std::u16string full_name(const std::string& name) {
    // The name table header holds format, record count and the offset of the string storage;
    // 12-byte records start at 6, with nameID at +6, length at +8 and offset at +10. Platform and
    // encoding IDs are not checked.
    const std::uint32_t count = get16(name, 2), strings = get16(name, 4);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t r = 6 + 12 * i;
        if (get16(name, r + 6) != 4)
            continue;
        std::u16string text;
        const std::uint32_t length = get16(name, r + 8), offset = get16(name, r + 10);
        for (std::uint32_t j = 0; j < length; j += 2)
            text += char16_t(get16(name, strings + offset + j));
        return text;
    }
    // Empty when no record has name ID 4.
    return u"";
}

// The tags are not in sorted order ("EBDT" sorts before lowercase tags), so the sorting check in
// read_tables tests standalone_face's own ordering. The name table holds "OLD NAME" so a test can
// see it replaced.
const Tables GLYPH_TABLES = {{"cmap", "CMAP"},    {"glyf", "GLYPHS-SHARED"}, {"head", "HEAD"},
                             {"hhea", "HHEA"},    {"hmtx", "HMTX"},          {"loca", "LOCA"},
                             {"maxp", "MAXP"},    {"name", "OLD NAME"},      {"post", "POST-NAMES"},
                             {"EBDT", "BITMAPS"}, {"vmtx", "VERTICAL"}};

// Appends at the end, so without followed by with moves a table to the last place.
Tables with(Tables tables, const std::string& t, const std::string& contents) {
    tables.emplace_back(t, contents);
    return tables;
}

Tables without(Tables tables, const std::string& t) {
    Tables out;
    for (auto& table : tables)
        if (table.first != t)
            out.push_back(table);
    return out;
}

// 1 MiB, far above the size of any font these tests build.
constexpr std::size_t ANY_SIZE = 1 << 20;
// 宋体, "SimSun"
const char SONGTI[] = "宋体";

}  // namespace

TEST(StandaloneFace, KeepsTheDrawingTablesAndNamesTheFace) {
    const std::string out = standalone_face(single_font(GLYPH_TABLES), 0, SONGTI, ANY_SIZE);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(get32(out, 0), 0x00010000u);
    const auto tables = read_tables(out);
    for (const char* kept : {"cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp"})
        EXPECT_EQ(tables.count(kept), 1u) << kept;
    for (const char* dropped : {"post", "EBDT", "vmtx"})
        EXPECT_EQ(tables.count(dropped), 0u) << dropped;
    EXPECT_EQ(tables.at("glyf"), "GLYPHS-SHARED");
    // The UTF-8 name comes back as UTF-16BE: U+5B8B U+4F53.
    EXPECT_EQ(full_name(tables.at("name")), u"\u5B8B\u4F53");
}

TEST(StandaloneFace, TakesTheAskedFaceOfACollection) {
    // The second face differs from the first only in its hmtx, which also moves to the end of its
    // table list.
    const Tables second = with(without(GLYPH_TABLES, "hmtx"), "hmtx", "MONO-WIDTHS");
    const std::string file = collection(GLYPH_TABLES, second);
    const std::string first_face = standalone_face(file, 0, "A", ANY_SIZE);
    const std::string second_face = standalone_face(file, 1, "B", ANY_SIZE);
    ASSERT_FALSE(first_face.empty());
    ASSERT_FALSE(second_face.empty());
    EXPECT_EQ(read_tables(first_face).at("hmtx"), "HMTX");
    EXPECT_EQ(read_tables(second_face).at("hmtx"), "MONO-WIDTHS");
    EXPECT_EQ(read_tables(second_face).at("glyf"), "GLYPHS-SHARED");
    EXPECT_EQ(full_name(read_tables(second_face).at("name")), u"B");
    // Index 2 is past the face count of 2.
    EXPECT_TRUE(standalone_face(file, 2, "C", ANY_SIZE).empty());
}

TEST(StandaloneFace, OutlinesInCffWillDo) {
    // A "CFF " table takes the place of glyf and loca and is kept.
    const Tables cff = with(without(without(GLYPH_TABLES, "glyf"), "loca"), "CFF ", "CFF-OUTLINES");
    EXPECT_EQ(read_tables(standalone_face(single_font(cff), 0, "A", ANY_SIZE)).at("CFF "),
              "CFF-OUTLINES");
}

TEST(StandaloneFace, RefusesWhatIsNoUsableFace) {
    // The last table, one that is kept, reaches past the end.
    std::string past_end = single_font(with(without(GLYPH_TABLES, "cmap"), "cmap", "CMAP"));
    // cmap was moved last, so cutting 2 bytes leaves a kept table reaching past the end.
    past_end.resize(past_end.size() - 2);
    const std::string twice = single_font(with(GLYPH_TABLES, "cmap", "CMAP2"));
    std::string huge_count = single_font(GLYPH_TABLES);
    // Bytes 4 and 5 are numTables, which becomes 65535; those records would need 12 + 16 * 65535
    // bytes.
    huge_count[4] = huge_count[5] = char(0xFF);
    std::string bad_collection = collection(GLYPH_TABLES, GLYPH_TABLES);
    // Bytes 12 to 15 hold the first face's offset; a high byte of 0x7F puts it at 0x7F000000 or
    // beyond.
    bad_collection[12] = char(0x7F);  // the first face's offset, far past the end
    const struct {
        const char* what;
        std::string font;
        std::uint32_t index;
    } cases[] = {
        {"empty", "", 0},
        {"too short for a header", std::string("\x00\x01\x00", 3), 0},
        {"a second face of a single font", single_font(GLYPH_TABLES), 1},
        {"no cmap", single_font(without(GLYPH_TABLES, "cmap")), 0},
        {"no outlines", single_font(without(GLYPH_TABLES, "glyf")), 0},
        {"no head", single_font(without(GLYPH_TABLES, "head")), 0},
        {"a table past the end", past_end, 0},
        {"a table twice", twice, 0},
        {"more tables than the file holds", huge_count, 0},
        {"a collection's face past the end", bad_collection, 0},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(standalone_face(c.font, c.index, "A", ANY_SIZE).empty()) << c.what;
}

TEST(StandaloneFace, RefusesAFaceLargerThanAllowed) {
    const std::string font = single_font(GLYPH_TABLES);
    const std::size_t size = standalone_face(font, 0, "A", ANY_SIZE).size();
    // The limit is inclusive: exactly the output size passes, and one byte less gives an empty
    // result.
    EXPECT_EQ(standalone_face(font, 0, "A", size).size(), size);
    EXPECT_TRUE(standalone_face(font, 0, "A", size - 1).empty());
}

TEST(StandaloneFace, ANameThatIsNotUtf8IsStillWritten) {
    const std::string out =
        standalone_face(single_font(GLYPH_TABLES), 0, "a\xFF\xE5\xAE", ANY_SIZE);
    // Expects one U+FFFD for each of the three bytes after 'a': for 0xFF, and separately for 0xE5
    // and 0xAE of the cut-off sequence.
    EXPECT_EQ(full_name(read_tables(out).at("name")), u"a\uFFFD\uFFFD\uFFFD");
}
