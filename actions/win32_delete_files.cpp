// Deleting the files below a folder on Windows.
//
// The folder comes as UTF-8 (browser_cache_folder gives it so) and the walk
// runs on the wide-character calls, so a path holding characters outside the
// system's ANSI code page (a Chinese user name on an English Windows) is
// walked like any other.
//
// The walk serves the Internet cache folder, which the browser shares with
// other programs: their folders there are not the browser's cache, and F2
// leaves them alone (OTHER_PROGRAMS_FOLDERS below).
#include <windows.h>

#include <cwchar>
#include <string>

#include "actions/game_actions.h"
#include "actions/win32_utf8.h"

namespace {

// Folders in the Internet cache folder that belong to other programs, not to
// the browser: they and everything below them are left alone, wherever they
// sit in the walk, their names matched without regard to case as Windows
// matches file names. The browser's own folders never carry these names
// (IE, Low, Content.IE5, Virtualized, and folders of eight random
// characters), so the browser's files are cleared as before. A trailing '*'
// matches every name that begins with what comes before it.
// clang-format off
constexpr const wchar_t* OTHER_PROGRAMS_FOLDERS[] = {
    // Outlook 2007 and later: attachments opened from mail, where the user's
    // edits are saved first.
    L"Content.Outlook",
    // Outlook 2003 and earlier: the same, in a folder named OLK and a few
    // random characters.
    L"OLK*",
    // Word: its temporary copies of documents in progress.
    L"Content.Word",
    // Office's programs: documents opened from mail or the web, and the
    // pictures and copies of documents being edited.
    L"Content.MSO",
};
// clang-format on

bool is_other_programs_folder(const wchar_t* name) {
    const int length = static_cast<int>(std::wcslen(name));
    for (const wchar_t* entry : OTHER_PROGRAMS_FOLDERS) {
        int entry_length = static_cast<int>(std::wcslen(entry));
        const bool prefix = entry_length > 0 && entry[entry_length - 1] == L'*';
        if (prefix)
            --entry_length;
        if (prefix ? length < entry_length : length != entry_length)
            continue;
        if (CompareStringOrdinal(name, entry_length, entry, entry_length, TRUE) == CSTR_EQUAL)
            return true;
    }
    return false;
}

// A search pattern that, made absolute, does not fit MAX_PATH characters with
// its terminator is not searched.
bool pattern_fits(const std::wstring& pattern) {
    const DWORD needed = GetFullPathNameW(pattern.c_str(), 0, nullptr, nullptr);
    return needed != 0 && needed <= MAX_PATH;
}

bool is_dot_entry(const wchar_t* name) {
    return (name[0] == L'.' && name[1] == L'\0') ||
           (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

// Depth-first; the parent's search stays open while a subfolder is walked.
// The pattern limit bounds the depth: every level adds at least two
// characters, so there are never much more than a hundred levels.
//
// Entries that carry FILE_ATTRIBUTE_REPARSE_POINT are left alone entirely: a
// junction or folder link is never entered, and a file link is not deleted
// either (deleting one may reach its target, as it does under Wine).
void delete_files_in(const std::wstring& folder) {
    const bool has_backslash = !folder.empty() && folder.back() == L'\\';
    const std::wstring prefix = has_backslash ? folder : folder + L'\\';
    const std::wstring pattern = prefix + L"*.*";
    if (!pattern_fits(pattern))
        return;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            continue;
        const std::wstring path = prefix + found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            if (!is_dot_entry(found.cFileName) && !is_other_programs_folder(found.cFileName))
                delete_files_in(path);  // the folder itself stays
        } else {
            // Read-only files stay: their attribute is not cleared.
            DeleteFileW(path.c_str());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

void delete_files_under(const std::string& folder) {
    if (folder.empty())
        return;  // names no folder: "\*.*" would search the current drive's root
    delete_files_in(utf8_to_wide(folder));
}
