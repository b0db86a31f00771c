// A movie's sockets: each host's socket policy asked once a page (port 843,
// else the game's port itself), at the one address the host was checked at;
// then the game's own connection to that same address, and its bytes both
// ways as script messages (vellmirSocket):
//   {id, op: "connect"}      answered true once the connection stands,
//                            false when it never will
//   {id, op: "send", data}   the bytes (base64) go to the server, in order
//   {id, op: "recv"}         answered with what the server sent (base64) once
//                            there is some; "": it closed; null: nothing
//                            yet, ask again
//   {id, op: "close"}        closes the connection
// A connection's id is random and handed to the game view alone, through
// the scheme; the messages need nothing else.
#include "flash/network/sockets.h"

#include "flash/network/addresses.h"
#include "flash/network/known_hosts.h"
#include "flash/network/page.h"
#include "flash/network/policy_file.h"
#include "flash/scheme.h"

#include <json-glib/json-glib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr guint16 POLICY_PORT = 843;
// How long a policy may take to arrive, on each port (the old player's 3 s),
// from the connection's start to its last byte.
constexpr guint POLICY_SECONDS = 3;
// How long the game's own connection may take to stand.
constexpr guint CONNECT_SECONDS = 10;
// Read from a server while the page has not taken this much yet.
constexpr gsize INBOX_LIMIT = 1u << 20;
constexpr gsize READ_CHUNK = 64u << 10;
// The most one answer to a receive carries, and the longest it waits.
constexpr gsize ANSWER_LIMIT = 1u << 20;
constexpr guint RECEIVE_WAIT_SECONDS = 5;
// The most hosts a page may have asked about (ahead of time or at run time),
// and ports of one host asked for a policy of their own.
constexpr std::size_t HOSTS_PER_PAGE = 64;
constexpr std::size_t PORT_POLICIES_PER_HOST = 256;
// The most one send may carry (what the movie flushes at once).
constexpr std::size_t SEND_LIMIT = 2u << 20;
// The most policy requests of a page under way at once.
constexpr std::size_t POLICY_ASKS_AT_ONCE = 32;

#define SOCKET_MESSAGE "vellmirSocket"

// ---------------------------------------------------------------------------
// Asking a socket policy.

// The address to reach `port` of a checked host: the checked address itself,
// or the name, for the proxy.
GSocketConnectable* connectable_for(const CheckedTarget& target, const std::string& host,
                                    guint16 port) {
    if (target.address != nullptr) {
        GInetAddress* address =
            g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(target.address));
        return G_SOCKET_CONNECTABLE(g_inet_socket_address_new(address, port));
    }
    // The view's proxy settings are the system's: an http:// address, so
    // that an HTTP proxy tunnels it with CONNECT.
    gchar* uri = g_strdup_printf("http://%s:%u/", host.c_str(), unsigned(port));
    GSocketConnectable* named = g_network_address_parse_uri(uri, port, nullptr);
    g_free(uri);
    return named;
}

// Connects to `port` of the checked host within `seconds` (then cancelled).
struct Connecting {
    std::function<void(GIOStream*)> done;
    GCancellable* cancel;
    guint timer = 0;
};

gboolean on_connect_timeout(gpointer data) {
    auto* c = static_cast<Connecting*>(data);
    c->timer = 0;
    g_cancellable_cancel(c->cancel);
    return G_SOURCE_REMOVE;
}

void on_connected(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Connecting> c(static_cast<Connecting*>(data));
    GSocketConnection* stream =
        g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, nullptr);
    g_object_unref(source);
    if (c->timer != 0)
        g_source_remove(c->timer);
    c->done(stream != nullptr ? G_IO_STREAM(stream) : nullptr);
}

void connect_to(const CheckedTarget& target, const std::string& host, guint16 port, guint seconds,
                GCancellable* cancel, std::function<void(GIOStream*)> done) {
    GSocketConnectable* where = connectable_for(target, host, port);
    if (where == nullptr) {
        done(nullptr);
        return;
    }
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_enable_proxy(client, target.through_proxy);
    if (target.through_proxy) {
        // That proxy alone: a fallback to a direct connection would look
        // the name up again, unchecked.
        GProxyResolver* only = g_simple_proxy_resolver_new(target.proxy.c_str(), nullptr);
        g_socket_client_set_proxy_resolver(client, only);
        g_object_unref(only);
    }
    auto* c = new Connecting{std::move(done), cancel};
    c->timer = g_timeout_add_seconds(seconds, on_connect_timeout, c);
    g_socket_client_connect_async(client, where, cancel, on_connected, c);
    g_object_unref(where);
}

