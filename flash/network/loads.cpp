// The movie and its loads from other hosts, fetched by the program with
// libsoup: each origin checked once a page (the player's own network kept
// out), its /crossdomain.xml asked once a page, and every request of a plain
// http origin sent to the one address it was checked at.
#include "flash/network/loads.h"

#include "flash/network/addresses.h"
#include "flash/network/page.h"
#include "flash/network/policy_file.h"
#include "flash/scheme.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The most of a load (a movie included) the program holds to hand on.
constexpr std::size_t LOAD_MAX_BYTES = 64u << 20;
// The most of a /crossdomain.xml read.
constexpr std::size_t URL_POLICY_MAX_BYTES = 1u << 20;
// The most of a request's body (a URLLoader's POST, say).
constexpr std::size_t BODY_MAX_BYTES = 256u << 10;
// How long a policy may take, all of it; and a load.
constexpr guint URL_POLICY_SECONDS = 10;
constexpr guint LOAD_SECONDS = 120;
constexpr int REDIRECTS_MAX = 5;
// The most movie domains and origins of loads a page may have.
constexpr std::size_t MOVIE_DOMAINS_PER_PAGE = 8;
constexpr std::size_t ORIGINS_PER_PAGE = 64;
// The most bytes all of a page's loads may hold at once.
constexpr std::size_t LOADS_MAX_BYTES = 128u << 20;

// Reads a response's body, at most `limit` bytes, within a deadline that
// cancels it; `done` gets the bytes, or false when it failed or was too big.
struct Reading {
    std::function<void(bool, std::string)> done;
    GCancellable* cancel;
    std::size_t limit = 0;
    std::string bytes;
    char buffer[64 * 1024] = {};
};

// What the page's loads hold, all of them.
std::size_t held_bytes = 0;

void on_chunk(GObject* source, GAsyncResult* result, gpointer data) {
    auto* r = static_cast<Reading*>(data);
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    if (n > 0 && r->bytes.size() + std::size_t(n) <= r->limit &&
        held_bytes + std::size_t(n) <= LOADS_MAX_BYTES) {
        r->bytes.append(r->buffer, std::size_t(n));
        held_bytes += std::size_t(n);
        g_input_stream_read_async(G_INPUT_STREAM(source), r->buffer, sizeof r->buffer,
                                  G_PRIORITY_DEFAULT, r->cancel, on_chunk, r);
        return;
    }
    g_input_stream_close(G_INPUT_STREAM(source), nullptr, nullptr);
    g_object_unref(source);
    std::unique_ptr<Reading> done(r);
    held_bytes -= done->bytes.size();  // handed on now, or dropped
    done->done(n == 0, std::move(done->bytes));
}

void read_body(GInputStream* stream, GCancellable* cancel, std::size_t limit,
               std::function<void(bool, std::string)> done) {
    auto* r = new Reading();
    r->done = std::move(done);
    r->cancel = cancel;
    r->limit = limit;
    g_input_stream_read_async(stream, r->buffer, sizeof r->buffer, G_PRIORITY_DEFAULT, cancel,
                              on_chunk, r);
}

// ---------------------------------------------------------------------------
// Each origin of the page's loads: where it is reached, and its policy.

struct OriginState {
    ~OriginState() {
        if (session != nullptr)
            g_object_unref(session);
    }
    bool ready = false;
    SoupSession* session = nullptr;  // null when refused
    bool policy_asked = false, policy_known = false;
    std::string policy;  // empty: none (a failure counts as none until the next page)
    std::vector<std::function<void()>> waiting;         // until ready
    std::vector<std::function<void()>> policy_waiting;  // until policy_known
};

std::map<std::string, std::unique_ptr<OriginState>> origins;

const char* user_agent() {
    WebKitWebView* view = game_network_view();
    return view != nullptr ? webkit_settings_get_user_agent(webkit_web_view_get_settings(view))
                           : nullptr;
}

