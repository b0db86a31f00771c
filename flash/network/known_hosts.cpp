/*
 * Keeps, in a key file on disk, a list of host names for each pair of page host and movie domain.
 * Every call reads the file afresh, so nothing is cached between calls. keep_known_hosts_in must
 * run first: until it does, lookups find nothing and remember_game_host refuses.
 */
#include "flash/network/known_hosts.h"

#include <glib.h>

#include <algorithm>

namespace {

constexpr char GROUP[] = "game-hosts";

// Empty until keep_known_hosts_in sets it.
std::string& file_path() {
    static std::string path;
    return path;
}

// A list's key: "page host|movie domain" (neither holds a '|').
std::string key_of(const std::string& page_host, const std::string& movie_domain) {
    // For example, "a.test" and "b.test" give the key "a.test|b.test".
    return page_host + "|" + movie_domain;
}

// A missing or unreadable file yields an empty key file, and read errors are ignored; the caller
// frees it.
GKeyFile* load() {
    GKeyFile* file = g_key_file_new();
    if (!file_path().empty())
        g_key_file_load_from_file(file, file_path().c_str(), G_KEY_FILE_NONE, nullptr);
    return file;
}

}  // namespace

// Upper case, '_' and empty labels ("a..b", ".a") are refused; label length and a leading '-' are
// not checked.
bool is_plain_host_name(const std::string& host) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.' ||
        host.find("..") != std::string::npos)
        return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

void keep_known_hosts_in(const std::string& folder) {
    gchar* path = g_build_filename(folder.c_str(), "game-hosts.ini", nullptr);
    file_path() = path;
    g_free(path);
}

std::vector<std::string> known_game_hosts(const std::string& page_host,
                                          const std::string& movie_domain) {
    std::vector<std::string> hosts;
    if (!is_plain_host_name(page_host) || !is_plain_host_name(movie_domain))
        return hosts;
    GKeyFile* file = load();
    gsize count = 0;
    gchar** list = g_key_file_get_string_list(file, GROUP, key_of(page_host, movie_domain).c_str(),
                                              &count, nullptr);
    // The list is null when the key is absent. Entries that are no plain host name are skipped,
    // and at most KNOWN_HOSTS_PER_PAGE are kept.
    for (gsize i = 0; list != nullptr && i < count && hosts.size() < KNOWN_HOSTS_PER_PAGE; ++i)
        if (is_plain_host_name(list[i]))
            hosts.emplace_back(list[i]);
    g_strfreev(list);
    g_key_file_free(file);
    return hosts;
}

bool remember_game_host(const std::string& page_host, const std::string& movie_domain,
                        const std::string& host) {
    if (file_path().empty() || !is_plain_host_name(page_host) ||
        !is_plain_host_name(movie_domain) || !is_plain_host_name(host))
        return false;
    // A host already kept returns true without writing.
    std::vector<std::string> hosts = known_game_hosts(page_host, movie_domain);
    if (std::find(hosts.begin(), hosts.end(), host) != hosts.end())
        return true;
    GKeyFile* file = load();
    gsize pages = 0;
    // Each key is one list. A pair with no hosts yet needs a new list, so with 64 lists it is
    // refused, while an existing list still grows.
    gchar** keys = g_key_file_get_keys(file, GROUP, &pages, nullptr);
    g_strfreev(keys);
    const bool fits =
        hosts.size() < KNOWN_HOSTS_PER_PAGE && (!hosts.empty() || pages < KNOWN_PAGE_HOSTS);
    if (fits) {
        hosts.push_back(host);
        std::vector<const gchar*> list;
        for (const std::string& h : hosts)
            list.push_back(h.c_str());
        g_key_file_set_string_list(file, GROUP, key_of(page_host, movie_domain).c_str(),
                                   list.data(), list.size());
        gchar* folder = g_path_get_dirname(file_path().c_str());
        g_mkdir_with_parents(folder, 0700);
        g_free(folder);
        // A failed save goes unnoticed: `fits` is still returned.
        g_key_file_save_to_file(file, file_path().c_str(), nullptr);
    }
    g_key_file_free(file);
    return fits;
}