// One policy request on one port: the answer up to its NUL (or the end, or
// SOCKET_POLICY_MAX_BYTES), all within POLICY_SECONDS; empty when none came.
struct PolicyAsk {
    std::function<void(std::string)> done;
    GCancellable* cancel = g_cancellable_new();
    guint timer = 0;
    GIOStream* stream = nullptr;
    std::string policy;
    char buffer[4096] = {};
};

// The policy requests under way: a new page cancels them.
std::vector<PolicyAsk*> asking;

void policy_asked(PolicyAsk* a) {
    asking.erase(std::remove(asking.begin(), asking.end(), a), asking.end());
    if (a->timer != 0)
        g_source_remove(a->timer);
    if (a->stream != nullptr) {
        g_io_stream_close(a->stream, nullptr, nullptr);
        g_object_unref(a->stream);
    }
    g_object_unref(a->cancel);
    std::unique_ptr<PolicyAsk> done(a);
    done->done(std::move(done->policy));
}

gboolean on_policy_timeout(gpointer data) {
    auto* a = static_cast<PolicyAsk*>(data);
    a->timer = 0;
    g_cancellable_cancel(a->cancel);  // what is under way ends, and with it the ask
    return G_SOURCE_REMOVE;
}

void on_policy_bytes(GObject* source, GAsyncResult* result, gpointer data) {
    auto* a = static_cast<PolicyAsk*>(data);
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    if (n > 0) {
        a->policy.append(a->buffer, std::size_t(n));
        const std::size_t end = a->policy.find('\0');
        if (end != std::string::npos) {
            a->policy.resize(end);
        } else if (a->policy.size() <= SOCKET_POLICY_MAX_BYTES) {
            g_input_stream_read_async(G_INPUT_STREAM(source), a->buffer, sizeof a->buffer,
                                      G_PRIORITY_DEFAULT, a->cancel, on_policy_bytes, a);
            return;
        }
    }
    policy_asked(a);
}

void on_policy_request_sent(GObject* source, GAsyncResult* result, gpointer data) {
    auto* a = static_cast<PolicyAsk*>(data);
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr)) {
        policy_asked(a);
        return;
    }
    g_input_stream_read_async(g_io_stream_get_input_stream(a->stream), a->buffer, sizeof a->buffer,
                              G_PRIORITY_DEFAULT, a->cancel, on_policy_bytes, a);
}

void ask_socket_policy(const CheckedTarget& target, const std::string& host, guint16 port,
                       std::function<void(std::string)> done) {
    auto* a = new PolicyAsk();
    a->done = std::move(done);
    asking.push_back(a);
    a->timer = g_timeout_add_seconds(POLICY_SECONDS, on_policy_timeout, a);
    connect_to(target, host, port, POLICY_SECONDS, a->cancel, [a](GIOStream* stream) {
        if (stream == nullptr) {
            policy_asked(a);
            return;
        }
        a->stream = stream;
        static const char ask[] = "<policy-file-request/>";  // sent with its NUL
        g_output_stream_write_all_async(g_io_stream_get_output_stream(stream), ask, sizeof ask,
                                        G_PRIORITY_DEFAULT, a->cancel, on_policy_request_sent, a);
    });
}

// ---------------------------------------------------------------------------
// What is known of each host the page's sockets go to: checked once, its
// policy asked once on 843 and, where 843 has none, once on each port.

enum class Known { Asking, Yes, No };

struct PortPolicy {
    bool asked = false;
    bool answered = false;
    std::string policy;
    std::vector<std::function<void()>> waiting;
};

struct HostState {
    bool ready = false;  // checked, and 843 answered or not
    CheckedTarget target;
    std::string policy;  // 843's, when it gave one
    std::map<guint16, PortPolicy> ports;
    std::vector<std::function<void()>> waiting;  // until ready
};

std::map<std::string, std::unique_ptr<HostState>> hosts;

// Runs `fn` once the host is ready, if the page is still the same then.
void when_ready(const std::string& host, std::function<void()> fn) {
    const auto found = hosts.find(host);
    if (found == hosts.end())
        return;
    if (found->second->ready)
        fn();
    else
        found->second->waiting.push_back(std::move(fn));
}