// A session for one origin: for plain http, to the address the origin was
// checked at; for https, where the certificate binds the name, as resolved
// (a name turned to the player's own machine fails its handshake there).
SoupSession* session_for(const CheckedTarget& target, bool https) {
    if (target.through_proxy) {
        // An HTTP request to a proxy names its host: the proxy looks it up.
        // That proxy alone (see connect_to in sockets.cpp).
        GProxyResolver* only = g_simple_proxy_resolver_new(target.proxy.c_str(), nullptr);
        SoupSession* session =
            soup_session_new_with_options("proxy-resolver", only, "timeout", LOAD_SECONDS,
                                          "idle-timeout", 30u, "user-agent", user_agent(), nullptr);
        g_object_unref(only);
        return session;
    }
    if (https || target.address == nullptr)
        return soup_session_new_with_options("proxy-resolver", nullptr, "timeout", LOAD_SECONDS,
                                             "idle-timeout", 30u, "user-agent", user_agent(),
                                             nullptr);
    return soup_session_new_with_options("remote-connectable", target.address, "proxy-resolver",
                                         nullptr, "timeout", LOAD_SECONDS, "idle-timeout", 30u,
                                         "user-agent", user_agent(), nullptr);
}

// Runs `fn` with the origin's state once it is checked (started on first use).
void when_origin_ready(GUri* uri, std::function<void(OriginState&)> fn) {
    const std::string origin = origin_of(uri);
    auto found = origins.find(origin);
    if (found == origins.end()) {
        found = origins.emplace(origin, std::make_unique<OriginState>()).first;
        const unsigned generation = game_page().generation;
        const bool https = g_strcmp0(g_uri_get_scheme(uri), "https") == 0;
        const int port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : https ? 443 : 80;
        check_target(host_of(uri), guint16(port), game_page().own_network, nullptr,
                     [origin, generation, https](CheckedTarget& target) {
                         if (game_page().generation != generation || !origins.count(origin)) {
                             checked_target_clear(target);
                             return;
                         }
                         OriginState& s = *origins[origin];
                         s.ready = true;
                         if (target.allowed)
                             s.session = session_for(target, https);
                         checked_target_clear(target);
                         run_waiting(s.waiting);
                     });
    }
    OriginState* s = found->second.get();
    const unsigned generation = game_page().generation;
    auto call = [origin, generation, fn = std::move(fn)]() {
        if (game_page().generation == generation && origins.count(origin))
            fn(*origins[origin]);
    };
    if (s->ready)
        call();
    else
        s->waiting.push_back(std::move(call));
}

// Asks the origin's /crossdomain.xml (no redirects: a policy is the host's
// own), once a page.
void ask_url_policy(const std::string& origin, OriginState& s) {
    s.policy_asked = true;
    const unsigned generation = game_page().generation;
    auto known = [origin, generation](std::string policy) {
        if (game_page().generation != generation || !origins.count(origin))
            return;
        OriginState& s = *origins[origin];
        s.policy_known = true;
        s.policy = std::move(policy);
        run_waiting(s.policy_waiting);
    };
    SoupMessage* message = s.session != nullptr
                               ? soup_message_new("GET", (origin + "/crossdomain.xml").c_str())
                               : nullptr;
    if (message == nullptr) {
        known({});
        return;
    }
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    struct Asking {
        SoupMessage* message;
        std::function<void(std::string)> known;
        GCancellable* cancel = g_cancellable_new();
        guint timer = 0;
    };
    auto* a = new Asking{message, known};
    // One deadline for the whole of it: a host that sends a byte every few
    // seconds is cut off all the same.
    a->timer = g_timeout_add_seconds(
        URL_POLICY_SECONDS,
        [](gpointer data) {
            auto* a = static_cast<Asking*>(data);
            a->timer = 0;
            g_cancellable_cancel(a->cancel);
            return G_SOURCE_REMOVE;
        },
        a);
    soup_session_send_async(
        s.session, message, G_PRIORITY_DEFAULT, a->cancel,
        [](GObject* session, GAsyncResult* result, gpointer data) {
            auto* a = static_cast<Asking*>(data);
            GInputStream* body = soup_session_send_finish(SOUP_SESSION(session), result, nullptr);
            auto finish = [a](bool ok, std::string policy) {
                if (a->timer != 0)
                    g_source_remove(a->timer);
                g_object_unref(a->cancel);
                g_object_unref(a->message);
                std::unique_ptr<Asking> done(a);
                done->known(ok ? std::move(policy) : std::string());
            };
            if (body == nullptr || soup_message_get_status(a->message) != SOUP_STATUS_OK) {
                if (body != nullptr)
                    g_object_unref(body);
                finish(false, {});
                return;
            }
            read_body(body, a->cancel, URL_POLICY_MAX_BYTES, finish);
        },
        a);
}

// What an origin's policy grants the page's movies.
enum class Grant { None, Anonymous, WithCookies };

