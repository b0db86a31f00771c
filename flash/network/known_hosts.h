// The game servers a movie named only at run time, once their socket policy
// allowed the movie: kept in the browser's data folder (which F2 leaves
// alone), per game page host and movie domain, so that the next load of
// the page with that movie asks their policies ahead of time and the
// emulator's socket table holds them. (Kept per movie domain, a hostile
// page that claimed a domain of its own fills no list a real game uses.)
#pragma once

#include <string>
#include <vector>

// Main thread, once: where the list is kept ("<folder>/game-hosts.ini").
void keep_known_hosts_in(const std::string& folder);

// The hosts kept for a page host and movie domain (valid host names only,
// at most KNOWN_HOSTS_PER_PAGE).
std::vector<std::string> known_game_hosts(const std::string& page_host,
                                          const std::string& movie_domain);

// Keeps `host` for `page_host` and `movie_domain`; false when one is no
// plain host name, or the list is full (KNOWN_HOSTS_PER_PAGE hosts,
// KNOWN_PAGE_HOSTS lists).
bool remember_game_host(const std::string& page_host, const std::string& movie_domain,
                        const std::string& host);

inline constexpr std::size_t KNOWN_HOSTS_PER_PAGE = 32;
inline constexpr std::size_t KNOWN_PAGE_HOSTS = 64;

// A host name as kept: lower-case ASCII labels of letters, digits and '-',
// at most 253 characters.
bool is_plain_host_name(const std::string& host);