// The state of `host` for this page, its check and policy started on first
// use; null when the page may ask no more hosts.
HostState* host_state(const std::string& host) {
    const auto found = hosts.find(host);
    if (found != hosts.end())
        return found->second.get();
    if (hosts.size() >= HOSTS_PER_PAGE)
        return nullptr;
    HostState* state = (hosts[host] = std::make_unique<HostState>()).get();
    const unsigned generation = game_page().generation;
    auto finished = [host, generation](std::string policy) {
        if (game_page().generation != generation || hosts.count(host) == 0)
            return;
        HostState& s = *hosts[host];
        s.ready = true;
        s.policy = std::move(policy);
        run_waiting(s.waiting);
    };
    check_target(host, POLICY_PORT, game_page().own_network, nullptr,
                 [host, generation, finished](CheckedTarget& target) {
                     if (game_page().generation != generation || hosts.count(host) == 0) {
                         checked_target_clear(target);
                         return;
                     }
                     HostState& s = *hosts[host];
                     s.target = target;
                     target.address = nullptr;  // now the state's
                     if (!s.target.allowed)
                         finished({});
                     else
                         ask_socket_policy(s.target, host, POLICY_PORT, finished);
                 });
    return state;
}

// Whether `policy` lets one of the page's movies reach `port`.
bool allows_a_movie(const std::string& policy, guint16 port) {
    for (const std::string& domain : game_page().movie_domains)
        if (socket_policy_allows(policy, domain, port))
            return true;
    return false;
}

// What is known now of host:port for the page's movies.
Known verdict(const HostState& s, guint16 port) {
    if (!s.ready)
        return Known::Asking;
    if (!s.target.allowed || port == 0)
        return Known::No;
    if (s.policy.empty() && s.ports.count(port) == 0 && s.ports.size() >= PORT_POLICIES_PER_HOST)
        return Known::No;  // the page has asked this host about enough ports
    if (!s.policy.empty())
        return allows_a_movie(s.policy, port) ? Known::Yes : Known::No;
    if (port == POLICY_PORT)
        return Known::No;  // 843 itself, and it had no policy
    const auto found = s.ports.find(port);
    if (found == s.ports.end() || !found->second.answered)
        return Known::Asking;
    return allows_a_movie(found->second.policy, port) ? Known::Yes : Known::No;
}

// Runs `fn` once host:port's verdict is known (asking the port's own policy
// where 843 had none).
void when_known(const std::string& host, guint16 port, std::function<void()> fn) {
    const unsigned generation = game_page().generation;
    when_ready(host, [host, port, generation, fn = std::move(fn)]() mutable {
        if (game_page().generation != generation)
            return;
        HostState& s = *hosts[host];
        if (verdict(s, port) != Known::Asking) {
            fn();
            return;
        }
        PortPolicy& p = s.ports[port];
        p.waiting.push_back(std::move(fn));
        if (p.asked)
            return;
        p.asked = true;
        if (asking.size() >= POLICY_ASKS_AT_ONCE) {
            p.answered = true;  // too much under way: no policy, so refused
            run_waiting(p.waiting);
            return;
        }
        ask_socket_policy(s.target, host, port, [host, port, generation](std::string policy) {
            if (game_page().generation != generation || hosts.count(host) == 0)
                return;
            PortPolicy& answered = hosts[host]->ports[port];
            answered.answered = true;
            answered.policy = std::move(policy);
            run_waiting(answered.waiting);
        });
    });
}

// ---------------------------------------------------------------------------
// The game's connections.

struct Connection {
    std::string id, host;
    guint16 port = 0;
    GIOStream* stream = nullptr;
    GCancellable* cancel = g_cancellable_new();
    std::string inbox;
    bool standing = false;  // connected
    bool ended = false;     // nothing more to read: it never stood, the server closed, it failed
    bool failed = false;    // a write failed, or it never stood: nothing can be sent
    bool reading = false;   // a read is under way
    bool writing = false;   // a send is under way
    bool opening = false;   // the connection is being made
    bool dead = false;      // closed by the page; freed once nothing is under way
    WebKitScriptMessageReply* waiting = nullptr;          // a receive that waits for data
    guint wait_timer = 0;                                 // ends its wait
    WebKitScriptMessageReply* connect_waiting = nullptr;  // a "connect" that waits
    guint connect_timer = 0;                              // ends its wait
};

std::map<std::string, Connection*> connections;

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