// Runs `fn(grant)` once the origin's policy is known: whether it lets one of
// the page's movies read it, and whether with the player's cookies: only
// where it allows the page's own host. A page can claim any host as a movie
// domain by embedding a movie of that host, so a grant that rests on such a
// domain alone carries no cookies.
void when_policy_allows(const std::string& origin, OriginState& s, std::function<void(Grant)> fn) {
    auto decide = [origin, fn = std::move(fn)]() {
        const OriginState& s = *origins[origin];
        const GamePage& page = game_page();
        // Data of an https host, for a page that came over plain http.
        const bool http_to_https = g_str_has_prefix(origin.c_str(), "https:") &&
                                   !g_str_has_prefix(page.origin.c_str(), "https:");
        Grant grant = Grant::None;
        for (const std::string& domain : page.movie_domains)
            if (url_policy_allows(s.policy, domain, http_to_https))
                grant =
                    domain == page.host ? Grant::WithCookies : std::max(grant, Grant::Anonymous);
        fn(grant);
    };
    if (s.policy_known) {
        decide();
        return;
    }
    const unsigned generation = game_page().generation;
    s.policy_waiting.push_back([generation, decide]() {
        if (game_page().generation == generation)
            decide();
    });
    if (!s.policy_asked)
        ask_url_policy(origin, s);
}

// ---------------------------------------------------------------------------
// One load.

struct Load {
    WebKitURISchemeRequest* request;
    unsigned generation;
    bool movie;
    std::string method, content_type;
    GBytes* body = nullptr;
    GUri* uri = nullptr;
    int redirects = 0;
    GCancellable* cancel = g_cancellable_new();
    guint timer = 0;
    SoupMessage* message = nullptr;
    bool in_flight = false;  // an asynchronous call holds the load
    bool cookies = false;    // sent with the player's cookies for its address
    unsigned long serial = 0;
};

std::vector<Load*> loads;
unsigned long next_serial = 0;

// The load of that serial if it has not ended (a queued step of one that
// ended meanwhile finds none).
Load* live(unsigned long serial) {
    for (Load* l : loads)
        if (l->serial == serial)
            return l;
    return nullptr;
}

void begin(Load* l);

void end(Load* l, const char* refusal, std::string bytes = {}, guint status = 0,
         const char* type = nullptr) {
    loads.erase(std::remove(loads.begin(), loads.end(), l), loads.end());
    if (l->timer != 0)
        g_source_remove(l->timer);
    if (refusal != nullptr || game_page().generation != l->generation) {
        fail_scheme_request(l->request, refusal != nullptr ? refusal : "the page has gone");
    } else {
        gchar* address = g_uri_to_string(l->uri);
        auto* kept = new std::string(std::move(bytes));
        GBytes* body = g_bytes_new_with_free_func(
            kept->data(), kept->size(), [](gpointer s) { delete static_cast<std::string*>(s); },
            kept);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
        finish_scheme_request(
            l->request, stream, gint64(g_bytes_get_size(body)),
            type != nullptr ? type : "application/octet-stream",
            {{"X-Vellmir-Status", std::to_string(status)}, {"X-Vellmir-Url", address}});
        g_object_unref(stream);
        g_bytes_unref(body);
        g_free(address);
    }
    g_object_unref(l->request);
    if (l->body != nullptr)
        g_bytes_unref(l->body);
    if (l->uri != nullptr)
        g_uri_unref(l->uri);
    if (l->message != nullptr)
        g_object_unref(l->message);
    g_object_unref(l->cancel);
    delete l;
}

// A Flash movie's bytes: uncompressed (FWS), zlib (CWS, whose stream a
// movie's compressor begins with 0x78) or LZMA (ZWS, its usual properties
// 0x5D), with a version and length of which at least one byte is not
// printable (a movie's length is under 16 MiB, or its version under 32,
// where a reflected text or a JSONP answer is printable throughout), and not
// sent as text, a script or data.
bool is_flash_movie(const std::string& bytes, const char* type) {
    if (bytes.size() < 17)
        return false;
    const bool plain = bytes.compare(0, 3, "FWS") == 0;
    const bool zlib = bytes.compare(0, 3, "CWS") == 0 && std::uint8_t(bytes[8]) == 0x78;
    const bool lzma = bytes.compare(0, 3, "ZWS") == 0 && std::uint8_t(bytes[12]) == 0x5D;
    const bool binary = std::any_of(bytes.begin() + 3, bytes.begin() + 8, [](char c) {
        return std::uint8_t(c) < 0x20 || std::uint8_t(c) > 0x7E;
    });
    const std::string kind = type != nullptr ? type : "";
    const bool textual =
        g_str_has_prefix(kind.c_str(), "text/") || kind.find("javascript") != std::string::npos ||
        kind.find("json") != std::string::npos || kind.find("xml") != std::string::npos;
    return (plain || zlib || lzma) && binary && !textual;
}

