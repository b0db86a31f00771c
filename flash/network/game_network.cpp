// Sockets and loads from other hosts for the game page, by the old Flash
// player's rules. Everything runs on the main thread, on GIO's and libsoup's
// asynchronous calls; the page's requests come through the emulator's scheme.
//
// The page's side (the loader script in flash/emulator.cpp):
//   sockets/open?token&host&port   a synchronous request: answered with a
//                                  connection id once the policy allows and
//                                  the connection stands, else an error
//   a script message vellmirSocket {token, id, op: "send", data}: the bytes
//                                  (base64) go to the server, in order
//   a script message vellmirSocket {token, id, op: "recv"}: answered with
//                                  what the server sent (base64), once
//                                  there is some; empty: it closed; null:
//                                  nothing yet, ask again
//   sockets/close?token&id         closes the connection
//   policy/load?token&url          200 when the origin's /crossdomain.xml lets
//                                  the page read from it, else an error
#include "flash/network/game_network.h"

#include "flash/network/policy_file.h"
#include "flash/scheme.h"

#include <libsoup/soup.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#ifndef VELLMIR_GAME_SERVER_HOSTS
#define VELLMIR_GAME_SERVER_HOSTS ""
#endif

namespace {

constexpr guint16 POLICY_PORT = 843;
// How long a policy may take to arrive, on each port (the old player's 3 s).
constexpr guint POLICY_SECONDS = 3;
// How long the game's own connection may take to stand.
constexpr guint CONNECT_SECONDS = 10;
// Read from a server while the page has not taken this much yet.
constexpr gsize INBOX_LIMIT = 4u << 20;
constexpr gsize READ_CHUNK = 64u << 10;
// The most one answer to a receive carries, and the longest it waits.
constexpr gsize ANSWER_LIMIT = 1u << 20;
constexpr guint RECEIVE_WAIT_SECONDS = 5;
// The most of a /crossdomain.xml read.
constexpr gsize URL_POLICY_MAX_BYTES = 1u << 20;

#define SOCKET_MESSAGE "vellmirSocket"

std::string token;
WebKitWebView* game_view = nullptr;

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
        if (n > 0)
            got += std::size_t(n);
        else if (errno != EINTR)
            g_error("no random bytes for the game's network token");
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : raw) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = g_ascii_tolower(c);
    return text;
}

// The host of the page the view shows (http or https), lower case; empty
// without one. Taken when a page commits.
std::string page_host;

std::string http_host(const char* address) {
    GUri* uri = address != nullptr ? g_uri_parse(address, G_URI_FLAGS_NONE, nullptr) : nullptr;
    std::string host;
    if (uri != nullptr) {
        const char* scheme = g_uri_get_scheme(uri);
        if (g_uri_get_host(uri) != nullptr &&
            (g_strcmp0(scheme, "http") == 0 || g_strcmp0(scheme, "https") == 0))
            host = lower(g_uri_get_host(uri));
        g_uri_unref(uri);
    }
    return host;
}

// The request's query, parsed; null when it has none or it is malformed.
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

std::string param(GHashTable* params, const char* key) {
    const char* value =
        params != nullptr ? static_cast<const char*>(g_hash_table_lookup(params, key)) : nullptr;
    return value != nullptr ? value : "";
}

void answer(WebKitURISchemeRequest* request, GBytes* body) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    finish_scheme_request(request, stream, gint64(g_bytes_get_size(body)),
                          "application/octet-stream");
    g_object_unref(stream);
}

void answer_text(WebKitURISchemeRequest* request, const std::string& text) {
    GBytes* body = g_bytes_new(text.data(), text.size());
    answer(request, body);
    g_bytes_unref(body);
}

// ---------------------------------------------------------------------------
// The game's connections.

struct Connection {
    std::string id;
    GIOStream* stream = nullptr;
    GCancellable* cancel = g_cancellable_new();
    std::string inbox;
    bool ended = false;    // nothing more to read: the server closed, or the connection failed
    bool failed = false;   // a write failed: nothing more can be sent
    bool reading = false;  // a read is under way
    bool writing = false;  // a send is under way
    bool dead = false;     // closed by the page; freed once nothing is under way
    WebKitScriptMessageReply* waiting = nullptr;  // a receive that waits for data
    guint wait_timer = 0;                         // ends its wait
};

