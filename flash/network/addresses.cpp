#include "flash/network/addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

// The player's own ranges, written as GLib parses them.
const char* const OWN_RANGES[] = {
    // IPv4
    "0.0.0.0/8",       // "this network", 0.0.0.0 the unspecified address
    "10.0.0.0/8",      // private
    "100.64.0.0/10",   // the carrier's shared space (CGNAT)
    "127.0.0.0/8",     // loopback
    "169.254.0.0/16",  // link-local
    "172.16.0.0/12",   // private
    "192.0.0.0/24",    // IETF assignments: the DS-Lite and 464XLAT ends on the player's side
    "192.168.0.0/16",  // private
    "224.0.0.0/4",     // multicast
    "240.0.0.0/4",     // reserved, never on the internet; 255.255.255.255 broadcast
    // IPv6
    "::/128",          // unspecified
    "::1/128",         // loopback
    "64:ff9b:1::/48",  // NAT64 of the local network's own choosing
    "fc00::/7",        // unique local
    "fe80::/10",       // link-local
    "fec0::/10",       // site-local (deprecated, still routed by some)
    "ff00::/8",        // multicast
};

// IPv6 ranges whose addresses lead to the IPv4 address they carry, at
// `offset`: a connection there reaches that IPv4 host (through the kernel, a
// NAT64 gateway or a 6to4 relay), so it is judged as that host.
struct Carrier {
    const char* range;
    int offset;
};
const Carrier CARRIERS[] = {
    {"::ffff:0:0/96", 12},    // IPv4-mapped
    {"::/96", 12},            // IPv4-compatible (deprecated, still parsed)
    {"::ffff:0:0:0/96", 12},  // IPv4-translated (SIIT)
    {"64:ff9b::/96", 12},     // NAT64's well-known prefix
    {"2002::/16", 2},         // 6to4
};

GInetAddressMask* mask_of(const char* text) {
    GError* error = nullptr;
    GInetAddressMask* mask = g_inet_address_mask_new_from_string(text, &error);
    if (mask == nullptr)
        g_error("address range %s: %s", text, error->message);
    return mask;
}

// Built once, kept for the run (a function's static: made on first use).
const std::vector<GInetAddressMask*>& own_masks() {
    static const std::vector<GInetAddressMask*> masks = [] {
        std::vector<GInetAddressMask*> list;
        for (const char* range : OWN_RANGES)
            list.push_back(mask_of(range));
        return list;
    }();
    return masks;
}

const std::vector<std::pair<GInetAddressMask*, int>>& carrier_masks() {
    static const std::vector<std::pair<GInetAddressMask*, int>> masks = [] {
        std::vector<std::pair<GInetAddressMask*, int>> list;
        for (const Carrier& carrier : CARRIERS)
            list.emplace_back(mask_of(carrier.range), carrier.offset);
        return list;
    }();
    return masks;
}

bool in_own_ranges(GInetAddress* address) {
    for (GInetAddressMask* mask : own_masks())
        if (g_inet_address_mask_matches(mask, address))
            return true;
    return false;
}

std::string ascii_lower(const std::string& text) {
    gchar* low = g_ascii_strdown(text.c_str(), gssize(text.size()));
    std::string result = low;
    g_free(low);
    return result;
}

// The IPv4 shorthands inet_aton takes (127.1, 0x7f000001, 2130706433,
// 0177.0.0.1): GLib's parser and resolver refuse them, but getaddrinfo, a
// proxy or a URL parser elsewhere read them as addresses, so they are
// addresses here too. Only the characters such a number has: inet_aton also
// takes "1.2.3.4 anything". One trailing dot is dropped, as URL parsers do.
GInetAddress* ipv4_shorthand(std::string text) {
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    if (text.empty() || !g_ascii_isdigit(text[0]) ||
        text.find_first_not_of("0123456789abcdefxABCDEFX.") != std::string::npos)
        return nullptr;
    in_addr parsed;
    if (inet_aton(text.c_str(), &parsed) == 0)
        return nullptr;
    return g_inet_address_new_from_bytes(reinterpret_cast<const guint8*>(&parsed.s_addr),
                                         G_SOCKET_FAMILY_IPV4);
}

