// What a page game needs of the network and a browser page cannot have, by
// the old Flash player's rules (WebKitGTK only):
//  - sockets: a movie's Socket / XMLSocket reaches a port of the game page's
//    own host (or of a host the build names) once that host's socket policy
//    (asked on port 843, then on the port itself) allows the page's domain
//    and the port; the connections go through the view's proxy settings;
//  - loads from other hosts: allowed once the host's /crossdomain.xml
//    allows the page's domain, and never from the player's own machine or
//    network unless the page itself comes from there.
// The page reaches both through the emulator's scheme, which answers the game
// view alone, with a token that only the program's own loader script holds.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

// Main thread, once: the token, and the watch that closes the game's
// connections when the view leaves the page that opened them.
void install_game_network(WebKitWebView* view);

// The token a request must carry (hex).
const std::string& game_network_token();

// The hosts the build names beside the game page's own
// (VELLMIR_GAME_SERVER_HOSTS), lower case.
std::vector<std::string> game_server_hosts();

// <scheme>://sockets/<op>?...: open, close (see the .cpp; sending and
// receiving go by script messages).
void serve_game_socket(WebKitURISchemeRequest* request, const char* op);

// <scheme>://policy/load?host=...: whether the page may read from that host.
void serve_load_policy(WebKitURISchemeRequest* request);
