// A movie's sockets (Socket, XMLSocket) by the old Flash player's rules: to
// any host, once that host's socket policy (port 843, else the port itself)
// allows one of the page's movies' domains and the port. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <vector>

// The most sockets a page may have open or opening at once.
constexpr std::size_t SOCKETS_PER_PAGE = 64;

// Main thread, once: the script messages that carry a connection's bytes.
void install_game_sockets(WebKitUserContentManager* content);

// Asks the socket policies of `hosts` (on port 843) ahead of time and answers
// `request`, once all are known, with the ports the emulator's table should
// list for each host, as JSON: {"host": [[first, last], ...], ...}. The
// ports are those a policy grants `domains` (the domains the page's movies
// claim; what each socket may do is decided again when it opens, against
// the domains of the movies the program has seen). A host without a policy
// on 843 gets every port when it is the page's own host (its policy may be
// on the game's port), none otherwise.
void prepare_game_sockets(WebKitURISchemeRequest* request, const std::vector<std::string>& hosts,
                          const std::vector<std::string>& domains);

// Opens a socket to host:port, answering at once, never waiting on the
// network: an error (the movie gets its error event, #2031) when the host
// is not known yet (its policy is asked meanwhile, so that the game's next
// try finds it) or its policy refuses the port; else a connection id, the
// connection then standing or ending once it is made (where 843 had no
// policy, once the port's own answer has come).
void open_game_socket(WebKitURISchemeRequest* request, const std::string& host, std::uint16_t port);

// The emulator had no table entry for host:port (a host the movie named
// only at run time): asks that host's policy, and keeps the host for this
// game where it allows one of the movies' domains.
void learn_game_socket_host(const std::string& host, std::uint16_t port);

// A new page: the old page's connections close and what was known of its
// hosts is forgotten.
void reset_game_sockets();