// The address a host writes literally, or null for a name. [] and an IPv6
// %zone are dropped (getaddrinfo takes the zone; the address is the same).
GInetAddress* literal_address(const std::string& host) {
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    const std::size_t zone = bare.find('%');
    if (zone != std::string::npos && bare.find(':') != std::string::npos)
        bare.resize(zone);
    GInetAddress* address = g_inet_address_new_from_string(bare.c_str());
    return address != nullptr ? address : ipv4_shorthand(bare);
}

bool names_localhost(const std::string& host) {
    std::string name = ascii_lower(host);
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name == "localhost" || g_str_has_suffix(name.c_str(), ".localhost");
}

// What a host name may hold: it goes into a URI for the proxy resolver, and
// "a@b" or "a/b" there would name another host than the one connected.
bool plain_host_name(const std::string& host) {
    return !host.empty() && host.size() <= 255 &&
           host.find_first_not_of(
               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
               "0123456789-._") == std::string::npos;
}

// ---------------------------------------------------------------------------
// One check on its way.

struct Check {
    std::string host;
    guint16 port = 0;
    bool own_allowed = false;
    GCancellable* cancel = nullptr;  // ref'd, may be null
    std::function<void(CheckedTarget&)> done;
    CheckedTarget target;
    GResolver* resolver = nullptr;  // ref'd, the default when the check began
};

void refuse(Check* c, const std::string& why) {
    checked_target_clear(c->target);
    c->target.why = why;
}

gboolean deliver(gpointer data) {
    Check* c = static_cast<Check*>(data);
    if (g_cancellable_is_cancelled(c->cancel))
        refuse(c, "cancelled");
    c->done(c->target);
    checked_target_clear(c->target);
    g_clear_object(&c->cancel);
    g_clear_object(&c->resolver);
    delete c;
    return G_SOURCE_REMOVE;
}

// Every end goes through here: `done` runs from the main loop, never inside
// check_target nor inside a caller's g_cancellable_cancel, and a cancellation
// that comes before it still refuses.
void finish(Check* c) {
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, deliver, c, nullptr);
    g_source_attach(idle, g_main_context_get_thread_default());
    g_source_unref(idle);
}

bool any_own(GList* addresses) {
    for (GList* a = addresses; a != nullptr; a = a->next)
        if (is_own_network(G_INET_ADDRESS(a->data)))
            return true;
    return false;
}

void on_resolved(GObject* source, GAsyncResult* result, gpointer data) {
    Check* c = static_cast<Check*>(data);
    GError* error = nullptr;
    GList* addresses = g_resolver_lookup_by_name_finish(G_RESOLVER(source), result, &error);
    if (!c->own_allowed && any_own(addresses)) {
        refuse(c, c->host + " resolves to the player's own network");
    } else if (c->target.through_proxy) {
        // The proxy looks the name up itself; where it resolves here, the
        // proxy is asked for that address, so that a name answering
        // differently there reaches nothing new.
        c->target.allowed = true;
        if (addresses != nullptr)
            c->target.address =
                g_inet_socket_address_new(G_INET_ADDRESS(addresses->data), c->port);
    } else if (addresses == nullptr) {
        refuse(c, error != nullptr ? error->message : "no address");
    } else {
        c->target.allowed = true;
        c->target.address = g_inet_socket_address_new(G_INET_ADDRESS(addresses->data), c->port);
    }
    g_clear_error(&error);
    g_resolver_free_addresses(addresses);
    finish(c);
}

void resolve(Check* c) {
    g_resolver_lookup_by_name_async(c->resolver, c->host.c_str(), c->cancel, on_resolved, c);
}

void on_proxies(GObject* source, GAsyncResult* result, gpointer data) {
    Check* c = static_cast<Check*>(data);
    GError* error = nullptr;
    gchar** proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &error);
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    // The first answer is the one GIO's own connections would try first;
    // "direct://" later in the list is only a fallback, never taken here.
    if (proxies != nullptr && proxies[0] != nullptr && std::strcmp(proxies[0], "direct://") != 0) {
        c->target.through_proxy = true;
        c->target.proxy = proxies[0];
    }
    g_strfreev(proxies);
    if (cancelled) {
        finish(c);
    } else if (c->target.through_proxy && c->own_allowed) {
        c->target.allowed = true;  // nothing to refuse: no need to ask here
        finish(c);
    } else {
        resolve(c);
    }
}

}  // namespace

