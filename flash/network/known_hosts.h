// The game servers a movie named only at run time, once their socket policy
// allowed the movie: kept in the browser's data folder (which F2 leaves
// alone), per game page host, so that the next load of the page asks their
// policies ahead of time and the emulator's socket table holds them.
#pragma once

#include <string>
#include <vector>

// Main thread, once: where the list is kept ("<folder>/game-hosts.ini").
void keep_known_hosts_in(const std::string& folder);

// The hosts kept for a page host (valid host names only, at most
// KNOWN_HOSTS_PER_PAGE).
std::vector<std::string> known_game_hosts(const std::string& page_host);

// Keeps `host` for `page_host`; false when either is no plain host name, or
// the list is full (KNOWN_HOSTS_PER_PAGE hosts, KNOWN_PAGE_HOSTS page hosts).
bool remember_game_host(const std::string& page_host, const std::string& host);

inline constexpr std::size_t KNOWN_HOSTS_PER_PAGE = 32;
inline constexpr std::size_t KNOWN_PAGE_HOSTS = 64;

// A host name as kept: lower-case ASCII labels of letters, digits and '-',
// at most 253 characters.
bool is_plain_host_name(const std::string& host);