std::map<std::string, Connection*> connections;

void read_more(Connection* c);

// The context of the newest script message. Answers are made in it: WebKit
// turns them into the page's values from a context of its own, which it
// drops after some seconds without messages and then makes anew, and an
// answer made in another context brought the process down in
// JavaScriptCore. No receive waits more than RECEIVE_WAIT_SECONDS, so while
// a connection is open a message comes at least that often.
JSCContext* message_context = nullptr;

void remember_context(JSCValue* message) {
    JSCContext* context = jsc_value_get_context(message);
    if (context == message_context)
        return;
    if (message_context != nullptr)
        g_object_unref(message_context);
    message_context = JSC_CONTEXT(g_object_ref(context));
}

void free_if_done(Connection* c) {
    if (!c->dead || c->reading || c->writing)
        return;
    if (c->stream != nullptr)
        g_object_unref(c->stream);
    g_object_unref(c->cancel);
    delete c;
}

void answer_receive(Connection* c, JSCValue* value) {
    if (c->wait_timer != 0)
        g_source_remove(c->wait_timer);
    c->wait_timer = 0;
    webkit_script_message_reply_return_value(c->waiting, value);
    webkit_script_message_reply_unref(c->waiting);
    c->waiting = nullptr;
}

// Answers the waiting receive with `size` bytes, in base64 (a script
// message's answer carries no bytes as such); none: the connection has
// ended.
void answer_bytes(Connection* c, const char* data, gsize size) {
    gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(data), size);
    JSCValue* value = jsc_value_new_string(message_context, base64);
    g_free(base64);
    answer_receive(c, value);
    g_object_unref(value);
}

gboolean on_wait_over(gpointer data) {
    auto* c = static_cast<Connection*>(data);
    c->wait_timer = 0;
    JSCValue* nothing = jsc_value_new_null(message_context);
    answer_receive(c, nothing);
    g_object_unref(nothing);
    return G_SOURCE_REMOVE;
}

// A waiting receive gets what there is: the bytes so far (at most
// ANSWER_LIMIT), or the end.
void deliver(Connection* c) {
    if (c->waiting == nullptr || (c->inbox.empty() && !c->ended))
        return;
    const gsize size = std::min<gsize>(c->inbox.size(), ANSWER_LIMIT);
    answer_bytes(c, c->inbox.data(), size);
    c->inbox.erase(0, size);
    if (c->inbox.empty())
        std::string().swap(c->inbox);  // its room too
    read_more(c);
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    c->reading = false;
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (c->dead) {
        if (bytes != nullptr)
            g_bytes_unref(bytes);
        g_clear_error(&error);
        free_if_done(c);
        return;
    }
    if (bytes == nullptr || g_bytes_get_size(bytes) == 0) {
        c->ended = true;
    } else {
        gsize size = 0;
        const char* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        c->inbox.append(chunk, size);
    }
    if (bytes != nullptr)
        g_bytes_unref(bytes);
    g_clear_error(&error);
    deliver(c);
    read_more(c);
}

void read_more(Connection* c) {
    if (c->reading || c->ended || c->dead || c->inbox.size() >= INBOX_LIMIT)
        return;
    c->reading = true;
    g_input_stream_read_bytes_async(g_io_stream_get_input_stream(c->stream), READ_CHUNK,
                                    G_PRIORITY_DEFAULT, c->cancel, on_read, c);
}

void close_connection(Connection* c) {
    connections.erase(c->id);
    c->dead = true;
    if (c->waiting != nullptr)
        answer_bytes(c, nullptr, 0);
    g_cancellable_cancel(c->cancel);
    // Closing the stream now tells the server at once; what is under way
    // finishes as cancelled and frees the rest.
    g_io_stream_close(c->stream, nullptr, nullptr);
    free_if_done(c);
}