void on_body(Load* l, bool ok, std::string bytes) {
    l->in_flight = false;
    const guint status = soup_message_get_status(l->message);
    if (!ok) {
        end(l, "the answer did not come whole, or is too big");
        return;
    }
    SoupMessageHeaders* headers = soup_message_get_response_headers(l->message);
    const char* type = soup_message_headers_get_content_type(headers, nullptr);
    if (l->movie) {
        // Only a movie is handed on: a page may not read any address it
        // names through this door.
        if (!SOUP_STATUS_IS_SUCCESSFUL(status) || !is_flash_movie(bytes, type)) {
            end(l, "not a Flash movie");
            return;
        }
        if (game_page().generation != l->generation) {
            end(l, "the page has gone");
            return;
        }
        if (game_page().movie_domains.size() >= MOVIE_DOMAINS_PER_PAGE) {
            end(l, "too many movies");
            return;
        }
        game_page().movie_origins.insert(origin_of(l->uri));
        game_page().movie_domains.insert(host_of(l->uri));
    }
    const std::string kept_type = type != nullptr ? type : "";
    end(l, nullptr, std::move(bytes), status, kept_type.empty() ? nullptr : kept_type.c_str());
}

void on_response(GObject* session, GAsyncResult* result, gpointer data) {
    auto* l = static_cast<Load*>(data);
    l->in_flight = false;
    GInputStream* body = soup_session_send_finish(SOUP_SESSION(session), result, nullptr);
    if (body == nullptr) {
        end(l, "no answer");
        return;
    }
    const guint status = soup_message_get_status(l->message);
    const char* location =
        soup_message_headers_get_one(soup_message_get_response_headers(l->message), "Location");
    if (SOUP_STATUS_IS_REDIRECTION(status) && location != nullptr) {
        // Each address on the way is checked, and decided, as if asked for.
        g_input_stream_close(body, nullptr, nullptr);
        g_object_unref(body);
        GUri* next = g_uri_parse_relative(l->uri, location, G_URI_FLAGS_NONE, nullptr);
        if (next == nullptr || ++l->redirects > REDIRECTS_MAX) {
            if (next != nullptr)
                g_uri_unref(next);
            end(l, "too many redirects, or a bad one");
            return;
        }
        g_uri_unref(l->uri);
        l->uri = next;
        g_clear_object(&l->message);
        if (status == SOUP_STATUS_SEE_OTHER ||
            ((status == SOUP_STATUS_MOVED_PERMANENTLY || status == SOUP_STATUS_FOUND) &&
             l->method == "POST")) {
            l->method = "GET";
            g_clear_pointer(&l->body, g_bytes_unref);
        }
        begin(l);
        return;
    }
    l->in_flight = true;
    read_body(body, l->cancel, LOAD_MAX_BYTES,
              [l](bool ok, std::string bytes) { on_body(l, ok, std::move(bytes)); });
}

