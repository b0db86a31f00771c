// Which hosts a page may reach: never the player's own machine or network
// (unless the page itself comes from there).
#pragma once

#include <gio/gio.h>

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