// An address of this machine's own interfaces, or, for a global IPv6 one,
// of the /64 it is on: the player's own machine and network, though
// globally routed.
bool on_this_machine(GInetAddress* address) {
    const gsize size = g_inet_address_get_native_size(address);
    const guint8* bytes = g_inet_address_to_bytes(address);
    struct ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return false;
    bool found = false;
    for (struct ifaddrs* i = interfaces; i != nullptr && !found; i = i->ifa_next) {
        if (i->ifa_addr == nullptr)
            continue;
        if (i->ifa_addr->sa_family == AF_INET && size == 4)
            found = std::memcmp(&reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, bytes, 4) == 0;
        else if (i->ifa_addr->sa_family == AF_INET6 && size == 16) {
            const auto* mine = reinterpret_cast<const guint8*>(
                &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr);
            const bool global = (mine[0] & 0xE0) == 0x20;  // 2000::/3
            found = std::memcmp(mine, bytes, global ? 8 : 16) == 0;
        }
    }
    freeifaddrs(interfaces);
    return found;
}

bool is_own_network(GInetAddress* address) {
    if (address == nullptr)
        return true;
    if (in_own_ranges(address) || on_this_machine(address))
        return true;
    for (const auto& [mask, offset] : carrier_masks()) {
        if (!g_inet_address_mask_matches(mask, address))
            continue;
        GInetAddress* carried = g_inet_address_new_from_bytes(
            g_inet_address_to_bytes(address) + offset, G_SOCKET_FAMILY_IPV4);
        const bool own = in_own_ranges(carried);
        g_object_unref(carried);
        if (own)
            return true;
    }
    return false;
}

bool names_own_network(const std::string& host) {
    if (names_localhost(host))
        return true;
    GInetAddress* address = literal_address(host);
    const bool own = address != nullptr && is_own_network(address);
    g_clear_object(&address);
    return own;
}

void checked_target_clear(CheckedTarget& target) {
    target.allowed = false;
    g_clear_object(&target.address);
    target.through_proxy = false;
    target.proxy.clear();
    target.why.clear();
}

void check_target(const std::string& host, guint16 port, bool own_network_allowed,
                  GCancellable* cancel, std::function<void(CheckedTarget&)> done,
                  GProxyResolver* proxies) {
    Check* c = new Check;
    c->host = host;
    c->port = port;
    c->own_allowed = own_network_allowed;
    c->cancel = cancel != nullptr ? G_CANCELLABLE(g_object_ref(cancel)) : nullptr;
    c->done = std::move(done);

    GInetAddress* literal = literal_address(host);
    if (port == 0) {
        refuse(c, "no port");
    } else if (literal != nullptr) {
        if (!own_network_allowed && is_own_network(literal)) {
            refuse(c, host + " is on the player's own network");
        } else {
            c->target.allowed = true;
            c->target.address = g_inet_socket_address_new(literal, port);
        }
    } else if (!own_network_allowed && names_localhost(host)) {
        refuse(c, host + " is the player's own machine");
    } else {
        // A name in another script goes by its ASCII (punycode) form, the one
        // that is looked up and the one a proxy is given.
        gchar* ascii = g_hostname_to_ascii(host.c_str());
        c->host = ascii != nullptr ? ascii : "";
        g_free(ascii);
        if (!plain_host_name(c->host)) {
            refuse(c, "not a host name: " + host);
        } else {
            c->resolver = g_resolver_get_default();
            GProxyResolver* resolver =
                proxies != nullptr ? proxies : g_proxy_resolver_get_default();
            const std::string uri = "http://" + c->host + ":" + std::to_string(port) + "/";
            g_proxy_resolver_lookup_async(resolver, uri.c_str(), c->cancel, on_proxies, c);
            g_clear_object(&literal);
            return;
        }
    }
    g_clear_object(&literal);
    finish(c);
}
