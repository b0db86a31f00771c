// The game's network: the page it serves, its token, and the page's calls on
// the scheme, each with the token (flash/loader.js makes them):
//   net/prepare?movies=URL URL&hosts=H,H  the page's movies and the hosts it
//                                  names: their socket policies asked ahead;
//                                  answered with the emulator's table (JSON)
//   net/open?host&port             a socket (a synchronous request, answered
//                                  at once): its id, or an error
//   net/learn?host&port            the emulator had no table entry for it
//   net/load?url&method&movie&type&body   the movie, or a load of a movie's
// Sockets live in sockets.cpp, loads in loads.cpp; what they share of the
// page in page.h.
#include "flash/network/game_network.h"

#include "flash/network/addresses.h"
#include "flash/network/known_hosts.h"
#include "flash/network/loads.h"
#include "flash/network/page.h"
#include "flash/network/sockets.h"
#include "flash/scheme.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef VELLMIR_GAME_SERVER_HOSTS
#define VELLMIR_GAME_SERVER_HOSTS ""
#endif

namespace {

// The most hosts and movies one prepare names, and run-time hosts a page
// may ask about.
constexpr std::size_t PREPARED_HOSTS = 32;
constexpr std::size_t PREPARED_MOVIES = 8;
constexpr unsigned LEARNED_PER_PAGE = 32;

struct GameNetwork {
    WebKitWebView* view = nullptr;
    std::function<void()> on_new_token;
    // The token of the page the view shows, and the one the page on its way
    // was given (it becomes the shown one when that page commits).
    std::string token, next_token;
    GamePage page;
    unsigned learned = 0;
};

GameNetwork network;

std::string lower(std::string text) {
    for (char& c : text)
        c = g_ascii_tolower(c);
    return text;
}

// A page starts loading: its loader gets a token of its own.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_STARTED) {
        network.next_token = random_hex(16);
        if (network.on_new_token)
            network.on_new_token();
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        // A new page: nothing of the one before, its token included.
        ++network.page.generation;
        reset_game_sockets();
        reset_game_loads();
        network.token = network.next_token;
        network.learned = 0;
        GUri* shown = g_uri_parse(webkit_web_view_get_uri(view), G_URI_FLAGS_NONE, nullptr);
        network.page.origin = shown != nullptr ? origin_of(shown) : std::string();
        network.page.host = shown != nullptr && !network.page.origin.empty() ? host_of(shown) : "";
        if (shown != nullptr)
            g_uri_unref(shown);
        network.page.own_network = names_own_network(network.page.host);
        network.page.movie_domains.clear();
        network.page.movie_origins.clear();
    }
}

// The call comes from the page the view shows, or a frame of its origin:
// the page's token in its header, and that page's origin as the caller's
// (a frame of another site that learnt the token gets nothing with it).
bool from_the_page(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* given =
        headers != nullptr ? soup_message_headers_get_one(headers, TOKEN_HEADER) : nullptr;
    const char* origin =
        headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    return given != nullptr && !network.token.empty() && network.token == given &&
           origin != nullptr && network.page.origin == origin;
}

// The hosts the build names beside the game page's own
// (VELLMIR_GAME_SERVER_HOSTS), lower case.
std::vector<std::string> game_server_hosts() {
    std::vector<std::string> hosts;
    gchar** parts = g_strsplit(VELLMIR_GAME_SERVER_HOSTS, ";", -1);
    for (gchar** part = parts; *part != nullptr; ++part)
        if (**part != '\0')
            hosts.push_back(lower(*part));
    g_strfreev(parts);
    return hosts;
}

// A host the emulator's table may name: a plain host name or an IPv4 address.
void add_host(std::vector<std::string>& hosts, const std::string& host) {
    if (is_plain_host_name(host) && hosts.size() < PREPARED_HOSTS &&
        std::find(hosts.begin(), hosts.end(), host) == hosts.end())
        hosts.push_back(host);
}

