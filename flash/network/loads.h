// A movie's loads from hosts other than the page's (the movie itself,
// URLLoader, Loader, Sound) by the old Flash player's rules, fetched by the
// program and handed to the page through the scheme. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

// The most loads a page may have under way at once.
constexpr std::size_t LOADS_PER_PAGE = 16;

// <scheme>://net/load?url&method&movie=1&type&body: the page's movie (movie=1,
// from any host, no policy, no cookies; handed on only when its bytes are a
// Flash movie's) or a load of the movie's (from a movie's own origin with
// no policy, else once that host's /crossdomain.xml allows a movie's
// domain; with the player's cookies for that address, as the old player's
// browser sent them). Answered with the body and, in headers, the status
// (X-Vellmir-Status), the address it came from after redirects
// (X-Vellmir-Url) and its type; or with an error when refused.
void serve_game_load(WebKitURISchemeRequest* request, GHashTable* params);

// A new page: its loads and what was known of its hosts end.
void reset_game_loads();