void reply_with(WebKitScriptMessageReply* reply, JSCValue* value) {
    webkit_script_message_reply_return_value(reply, value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(value);
}

void reply_boolean(WebKitScriptMessageReply* reply, bool yes) {
    reply_with(reply, jsc_value_new_boolean(message_context, yes));
}

void free_if_done(Connection* c) {
    if (!c->dead || c->reading || c->writing || c->opening)
        return;
    if (c->stream != nullptr)
        g_object_unref(c->stream);
    g_object_unref(c->cancel);
    delete c;
}

void read_more(Connection* c);
void answer_connect(Connection* c, bool standing);

void answer_receive(Connection* c, JSCValue* value) {
    if (c->wait_timer != 0)
        g_source_remove(c->wait_timer);
    c->wait_timer = 0;
    WebKitScriptMessageReply* reply = c->waiting;
    c->waiting = nullptr;
    reply_with(reply, value);
}

// Answers the waiting receive with `size` bytes, in base64 (a script
// message's answer carries no bytes as such); none: the connection has
// ended.
void answer_bytes(Connection* c, const char* data, gsize size) {
    gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(data), size);
    JSCValue* value = jsc_value_new_string(message_context, base64);
    g_free(base64);
    answer_receive(c, value);
}

gboolean on_wait_over(gpointer data) {
    auto* c = static_cast<Connection*>(data);
    c->wait_timer = 0;
    answer_receive(c, jsc_value_new_null(message_context));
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
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
    if (c->dead) {
        if (bytes != nullptr)
            g_bytes_unref(bytes);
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
    deliver(c);
    read_more(c);
}

void read_more(Connection* c) {
    if (!c->standing || c->reading || c->ended || c->dead || c->inbox.size() >= INBOX_LIMIT)
        return;
    c->reading = true;
    g_input_stream_read_bytes_async(g_io_stream_get_input_stream(c->stream), READ_CHUNK,
                                    G_PRIORITY_DEFAULT, c->cancel, on_read, c);
}

// The connection stands, or never will: a waiting "connect" learns which.
void settle(Connection* c, GIOStream* stream) {
    c->opening = false;
    if (c->dead) {
        if (stream != nullptr)
            g_object_unref(stream);
        free_if_done(c);
        return;
    }
    c->stream = stream;
    c->standing = stream != nullptr;
    c->ended = c->failed = !c->standing;
    answer_connect(c, c->standing);
    deliver(c);
    read_more(c);
}

// Once the host's verdict is known: the connection to the checked address,
// or none.
void connect_when_allowed(Connection* c) {
    const std::string id = c->id;
    when_known(c->host, c->port, [id]() {
        const auto found = connections.find(id);
        if (found == connections.end())
            return;
        Connection* c = found->second;
        HostState& s = *hosts[c->host];
        if (verdict(s, c->port) != Known::Yes) {
            settle(c, nullptr);
            return;
        }
        c->opening = true;
        connect_to(s.target, c->host, c->port, CONNECT_SECONDS, c->cancel,
                   [c](GIOStream* stream) { settle(c, stream); });
    });
}

void close_connection(Connection* c) {
    connections.erase(c->id);
    c->dead = true;
    if (c->waiting != nullptr)
        answer_bytes(c, nullptr, 0);
    answer_connect(c, false);
    g_cancellable_cancel(c->cancel);
    // The server learns of the close at once, even while a read is under
    // way (which would keep the stream from closing); what is under way
    // finishes as cancelled and frees the rest.
    if (c->stream != nullptr) {
        if (G_IS_SOCKET_CONNECTION(c->stream))
            g_socket_shutdown(g_socket_connection_get_socket(G_SOCKET_CONNECTION(c->stream)), TRUE,
                              TRUE, nullptr);
        g_io_stream_close(c->stream, nullptr, nullptr);
    }
    free_if_done(c);
}

struct Sending {
    Connection* connection;
    WebKitScriptMessageReply* reply;
    GBytes* bytes;
};

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Sending> s(static_cast<Sending*>(data));
    Connection* c = s->connection;
    c->writing = false;
    const bool ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr,
                                                     nullptr) != FALSE;
    if (ok && !c->dead)
        reply_boolean(s->reply, true);
    else {
        webkit_script_message_reply_return_error_message(s->reply, "cannot send");
        webkit_script_message_reply_unref(s->reply);
    }
    if (!ok && !c->dead) {
        c->failed = true;
        c->ended = true;
        deliver(c);
    }
    g_bytes_unref(s->bytes);
    free_if_done(c);
}