// The movies the page names: a movie of the page's own origin gives the
// page's domain now; one of another host counts once the program has
// fetched it (loads.cpp), but its host is asked about ahead of time.
void prepare(WebKitURISchemeRequest* request, GHashTable* params) {
    GamePage& page = network.page;
    std::vector<std::string> hosts, domains;
    gchar** movies = g_strsplit(query_param(params, "movies").c_str(), " ", -1);
    for (std::size_t i = 0; movies[i] != nullptr && i < PREPARED_MOVIES; ++i) {
        GUri* uri = g_uri_parse(movies[i], G_URI_FLAGS_NONE, nullptr);
        const std::string origin = uri != nullptr ? origin_of(uri) : std::string();
        if (!origin.empty()) {
            const std::string host = host_of(uri);
            if (origin == page.origin) {
                page.movie_domains.insert(host);
                page.movie_origins.insert(origin);
            }
            domains.push_back(host);
            add_host(hosts, host);
        }
        if (uri != nullptr)
            g_uri_unref(uri);
    }
    g_strfreev(movies);
    add_host(hosts, page.host);
    gchar** named = g_strsplit(query_param(params, "hosts").c_str(), ",", -1);
    for (gchar** host = named; *host != nullptr; ++host)
        add_host(hosts, lower(*host));
    g_strfreev(named);
    for (const std::string& host : game_server_hosts())
        add_host(hosts, host);
    for (const std::string& domain : domains)
        for (const std::string& host : known_game_hosts(page.host, domain))
            add_host(hosts, host);
    prepare_game_sockets(request, hosts, domains);
}

}  // namespace

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
        if (n > 0)
            got += std::size_t(n);
        else if (errno != EINTR)
            g_error("no random bytes for a token or an id");
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : raw) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

void run_waiting(std::vector<std::function<void()>>& waiting) {
    std::vector<std::function<void()>> now;
    now.swap(waiting);
    for (auto& fn : now)
        fn();
}

GamePage& game_page() { return network.page; }

WebKitWebView* game_network_view() { return network.view; }

void answer_text(WebKitURISchemeRequest* request, const std::string& text) {
    GBytes* body = g_bytes_new(text.data(), text.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    finish_scheme_request(request, stream, gint64(g_bytes_get_size(body)),
                          "application/octet-stream");
    g_object_unref(stream);
    g_bytes_unref(body);
}

GHashTable* query_of(WebKitURISchemeRequest* request) {
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr)
        return nullptr;
    GHashTable* params =
        g_uri_get_query(uri) != nullptr
            ? g_uri_parse_params(g_uri_get_query(uri), -1, "&", G_URI_PARAMS_NONE, nullptr)
            : nullptr;
    g_uri_unref(uri);
    return params;
}

std::string query_param(GHashTable* params, const char* key) {
    const char* value =
        params != nullptr ? static_cast<const char*>(g_hash_table_lookup(params, key)) : nullptr;
    return value != nullptr ? value : "";
}

std::string host_of(GUri* uri) {
    const char* host = g_uri_get_host(uri);
    return host != nullptr ? lower(host) : std::string();
}

std::string origin_of(GUri* uri) {
    const char* scheme = g_uri_get_scheme(uri);
    const std::string host = host_of(uri);
    if (host.empty() || (g_strcmp0(scheme, "http") != 0 && g_strcmp0(scheme, "https") != 0))
        return {};
    std::string origin = std::string(scheme) + "://" +
                         (host.find(':') != std::string::npos ? "[" + host + "]" : host);
    const int port = g_uri_get_port(uri);
    const int usual = g_strcmp0(scheme, "https") == 0 ? 443 : 80;
    if (port > 0 && port != usual)
        origin += ":" + std::to_string(port);
    return origin;
}

void install_game_network(WebKitWebView* view, std::function<void()> on_new_token) {
    network.view = view;
    network.on_new_token = std::move(on_new_token);
    network.next_token = random_hex(16);
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&network.view));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    install_game_sockets(webkit_web_view_get_user_content_manager(view));
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view);
    if (const char* folder = webkit_website_data_manager_get_base_data_directory(data))
        keep_known_hosts_in(folder);
}

const std::string& game_network_token() { return network.next_token; }

void serve_game_network(WebKitURISchemeRequest* request, const char* op) {
    GHashTable* params = query_of(request);
    const std::string host = lower(query_param(params, "host"));
    const guint64 port = g_ascii_strtoull(query_param(params, "port").c_str(), nullptr, 10);
    if (!from_the_page(request) || op == nullptr || network.page.host.empty()) {
        fail_scheme_request(request, "refused");
    } else if (std::strcmp(op, "prepare") == 0) {
        prepare(request, params);
    } else if (std::strcmp(op, "open") == 0 && port > 0 && port <= 65535) {
        open_game_socket(request, host, std::uint16_t(port));
    } else if (std::strcmp(op, "learn") == 0 && port > 0 && port <= 65535) {
        if (network.learned < LEARNED_PER_PAGE && is_plain_host_name(host)) {
            ++network.learned;
            learn_game_socket_host(host, std::uint16_t(port));
        }
        answer_text(request, "");
    } else if (std::strcmp(op, "load") == 0) {
        serve_game_load(request, params);
    } else {
        fail_scheme_request(request, "no such call");
    }
    if (params != nullptr)
        g_hash_table_unref(params);
}