Connection* connection_of(GHashTable* params) {
    const auto found = connections.find(param(params, "id"));
    return found != connections.end() ? found->second : nullptr;
}

struct Sending {
    Connection* connection;
    WebKitScriptMessageReply* reply;
    GBytes* bytes;
};

void reply(WebKitScriptMessageReply* reply, bool ok) {
    if (ok) {
        JSCValue* value = jsc_value_new_boolean(message_context, TRUE);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(reply, "cannot send");
    }
}

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Sending> s(static_cast<Sending*>(data));
    Connection* c = s->connection;
    c->writing = false;
    const bool ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr,
                                                     nullptr) != FALSE;
    reply(s->reply, ok && !c->dead);
    if (!ok && !c->dead) {
        c->failed = true;
        c->ended = true;
        deliver(c);
    }
    webkit_script_message_reply_unref(s->reply);
    g_bytes_unref(s->bytes);
    free_if_done(c);
}

// A receive waits for what the server sends; one waits at a time, the
// newer one.
void receive_from(Connection* c, WebKitScriptMessageReply* message_reply) {
    if (c->waiting != nullptr) {
        if (c->wait_timer != 0)
            g_source_remove(c->wait_timer);
        c->wait_timer = 0;
        webkit_script_message_reply_return_error_message(c->waiting, "replaced");
        webkit_script_message_reply_unref(c->waiting);
    }
    c->waiting = webkit_script_message_reply_ref(message_reply);
    deliver(c);
    if (c->waiting != nullptr)
        c->wait_timer = g_timeout_add_seconds(RECEIVE_WAIT_SECONDS, on_wait_over, c);
}

