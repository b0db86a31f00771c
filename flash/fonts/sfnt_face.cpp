/*
 * Rebuilds one face of a font file or collection as a standalone font that keeps only the tables
 * listed in KEPT_TABLES, plus a newly written name table. standalone_face finds the face's table
 * directory, collects the wanted tables as views into the input, adds the name table, sorts by
 * tag, and works out the final size before font_file copies anything. Any malformed input, or a
 * result over the caller's limit, gives an empty string.
 */
#include "flash/fonts/sfnt_face.h"

#include "flash/fonts/sfnt_bytes.h"

#include <glib.h>

#include <algorithm>
#include <vector>

namespace {

// Packs the four characters big-endian, first in the top byte, so comparing tags as numbers orders
// them as their bytes sort.
constexpr std::uint32_t tag(const char (&t)[5]) {
    return std::uint32_t(std::uint8_t(t[0])) << 24 | std::uint32_t(std::uint8_t(t[1])) << 16 |
           std::uint32_t(std::uint8_t(t[2])) << 8 | std::uint32_t(std::uint8_t(t[3]));
}

// What text drawing needs of a face; everything else stays behind. The name
// table is always written anew.
constexpr std::uint32_t KEPT_TABLES[] = {
    tag("CFF "), tag("CFF2"), tag("GPOS"), tag("OS/2"), tag("cmap"), tag("glyf"),
    tag("head"), tag("hhea"), tag("hmtx"), tag("kern"), tag("loca"), tag("maxp"),
};
constexpr std::uint32_t NAME_TABLE = tag("name");
constexpr std::uint32_t COLLECTION = tag("ttcf");

// A view into the input or into the new name string; nothing is copied until font_file.
struct Table {
    std::uint32_t tag;
    std::string_view data;
};

// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
std::size_t padded(std::size_t size) { return (size + 3) & ~std::size_t(3); }

std::uint32_t checksum(std::string_view data) {
    std::uint32_t sum = 0;
    // Sums the data as big-endian 32-bit words, with zero bytes padding the last word, and lets
    // the sum wrap modulo 2^32.
    for (std::size_t i = 0; i < data.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t j = 0; j < 4; ++j)
            word = word << 8 | (i + j < data.size() ? std::uint8_t(data[i + j]) : 0);
        sum += word;
    }
    return sum;
}

// UTF-8 to UTF-16BE; a malformed sequence becomes U+FFFD.
std::string utf16be(std::string_view text) {
    gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
    glong units = 0;
    // When this returns null, the loop below writes nothing and the name is empty.
    gunichar2* utf16 = g_utf8_to_utf16(valid, -1, nullptr, &units, nullptr);
    std::string out;
    for (glong i = 0; utf16 != nullptr && i < units; ++i)
        put16(out, utf16[i]);
    g_free(utf16);
    g_free(valid);
    return out;
}

// A name table of one language (Windows, Unicode BMP, Chinese (PRC)) naming
// the face `name`: family (1), subfamily "Regular" (2), full name (4).
std::string name_table(std::string_view name) {
    const std::string family = utf16be(name);
    const std::string regular = utf16be("Regular");
    struct Record {
        std::uint32_t id;
        const std::string* text;
    };
    const Record records[] = {{1, &family}, {2, &regular}, {4, &family}};
    const std::uint32_t count = sizeof records / sizeof records[0];
    std::string out;
    put16(out, 0);               // format
    put16(out, count);           // records
    // The strings follow the 6-byte header and 12 bytes per record: 6 + 12 * 3 = 42.
    put16(out, 6 + 12 * count);  // where the strings start
    std::uint32_t offset = 0;
    // Family and full name carry the same text, but each record gets its own copy at its own
    // running offset.
    for (const Record& r : records) {
        put16(out, 3);       // platform: Windows
        put16(out, 1);       // encoding: Unicode BMP
        put16(out, 0x0804);  // language: Chinese (PRC)
        put16(out, r.id);
        put16(out, std::uint32_t(r.text->size()));
        put16(out, offset);
        offset += std::uint32_t(r.text->size());
    }
    for (const Record& r : records)
        out += *r.text;
    return out;
}

