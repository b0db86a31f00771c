// One face of a TrueType or OpenType font file (or of a collection of them,
// .ttc / .otc) made into a font file of its own, under a name of our choice,
// with only the tables that drawing text needs. Portable: bytes in, bytes
// out, and no assumption about the input, which is checked as it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Face `index` of `font` (a single font takes index 0) as a standalone font
// file, its name table replaced by one that names it `name` (UTF-8) as its
// family and full name. Kept: the tables that outline, measure and map
// glyphs (glyf/loca or CFF/CFF2, cmap, head, hhea, hmtx, maxp, OS/2, kern,
// GPOS); dropped: glyph names, bitmaps, vertical metrics, hinting programs.
// Empty when `font` is not such a file, the face does not exist or lacks a
// table it needs, or the result would be larger than `max_size` bytes.
std::string standalone_face(std::string_view font, std::uint32_t index, std::string_view name,
                            std::size_t max_size);