// Sends the request, with the player's cookies for its address unless it is
// the movie.
void send(Load* l, OriginState& s) {
    gchar* address = g_uri_to_string(l->uri);
    l->message = soup_message_new(l->method.c_str(), address);
    g_free(address);
    if (l->message == nullptr || s.session == nullptr) {
        end(l, "refused");
        return;
    }
    soup_message_add_flags(l->message, SOUP_MESSAGE_NO_REDIRECT);
    if (l->body != nullptr)
        soup_message_set_request_body_from_bytes(
            l->message, l->content_type.empty() ? nullptr : l->content_type.c_str(), l->body);
    WebKitWebView* view = game_network_view();
    l->in_flight = true;
    if (!l->cookies || view == nullptr) {
        soup_session_send_async(s.session, l->message, G_PRIORITY_DEFAULT, l->cancel, on_response,
                                l);
        return;
    }
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(
        webkit_web_view_get_website_data_manager(view));
    gchar* cookie_address = g_uri_to_string(l->uri);
    webkit_cookie_manager_get_cookies(
        cookies, cookie_address, l->cancel,
        [](GObject* manager, GAsyncResult* result, gpointer data) {
            auto* l = static_cast<Load*>(data);
            l->in_flight = false;
            GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(manager),
                                                                   result, nullptr);
            GSList* cookies = nullptr;
            for (GList* c = list; c != nullptr; c = c->next)
                cookies = g_slist_prepend(cookies, c->data);
            cookies = g_slist_reverse(cookies);
            if (cookies != nullptr) {
                gchar* header = soup_cookies_to_cookie_header(cookies);
                soup_message_headers_replace(soup_message_get_request_headers(l->message), "Cookie",
                                             header);
                g_free(header);
            }
            g_slist_free(cookies);
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            const std::string origin = origin_of(l->uri);
            if (game_page().generation != l->generation || !origins.count(origin) ||
                origins[origin]->session == nullptr) {
                end(l, "the page has gone");
                return;
            }
            l->in_flight = true;
            soup_session_send_async(origins[origin]->session, l->message, G_PRIORITY_DEFAULT,
                                    l->cancel, on_response, l);
        },
        l);
    g_free(cookie_address);
}

// Decides the load's present address: checked, then allowed as the movie,
// as a load from a movie's own origin, or by the origin's policy.
void begin(Load* l) {
    const std::string host = host_of(l->uri);
    const std::string origin = origin_of(l->uri);
    if (origin.empty() || (names_own_network(host) && !game_page().own_network) ||
        (origins.count(origin) == 0 && origins.size() >= ORIGINS_PER_PAGE)) {
        end(l, "refused");
        return;
    }
    const unsigned long serial = l->serial;
    when_origin_ready(l->uri, [serial, origin](OriginState& s) {
        Load* l = live(serial);
        if (l == nullptr)
            return;
        if (s.session == nullptr) {
            end(l, "refused");
            return;
        }
        if (l->movie || game_page().movie_origins.count(origin) != 0) {
            send(l, s);
            return;
        }
        when_policy_allows(origin, s, [serial, origin](Grant grant) {
            Load* l = live(serial);
            if (l == nullptr)
                return;
            if (grant == Grant::None || !origins.count(origin)) {
                end(l, "no policy allows the page's movies");
                return;
            }
            l->cookies = grant == Grant::WithCookies;
            send(l, *origins[origin]);
        });
    });
}

}  // namespace

void serve_game_load(WebKitURISchemeRequest* request, GHashTable* params) {
    GUri* uri = g_uri_parse(query_param(params, "url").c_str(), G_URI_FLAGS_NONE, nullptr);
    const std::string method = query_param(params, "method");
    const std::string base64 = query_param(params, "body");
    if (uri == nullptr || origin_of(uri).empty() || (method != "GET" && method != "POST") ||
        base64.size() > BODY_MAX_BYTES / 3 * 4 + 4 || loads.size() >= LOADS_PER_PAGE) {
        if (uri != nullptr)
            g_uri_unref(uri);
        fail_scheme_request(request, "refused");
        return;
    }
    std::string type = query_param(params, "type");
    if (std::any_of(type.begin(), type.end(), [](char c) { return std::uint8_t(c) < 0x20; }))
        type.clear();  // no header of its own inside it
    auto* l = new Load{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), game_page().generation,
                       query_param(params, "movie") == "1", method, type};
    l->uri = uri;
    l->serial = ++next_serial;
    if (method == "POST") {
        gsize size = 0;
        guchar* bytes = g_base64_decode(base64.c_str(), &size);
        l->body = g_bytes_new_take(bytes, size);
    }
    loads.push_back(l);
    l->timer = g_timeout_add_seconds(
        LOAD_SECONDS,
        [](gpointer data) {
            auto* l = static_cast<Load*>(data);
            l->timer = 0;
            if (l->in_flight)
                g_cancellable_cancel(l->cancel);
            else
                end(l, "no answer in time");
            return G_SOURCE_REMOVE;
        },
        l);
    begin(l);
}

void reset_game_loads() {
    // A load that waits for its origin ends now; one under way ends as
    // cancelled, its request getting an error then.
    for (Load* l : std::vector<Load*>(loads)) {
        if (l->in_flight)
            g_cancellable_cancel(l->cancel);
        else
            end(l, "the page has gone");
    }
    for (auto& [name, state] : origins)
        if (state->session != nullptr)
            soup_session_abort(state->session);
    origins.clear();
}
