/*
 * Finds the running executable's file name and, when that name ends in ".tmp", asks the platform
 * to clear the start of the shared handshake section. executable_file_name and has_tmp_suffix are
 * pure string steps with no shared state. temp_name_handshake runs them in order and does nothing
 * else.
 */
#include "handshake.h"

std::string_view executable_file_name(std::string_view path, char separator,
                                      LeadByteTest is_lead_byte) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto byte = static_cast<unsigned char>(path[i]);
        // A lead byte in the last position has no trail byte to skip, so it is then compared with
        // the separator like any other byte.
        if (is_lead_byte != nullptr && is_lead_byte(byte) && i + 1 < path.size()) {
            ++i;  // the trail byte is part of the same character
            continue;
        }
        if (path[i] == separator)
            start = i + 1;
    }
    // start is one past the last separator, or 0 when there is none; a path ending in a separator
    // gives an empty name, for example "dir/" yields "".
    return path.substr(start);
}

bool has_tmp_suffix(std::string_view file_name) {
    constexpr std::string_view suffix = ".tmp";
    if (file_name.size() < suffix.size())
        return false;  // fewer than four bytes can never equal ".tmp"
    const std::string_view tail = file_name.substr(file_name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = tail[i];
        // Only ASCII A-Z are lowered, so ".TMP" and ".Tmp" match, while any other byte must equal
        // the suffix exactly.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

void temp_name_handshake() {
    // An empty path gives an empty name, which has_tmp_suffix rejects, so nothing is cleared.
    const std::string path = own_executable_path();
    const std::string_view name = executable_file_name(
        path, executable_path_separator(), executable_path_lead_byte_test());
    if (has_tmp_suffix(name))
        clear_handshake_section(HANDSHAKE_SECTION_NAME);
}