// The page's calls on a connection, as script messages: {token, id, op}.
// "send" carries data (base64), one message at a time per connection (the
// page waits for each reply); the bytes come as a script message rather than
// a request body, which WebKit cannot give for every body a page can make.
// "recv" waits for the server's bytes: answered from here, they reach the
// page sooner than a request's response would.
gboolean on_socket_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* message_reply, gpointer) {
    remember_context(message);
    if (!jsc_value_is_object(message)) {
        reply(message_reply, false);
        return TRUE;
    }
    JSCValue* given_token = jsc_value_object_get_property(message, "token");
    JSCValue* id = jsc_value_object_get_property(message, "id");
    JSCValue* op = jsc_value_object_get_property(message, "op");
    JSCValue* data = jsc_value_object_get_property(message, "data");
    gchar* token_text =
        jsc_value_is_string(given_token) ? jsc_value_to_string(given_token) : nullptr;
    gchar* id_text = jsc_value_is_string(id) ? jsc_value_to_string(id) : nullptr;
    gchar* op_text = jsc_value_is_string(op) ? jsc_value_to_string(op) : nullptr;
    const auto found = id_text != nullptr ? connections.find(id_text) : connections.end();
    Connection* c = found != connections.end() ? found->second : nullptr;
    const bool allowed = token_text != nullptr && !token.empty() && token == token_text;
    if (allowed && c != nullptr && g_strcmp0(op_text, "recv") == 0) {
        receive_from(c, message_reply);
    } else if (!allowed || c == nullptr || g_strcmp0(op_text, "send") != 0 || c->writing ||
               c->failed || !jsc_value_is_string(data)) {
        reply(message_reply, false);
    } else {
        gchar* base64 = jsc_value_to_string(data);
        gsize size = 0;
        guchar* bytes = g_base64_decode_inplace(base64, &size);
        auto* s = new Sending{c, webkit_script_message_reply_ref(message_reply),
                              g_bytes_new_take(bytes, size)};
        c->writing = true;
        gsize length = 0;
        const void* copy = g_bytes_get_data(s->bytes, &length);
        g_output_stream_write_all_async(g_io_stream_get_output_stream(c->stream), copy, length,
                                        G_PRIORITY_DEFAULT, c->cancel, on_sent, s);
    }
    g_free(token_text);
    g_free(id_text);
    g_free(op_text);
    g_object_unref(given_token);
    g_object_unref(id);
    g_object_unref(op);
    g_object_unref(data);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Opening one: the policy on port 843, else on the port itself; then the
// game's own connection.

struct Opening {
    WebKitURISchemeRequest* request;
    std::string page_host, host;
    guint16 port;
    int step = 0;  // 0: policy on 843, 1: policy on the port, 2: the game's connection
    GCancellable* cancel = g_cancellable_new();
    guint timer = 0;
    GIOStream* stream = nullptr;
    std::string policy;
    char buffer[4096];
};

std::set<Opening*> openings;

void next_step(Opening* o, bool policy_answered);

void finish_opening(Opening* o, Connection* c) {
    openings.erase(o);
    if (o->timer != 0)
        g_source_remove(o->timer);
    if (c != nullptr)
        answer_text(o->request, c->id);
    else
        fail_scheme_request(o->request, "refused");
    g_object_unref(o->request);
    g_object_unref(o->cancel);
    delete o;
}

gboolean on_step_timeout(gpointer data) {
    auto* o = static_cast<Opening*>(data);
    o->timer = 0;
    g_cancellable_cancel(o->cancel);
    return G_SOURCE_REMOVE;
}

// The policy as far as it came: what a step decides.
void policy_read(Opening* o) {
    if (o->timer != 0) {
        g_source_remove(o->timer);
        o->timer = 0;
    }
    if (o->stream != nullptr) {
        g_io_stream_close(o->stream, nullptr, nullptr);
        g_object_unref(o->stream);
        o->stream = nullptr;
    }
    next_step(o, !o->policy.empty());
}

void on_policy_bytes(GObject* source, GAsyncResult* result, gpointer data) {
    auto* o = static_cast<Opening*>(data);
    GError* error = nullptr;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    g_clear_error(&error);
    if (n > 0) {
        o->policy.append(o->buffer, std::size_t(n));
        const std::size_t end = o->policy.find('\0');
        if (end == std::string::npos && o->policy.size() <= SOCKET_POLICY_MAX_BYTES) {
            g_input_stream_read_async(G_INPUT_STREAM(source), o->buffer, sizeof o->buffer,
                                      G_PRIORITY_DEFAULT, o->cancel, on_policy_bytes, o);
            return;
        }
        if (end != std::string::npos)
            o->policy.resize(end);
    }
    policy_read(o);
}

void on_policy_asked(GObject* source, GAsyncResult* result, gpointer data) {
    auto* o = static_cast<Opening*>(data);
    GError* error = nullptr;
    const bool ok =
        g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error);
    g_clear_error(&error);
    if (!ok) {
        policy_read(o);
        return;
    }
    g_input_stream_read_async(g_io_stream_get_input_stream(o->stream), o->buffer, sizeof o->buffer,
                              G_PRIORITY_DEFAULT, o->cancel, on_policy_bytes, o);
}

void on_connected(GObject* source, GAsyncResult* result, gpointer data) {
    auto* o = static_cast<Opening*>(data);
    GError* error = nullptr;
    GSocketConnection* stream =
        g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &error);
    g_object_unref(source);
    g_clear_error(&error);
    if (o->timer != 0) {
        g_source_remove(o->timer);
        o->timer = 0;
    }
    if (stream == nullptr) {
        // A policy step that failed (refused, unreachable, out of time)
        // leaves the next one; the game's own connection ends it all.
        if (o->step == 2 || openings.count(o) == 0)
            finish_opening(o, nullptr);
        else
            next_step(o, false);
        return;
    }
    if (openings.count(o) == 0) {  // the page went away meanwhile
        g_object_unref(stream);
        finish_opening(o, nullptr);
        return;
    }
    if (o->step == 2) {
        auto* c = new Connection;
        c->id = random_hex(16);
        c->stream = G_IO_STREAM(stream);
        connections[c->id] = c;
        read_more(c);
        finish_opening(o, c);
        return;
    }
    o->stream = G_IO_STREAM(stream);
    o->timer = g_timeout_add_seconds(POLICY_SECONDS, on_step_timeout, o);
    static const char ask[] = "<policy-file-request/>";
    g_output_stream_write_all_async(g_io_stream_get_output_stream(o->stream), ask, sizeof ask,
                                    G_PRIORITY_DEFAULT, o->cancel, on_policy_asked, o);
}