void send_to(Connection* c, JSCValue* data, WebKitScriptMessageReply* reply) {
    gchar* base64 = jsc_value_to_string(data);
    if (std::strlen(base64) > SEND_LIMIT / 3 * 4 + 4) {
        g_free(base64);
        webkit_script_message_reply_return_error_message(reply, "too much at once");
        return;
    }
    gsize size = 0;
    guchar* bytes = g_base64_decode_inplace(base64, &size);
    auto* s = new Sending{c, webkit_script_message_reply_ref(reply), g_bytes_new_take(bytes, size)};
    c->writing = true;
    gsize length = 0;
    const void* copy = g_bytes_get_data(s->bytes, &length);
    g_output_stream_write_all_async(g_io_stream_get_output_stream(c->stream), copy, length,
                                    G_PRIORITY_DEFAULT, c->cancel, on_sent, s);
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

gboolean on_connect_wait_over(gpointer data) {
    auto* c = static_cast<Connection*>(data);
    c->connect_timer = 0;
    WebKitScriptMessageReply* reply = c->connect_waiting;
    c->connect_waiting = nullptr;
    reply_with(reply, jsc_value_new_null(message_context));
    return G_SOURCE_REMOVE;
}

// A "connect" waits until the connection stands or never will, at most
// RECEIVE_WAIT_SECONDS (then null: ask again), for the same reason as a
// receive.
void wait_connected(Connection* c, WebKitScriptMessageReply* message_reply) {
    if (c->standing || c->ended || c->connect_waiting != nullptr) {
        reply_boolean(webkit_script_message_reply_ref(message_reply), c->standing);
        return;
    }
    c->connect_waiting = webkit_script_message_reply_ref(message_reply);
    c->connect_timer = g_timeout_add_seconds(RECEIVE_WAIT_SECONDS, on_connect_wait_over, c);
}

// Answers a waiting "connect".
void answer_connect(Connection* c, bool standing) {
    if (c->connect_waiting == nullptr)
        return;
    if (c->connect_timer != 0)
        g_source_remove(c->connect_timer);
    c->connect_timer = 0;
    WebKitScriptMessageReply* reply = c->connect_waiting;
    c->connect_waiting = nullptr;
    reply_boolean(reply, standing);
}

std::string string_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string text;
    if (jsc_value_is_string(value)) {
        gchar* s = jsc_value_to_string(value);
        text = s;
        g_free(s);
    }
    g_object_unref(value);
    return text;
}