// Where face `index` of `font` has its table directory.
bool face_directory(std::string_view font, std::uint32_t index, std::uint32_t& face) {
    std::uint32_t first = 0;
    if (!read32(font, 0, first))
        return false;
    // A single font has one face with its directory at offset 0, so any other index fails.
    if (first != COLLECTION) {
        face = 0;
        return index == 0;
    }
    std::uint32_t faces = 0;
    // In a collection, the face count is at byte 8, and the directory offsets follow from byte 12,
    // four bytes each.
    return read32(font, 8, faces) && index < faces &&
           read32(font, 12 + 4 * std::size_t(index), face);
}

bool has(const std::vector<Table>& tables, std::uint32_t t) {
    return std::any_of(tables.begin(), tables.end(), [t](const Table& k) { return k.tag == t; });
}

// The face's tables that drawing needs, each once and inside the file; false
// when the directory is malformed.
bool kept_tables(std::string_view font, std::uint32_t face, std::uint32_t count,
                 std::vector<Table>& tables) {
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each record is 16 bytes after the 12-byte directory header: tag, checksum, offset,
        // length; the checksum is not read.
        const std::size_t record = std::size_t(face) + 12 + 16 * std::size_t(i);
        std::uint32_t t = 0, offset = 0, length = 0;
        if (!read32(font, record, t) || !read32(font, record + 8, offset) ||
            !read32(font, record + 12, length))
            return false;
        // binary_search relies on KEPT_TABLES being in ascending tag order, which holds because
        // upper-case letters and the space sort below lower-case ones.
        if (!std::binary_search(std::begin(KEPT_TABLES), std::end(KEPT_TABLES), t))
            continue;
        // A table that reaches past the file, or a tag listed twice, rejects the whole face.
        if (offset > font.size() || font.size() - offset < length || has(tables, t))
            return false;
        tables.push_back({t, font.substr(offset, length)});
    }
    // Outlines are required: either glyf together with loca, or CFF or CFF2.
    const bool outlines = (has(tables, tag("glyf")) && has(tables, tag("loca"))) ||
                          has(tables, tag("CFF ")) || has(tables, tag("CFF2"));
    return outlines && has(tables, tag("head")) && has(tables, tag("hhea")) &&
           has(tables, tag("hmtx")) && has(tables, tag("maxp")) && has(tables, tag("cmap"));
}

// A font file of `tables` (sorted by tag), `size` bytes in all.
std::string font_file(std::uint32_t version, const std::vector<Table>& tables, std::size_t size) {
    std::string out;
    out.reserve(size);
    const std::uint32_t n = std::uint32_t(tables.size());
    std::uint32_t power = 1, log2 = 0;
    // power becomes the largest power of two not above n, and log2 its exponent; for 10 tables
    // that is 8 and 3, giving searchRange 128 and rangeShift 32.
    while (power * 2 <= n) {
        power *= 2;
        ++log2;
    }
    put32(out, version);
    put16(out, n);
    put16(out, power * 16);           // searchRange
    put16(out, log2);                 // entrySelector
    put16(out, n * 16 - power * 16);  // rangeShift
    // Data begins after the header and the records, and each table starts on a four-byte boundary.
    std::size_t offset = 12 + 16 * tables.size();
    for (const Table& t : tables) {
        put32(out, t.tag);
        put32(out, checksum(t.data));
        put32(out, std::uint32_t(offset));
        put32(out, std::uint32_t(t.data.size()));
        offset += padded(t.data.size());
    }
    for (const Table& t : tables) {
        out.append(t.data.data(), t.data.size());
        out.append(padded(t.data.size()) - t.data.size(), '\0');
    }
    return out;
}

}  // namespace

std::string standalone_face(std::string_view font, std::uint32_t index, std::string_view name,
                            std::size_t max_size) {
    std::uint32_t face = 0, version = 0, count = 0;
    std::vector<Table> tables;
    // version is taken from the source face's directory and written unchanged into the new header.
    if (!face_directory(font, index, face) || !read32(font, face, version) ||
        !read16(font, std::size_t(face) + 4, count) || !kept_tables(font, face, count, tables))
        return {};
    const std::string names = name_table(name);
    // The entry views the local names, which lives until font_file has copied it.
    tables.push_back({NAME_TABLE, names});
    std::sort(tables.begin(), tables.end(),
              [](const Table& a, const Table& b) { return a.tag < b.tag; });
    // This is the same total that font_file writes, so the limit is checked before anything is
    // copied; the 32-bit bound keeps every offset within its field.
    std::size_t size = 12 + 16 * tables.size();
    for (const Table& t : tables)
        size += padded(t.data.size());
    if (size > max_size || size > 0xFFFFFFFFu)
        return {};
    return font_file(version, tables, size);
}
