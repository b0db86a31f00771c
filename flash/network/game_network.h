// What a page game needs of the network and a browser page cannot have, by
// the old Flash player's rules, whose centre is: a movie's security domain
// is the host the movie came from, never the page that embeds it (WebKitGTK
// only):
//  - the movie a page embeds loads from whatever host the page names;
//  - a movie's loads from its own origin need no policy; from another host
//    they need that host's /crossdomain.xml to allow the movie's domain;
//  - every socket, to any host, needs that host's socket policy (port 843,
//    then the port itself) to allow the movie's domain and the port;
//  - nothing reaches the player's own machine or network unless the page
//    itself comes from there.
// The page reaches all of it through the emulator's scheme, which answers
// the game view alone, with a token that only the loader script of the page
// the view shows holds: each page the view commits gets a new one, and
// nothing of the page before.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

// Main thread, once, before the view loads anything: the watch over the
// pages the view commits, the script messages of the game's sockets, and
// `on_new_token`, called (main thread) whenever the view starts loading a
// page, once game_network_token() is that page's: the loader script must be
// made anew with it.
void install_game_network(WebKitWebView* view, std::function<void()> on_new_token);

// The token the next page's loader gets (hex).
const std::string& game_network_token();

// <scheme>://net/<op>?token=...&...: prepare, open, learn, load (see the .cpp).
void serve_game_network(WebKitURISchemeRequest* request, const char* op);