void connect_step(Opening* o, guint16 port, guint seconds) {
    // The view's proxy settings are the system's (GIO's default resolver):
    // an http:// address, so that an HTTP proxy tunnels it with CONNECT.
    gchar* address = g_strdup_printf("http://%s:%u/", o->host.c_str(), unsigned(port));
    GSocketConnectable* target = g_network_address_parse_uri(address, port, nullptr);
    g_free(address);
    if (target == nullptr) {
        finish_opening(o, nullptr);
        return;
    }
    if (g_cancellable_is_cancelled(o->cancel)) {  // a time limit ran out: a fresh start
        g_object_unref(o->cancel);
        o->cancel = g_cancellable_new();
    }
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_enable_proxy(client, TRUE);
    o->timer = g_timeout_add_seconds(seconds, on_step_timeout, o);
    g_socket_client_connect_async(client, target, o->cancel, on_connected, o);
    g_object_unref(target);
}

void next_step(Opening* o, bool policy_answered) {
    if (openings.count(o) == 0) {  // the page went away meanwhile
        finish_opening(o, nullptr);
        return;
    }
    if (o->step < 2 && policy_answered) {
        // A policy that came decides; one that did not leaves the next port.
        if (!socket_policy_allows(o->policy, o->page_host, o->port)) {
            finish_opening(o, nullptr);
            return;
        }
        o->step = 2;
        connect_step(o, o->port, CONNECT_SECONDS);
        return;
    }
    o->policy.clear();
    ++o->step;
    if (o->step == 1 && o->port == POLICY_PORT)
        ++o->step;  // the port is 843 itself, and it had no policy
    if (o->step >= 2) {
        finish_opening(o, nullptr);
        return;
    }
    connect_step(o, o->port, POLICY_SECONDS);
}

void open_connection(WebKitURISchemeRequest* request, GHashTable* params) {
    const std::string host = lower(param(params, "host"));
    const guint64 port = g_ascii_strtoull(param(params, "port").c_str(), nullptr, 10);
    const std::string page = page_host;
    bool known = !page.empty() && host == page;
    for (const std::string& named : game_server_hosts())
        known = known || host == named;
    if (!known || port == 0 || port > 65535 || page.empty()) {
        fail_scheme_request(request, "refused");
        return;
    }
    auto* o = new Opening;
    o->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    o->page_host = page;
    o->host = host;
    o->port = guint16(port);
    openings.insert(o);
    connect_step(o, POLICY_PORT, POLICY_SECONDS);
}

// ---------------------------------------------------------------------------
// Loads from other hosts.

enum class Verdict { Asking, Allowed, Refused };

struct Origin {
    Verdict verdict = Verdict::Asking;
    std::vector<WebKitURISchemeRequest*> waiting;
};

// Per origin ("http://host:port"), once a run.
std::map<std::string, Origin> origins;
std::vector<std::string> allowed_patterns;
SoupSession* session = nullptr;

// Loopback, private, link-local and unspecified addresses: the player's own
// machine and network.
bool own_network(GInetAddress* a) {
    return g_inet_address_get_is_loopback(a) || g_inet_address_get_is_site_local(a) ||
           g_inet_address_get_is_link_local(a) || g_inet_address_get_is_any(a) ||
           g_inet_address_get_is_multicast(a) ||
           // IPv6 unique local addresses (fc00::/7), which GLib counts as none of these
           (g_inet_address_get_family(a) == G_SOCKET_FAMILY_IPV6 &&
            (g_inet_address_to_bytes(a)[0] & 0xFE) == 0xFC) ||
           // 100.64.0.0/10, the carrier's shared space
           (g_inet_address_get_family(a) == G_SOCKET_FAMILY_IPV4 &&
            g_inet_address_to_bytes(a)[0] == 100 && (g_inet_address_to_bytes(a)[1] & 0xC0) == 64);
}

