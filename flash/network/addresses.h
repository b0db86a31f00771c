// Which hosts a page may reach: never the player's own machine or network
// (unless the page itself comes from there), decided on the address that is
// then connected, not on a name that may answer differently a second time.
// Main thread, GIO's asynchronous calls.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

// True for an address on the player's own machine or network: loopback
// (127/8, ::1), unspecified, 0/8, private (10/8, 172.16/12, 192.168/16),
// link-local (169.254/16, fe80::/10), CGNAT 100.64/10, the IETF's 192.0.0/24
// (DS-Lite and 464XLAT gateways), multicast (224/4, ff00::/8), reserved 240/4
// with the broadcast 255.255.255.255, IPv6 unique local fc00::/7, site-local
// fec0::/10 and local-use NAT64 64:ff9b:1::/48. An IPv6 address that carries
// an IPv4 one (mapped ::ffff:0:0/96, compatible ::/96, translated
// ::ffff:0:0:0/96, NAT64 64:ff9b::/96, 6to4 2002::/16) counts as the IPv4
// address it carries (GLib's g_inet_address_get_is_loopback and friends do
// not see through these). A null address counts as own (refused).
bool is_own_network(GInetAddress* address);

// A host as a page names it (any case, IPv6 literals with or without [],
// with or without a %zone): true when it names the player's own machine or
// network by itself: an address on it (any spelling GLib parses, and the
// IPv4 shorthands such as 127.1 or 0x7f000001 that getaddrinfo and proxies
// read as addresses), "localhost" or a name under ".localhost" (a trailing
// dot or not).
bool names_own_network(const std::string& host);

// Where a connection to `host`:`port` goes, once checked.
struct CheckedTarget {
    bool allowed = false;
    // The one address both the policy request and the connection must use:
    // direct, the address connected; through a proxy, the address the proxy
    // is asked for, where the name resolved here (else null: the proxy
    // looks the name up). Null when refused. Owned (ref'd): take it (set
    // to null) or ref it to keep it past `done`.
    GSocketAddress* address = nullptr;
    // Through a proxy: the proxy looks the name up itself. `proxy` is the
    // proxy's URI as the proxy resolver gave it (e.g. "http://proxy:3128");
    // the connection must go through that proxy only, never fall back to a
    // direct connection (which would resolve the name unchecked).
    bool through_proxy = false;
    std::string proxy;
    std::string why;  // when refused, for logs/tests
};
void checked_target_clear(CheckedTarget& target);

// Decides where host:port may be reached, with `own_network_allowed` true when
// the page itself comes from the player's own network. Steps:
//  1. a literal address (as names_own_network reads them): allowed unless own
//     network (and not allowed); direct to that address. "localhost" names
//     are refused here too (unless allowed). Port 0 and a host with
//     characters no host name has (after IDN to ASCII) are refused;
//  2. else asks `proxies` (null: g_proxy_resolver_get_default()) for
//     "http://host:port/": when its first answer names a proxy (not
//     "direct://"), the name goes to that proxy: still, if the name resolves
//     here (default GResolver) and ANY address it gives is own network,
//     refuse; if it does not resolve here, allow through the proxy (the proxy
//     decides what the name means). A failed proxy lookup goes direct;
//  3. direct: resolve ONCE with the default GResolver; refuse when it gives
//     nothing, or when ANY address is own network (a name answering a public
//     and a loopback address is refused, not filtered); else pin the FIRST
//     address: the caller connects only to CheckedTarget::address.
// `done` is called exactly once, on the main thread (from the thread-default
// main context of the call), never synchronously inside the call; when
// `cancel` is cancelled before `done` runs, it gets allowed=false. Cancel from
// the main thread.
void check_target(const std::string& host, guint16 port, bool own_network_allowed,
                  GCancellable* cancel, std::function<void(CheckedTarget&)> done,
                  GProxyResolver* proxies = nullptr);
