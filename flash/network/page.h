// What the game's network knows of the page the game view shows: shared by
// the sockets and the loads (flash/network/*.cpp), reset at every page the
// view commits. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

struct GamePage {
    // Counts the pages the view has committed: work begun for one page ends
    // quietly when it finds the count moved on.
    unsigned generation = 0;
    // The page's host (http or https), lower case, and its origin; empty
    // without one.
    std::string host, origin;
    // The page itself comes from the player's own machine or network: then
    // so may its game's servers.
    bool own_network = false;
    // The movies' security domains: the host each of the page's movies came
    // from (the old player's rule: never the page that embeds them). A
    // movie from the page's own origin gives the page's host; one from
    // another host counts once the program has fetched it and found a movie.
    std::set<std::string> movie_domains;
    // Their origins ("http://host:port"): a movie's loads from its own origin
    // need no policy.
    std::set<std::string> movie_origins;
};

// The page the view shows now.
GamePage& game_page();

// The game view, or null once it has gone.
WebKitWebView* game_network_view();

// Answers a request on the scheme with `text`.
void answer_text(WebKitURISchemeRequest* request, const std::string& text);

// The request's query, parsed (null without one); one parameter of it.
GHashTable* query_of(WebKitURISchemeRequest* request);
std::string query_param(GHashTable* params, const char* key);

// "http://host" or "https://host:port" of an http(s) address, host lower
// case and IPv6 in brackets; empty for anything else.
std::string origin_of(GUri* uri);
// The lower-case host of an address (IPv6 without brackets).
std::string host_of(GUri* uri);

// `bytes` random bytes from the kernel, in hex: a token, a connection's id.
std::string random_hex(std::size_t bytes);

// Runs what waited, emptying the list first (what runs may add to it).
void run_waiting(std::vector<std::function<void()>>& waiting);