// A host written as an address on the player's own network, or named so.
bool names_own_network(const std::string& host) {
    if (host == "localhost" || g_str_has_suffix(host.c_str(), ".localhost"))
        return true;
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    GInetAddress* address = g_inet_address_new_from_string(bare.c_str());
    const bool own = address != nullptr && own_network(address);
    if (address != nullptr)
        g_object_unref(address);
    return own;
}

void decide(const std::string& key, bool allowed) {
    Origin& origin = origins[key];
    origin.verdict = allowed ? Verdict::Allowed : Verdict::Refused;
    if (allowed && game_view != nullptr) {
        allowed_patterns.push_back(key + "/*");
        std::vector<const gchar*> list;
        for (const std::string& p : allowed_patterns)
            list.push_back(p.c_str());
        list.push_back(nullptr);
        webkit_web_view_set_cors_allowlist(game_view, list.data());
    }
    for (WebKitURISchemeRequest* request : origin.waiting) {
        if (allowed)
            answer_text(request, "");
        else
            fail_scheme_request(request, "no policy allows this page");
        g_object_unref(request);
    }
    origin.waiting.clear();
}

struct Fetching {
    std::string key, page_host;
    SoupMessage* message = nullptr;
    GInputStream* body = nullptr;
    std::string policy;
    char buffer[16384];
};

void on_policy_chunk(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Fetching> f(static_cast<Fetching*>(data));
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    if (n > 0 && f->policy.size() + std::size_t(n) <= URL_POLICY_MAX_BYTES) {
        f->policy.append(f->buffer, std::size_t(n));
        Fetching* again = f.release();
        g_input_stream_read_async(G_INPUT_STREAM(source), again->buffer, sizeof again->buffer,
                                  G_PRIORITY_DEFAULT, nullptr, on_policy_chunk, again);
        return;
    }
    const bool allowed = n == 0 && url_policy_allows(f->policy, f->page_host);
    g_object_unref(f->body);
    g_object_unref(f->message);
    decide(f->key, allowed);
}

void on_policy_response(GObject* source, GAsyncResult* result, gpointer data) {
    auto* f = static_cast<Fetching*>(data);
    f->body = soup_session_send_finish(SOUP_SESSION(source), result, nullptr);
    if (f->body == nullptr || soup_message_get_status(f->message) != SOUP_STATUS_OK) {
        if (f->body != nullptr)
            g_object_unref(f->body);
        g_object_unref(f->message);
        decide(f->key, false);
        delete f;
        return;
    }
    g_input_stream_read_async(f->body, f->buffer, sizeof f->buffer, G_PRIORITY_DEFAULT, nullptr,
                              on_policy_chunk, f);
}

void send_policy_request(Fetching* f) {
    if (session == nullptr)
        session = soup_session_new_with_options("timeout", 10u, "idle-timeout", 10u, nullptr);
    soup_session_send_async(session, f->message, G_PRIORITY_DEFAULT, nullptr, on_policy_response,
                            f);
}

// A name that leads to the player's own network is refused like an address
// written so (unless the page comes from there too). Where the name does not
// resolve here, a proxy may still reach it: the policy decides.
void on_resolved(GObject* source, GAsyncResult* result, gpointer data) {
    auto* f = static_cast<Fetching*>(data);
    GList* addresses = g_resolver_lookup_by_name_finish(G_RESOLVER(source), result, nullptr);
    bool own = false;
    for (GList* a = addresses; a != nullptr; a = a->next)
        own = own || own_network(G_INET_ADDRESS(a->data));
    g_resolver_free_addresses(addresses);
    if (own && !names_own_network(f->page_host)) {
        g_object_unref(f->message);
        decide(f->key, false);
        delete f;
        return;
    }
    send_policy_request(f);
}