// The page's calls on a connection (see the top of this file).
gboolean on_socket_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* message_reply, gpointer) {
    remember_context(message);
    Connection* c = nullptr;
    std::string op;
    if (jsc_value_is_object(message)) {
        const auto found = connections.find(string_property(message, "id"));
        c = found != connections.end() ? found->second : nullptr;
        op = string_property(message, "op");
    }
    if (c != nullptr && op == "recv") {
        receive_from(c, message_reply);
    } else if (c != nullptr && op == "connect") {
        wait_connected(c, message_reply);
    } else if (c != nullptr && op == "close") {
        close_connection(c);
        reply_boolean(webkit_script_message_reply_ref(message_reply), true);
    } else if (c != nullptr && op == "send" && c->standing && !c->writing && !c->failed) {
        JSCValue* data = jsc_value_object_get_property(message, "data");
        if (jsc_value_is_string(data))
            send_to(c, data, message_reply);
        else
            webkit_script_message_reply_return_error_message(message_reply, "cannot send");
        g_object_unref(data);
    } else {
        webkit_script_message_reply_return_error_message(message_reply, "refused");
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// The table, asked ahead of time.

struct Preparing {
    WebKitURISchemeRequest* request;
    unsigned generation;
    std::vector<std::string> hosts, domains;
    std::size_t pending = 0;
};

// The ports of `host` the emulator's table should list.
PolicyPorts table_ports(const std::string& host, const std::vector<std::string>& domains) {
    PolicyPorts ports;
    const HostState& s = *hosts[host];
    if (!s.target.allowed)
        return ports;
    if (s.policy.empty()) {
        if (host == game_page().host) {
            ports.set();
            ports.reset(0);
        }
        return ports;
    }
    for (const std::string& domain : domains)
        ports |= socket_policy_ports(s.policy, domain);
    return ports;
}

void add_ranges(JsonBuilder* builder, const PolicyPorts& ports) {
    json_builder_begin_array(builder);
    for (std::size_t port = 1; port < ports.size(); ++port) {
        if (!ports.test(port))
            continue;
        std::size_t last = port;
        while (last + 1 < ports.size() && ports.test(last + 1))
            ++last;
        json_builder_begin_array(builder);
        json_builder_add_int_value(builder, gint64(port));
        json_builder_add_int_value(builder, gint64(last));
        json_builder_end_array(builder);
        port = last;
    }
    json_builder_end_array(builder);
}

// Those not answered yet; a new page answers them with an error.
std::vector<Preparing*> preparing;

void finish_preparing(Preparing* p) {
    std::unique_ptr<Preparing> done(p);
    preparing.erase(std::remove(preparing.begin(), preparing.end(), p), preparing.end());
    if (game_page().generation != p->generation) {
        fail_scheme_request(p->request, "the page has gone");
        g_object_unref(p->request);
        return;
    }
    JsonBuilder* builder = json_builder_new();
    json_builder_begin_object(builder);
    for (const std::string& host : p->hosts) {
        if (hosts.count(host) == 0)
            continue;
        json_builder_set_member_name(builder, host.c_str());
        add_ranges(builder, table_ports(host, p->domains));
    }
    json_builder_end_object(builder);
    JsonNode* root = json_builder_get_root(builder);
    gchar* text = json_to_string(root, FALSE);
    answer_text(p->request, text);
    g_free(text);
    json_node_unref(root);
    g_object_unref(builder);
    g_object_unref(p->request);
}

}  // namespace

void install_game_sockets(WebKitUserContentManager* content) {
    g_signal_connect(content, "script-message-with-reply-received::" SOCKET_MESSAGE,
                     G_CALLBACK(on_socket_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, SOCKET_MESSAGE,
                                                                           nullptr);
}

void prepare_game_sockets(WebKitURISchemeRequest* request, const std::vector<std::string>& names,
                          const std::vector<std::string>& domains) {
    auto* p = new Preparing{
        WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), game_page().generation, {}, domains};
    for (const std::string& host : names)
        if (std::find(p->hosts.begin(), p->hosts.end(), host) == p->hosts.end() &&
            host_state(host) != nullptr)
            p->hosts.push_back(host);
    p->pending = p->hosts.size() + 1;
    preparing.push_back(p);
    auto one_done = [p]() {
        if (--p->pending == 0)
            finish_preparing(p);
    };
    for (const std::string& host : p->hosts)
        when_ready(host, one_done);
    one_done();
}

void open_game_socket(WebKitURISchemeRequest* request, const std::string& host,
                      std::uint16_t port) {
    // A host written as the player's own machine or network is refused at
    // once; a name is checked where it is looked up.
    const bool own = names_own_network(host) && !game_page().own_network;
    HostState* s =
        !own && port != 0 && !game_page().host.empty() && connections.size() < SOCKETS_PER_PAGE
            ? host_state(host)
            : nullptr;
    // A host not known yet is refused while its policy is asked, so that
    // the game's next try finds it known; a known host whose policy refuses
    // the port, at once.
    if (s == nullptr || !s->ready || verdict(*s, port) == Known::No) {
        fail_scheme_request(request, "refused");
        return;
    }
    auto* c = new Connection;
    c->id = random_hex(16);
    c->host = host;
    c->port = port;
    connections[c->id] = c;
    answer_text(request, c->id);
    connect_when_allowed(c);
}

void learn_game_socket_host(const std::string& host, std::uint16_t port) {
    const std::string page_host = game_page().host;
    if (port == 0 || game_page().movie_domains.empty() || host_state(host) == nullptr)
        return;
    when_known(host, port, [host, port, page_host]() {
        if (game_page().host != page_host || verdict(*hosts[host], port) != Known::Yes)
            return;
        // Kept for each movie domain the host's policy allows.
        const HostState& s = *hosts[host];
        const std::string& policy = !s.policy.empty() ? s.policy : s.ports.at(port).policy;
        for (const std::string& domain : game_page().movie_domains)
            if (socket_policy_allows(policy, domain, port))
                remember_game_host(page_host, domain, host);
    });
}

void reset_game_sockets() {
    while (!preparing.empty())
        finish_preparing(preparing.back());
    while (!connections.empty())
        close_connection(connections.begin()->second);
    for (PolicyAsk* a : asking)
        g_cancellable_cancel(a->cancel);  // each ends as cancelled, its page gone
    for (auto& [name, state] : hosts)
        checked_target_clear(state->target);
    hosts.clear();
}