void fetch_url_policy(const std::string& key, const std::string& host, const std::string& page) {
    const std::string address = key + "/crossdomain.xml";
    SoupMessage* message = soup_message_new("GET", address.c_str());
    if (message == nullptr) {
        decide(key, false);
        return;
    }
    // A policy is the host's own: a redirect elsewhere is no policy.
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    auto* f = new Fetching;
    f->key = key;
    f->page_host = page;
    f->message = message;
    GInetAddress* literal = g_inet_address_new_from_string(host.c_str());
    if (literal != nullptr) {  // checked already
        g_object_unref(literal);
        send_policy_request(f);
        return;
    }
    GResolver* resolver = g_resolver_get_default();
    g_resolver_lookup_by_name_async(resolver, host.c_str(), nullptr, on_resolved, f);
    g_object_unref(resolver);
}

void close_all() {
    while (!connections.empty())
        close_connection(connections.begin()->second);
    for (Opening* o : std::set<Opening*>(openings)) {
        openings.erase(o);
        g_cancellable_cancel(o->cancel);
    }
}

// A new page in the view: the old page's connections go with it.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    close_all();
    page_host = http_host(webkit_web_view_get_uri(view));
}

bool token_matches(GHashTable* params) {
    const std::string given = param(params, "token");
    return !token.empty() && given.size() == token.size() && given == token;
}

}  // namespace

void install_game_network(WebKitWebView* view) {
    token = random_hex(16);
    game_view = view;
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&game_view));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    g_signal_connect(content, "script-message-with-reply-received::" SOCKET_MESSAGE,
                     G_CALLBACK(on_socket_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, SOCKET_MESSAGE,
                                                                           nullptr);
}

const std::string& game_network_token() { return token; }

std::vector<std::string> game_server_hosts() {
    std::vector<std::string> hosts;
    gchar** parts = g_strsplit(VELLMIR_GAME_SERVER_HOSTS, ";", -1);
    for (gchar** part = parts; *part != nullptr; ++part)
        if (**part != '\0')
            hosts.push_back(lower(*part));
    g_strfreev(parts);
    return hosts;
}

void serve_game_socket(WebKitURISchemeRequest* request, const char* op) {
    GHashTable* params = query_of(request);
    if (!token_matches(params) || op == nullptr) {
        fail_scheme_request(request, "refused");
    } else if (std::strcmp(op, "open") == 0) {
        open_connection(request, params);
    } else if (Connection* c = connection_of(params)) {
        if (std::strcmp(op, "close") == 0) {
            close_connection(c);
            answer_text(request, "");
        } else {
            fail_scheme_request(request, "no such call");
        }
    } else {
        fail_scheme_request(request, "no such connection");
    }
    if (params != nullptr)
        g_hash_table_unref(params);
}

void serve_load_policy(WebKitURISchemeRequest* request) {
    GHashTable* params = query_of(request);
    GUri* target = token_matches(params)
                       ? g_uri_parse(param(params, "url").c_str(), G_URI_FLAGS_NONE, nullptr)
                       : nullptr;
    if (params != nullptr)
        g_hash_table_unref(params);
    const char* scheme = target != nullptr ? g_uri_get_scheme(target) : nullptr;
    const char* target_host = target != nullptr ? g_uri_get_host(target) : nullptr;
    const std::string page = page_host;
    if (target_host == nullptr || page.empty() ||
        (g_strcmp0(scheme, "http") != 0 && g_strcmp0(scheme, "https") != 0) ||
        (names_own_network(lower(target_host)) && !names_own_network(page))) {
        if (target != nullptr)
            g_uri_unref(target);
        fail_scheme_request(request, "refused");
        return;
    }
    const std::string host = lower(target_host);
    const int port = g_uri_get_port(target);
    std::string key = std::string(scheme) + "://" +
                      (std::strchr(host.c_str(), ':') != nullptr ? "[" + host + "]" : host);
    if (port > 0)
        key += ":" + std::to_string(port);
    g_uri_unref(target);

    Origin& origin = origins[key];
    if (origin.verdict == Verdict::Allowed) {
        answer_text(request, "");
    } else if (origin.verdict == Verdict::Refused) {
        fail_scheme_request(request, "no policy allows this page");
    } else {
        origin.waiting.push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
        if (origin.waiting.size() == 1)
            fetch_url_policy(key, host, page);
    }
}
