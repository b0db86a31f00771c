// The old Flash player's policy files: a socket policy (what a server sends
// for "<policy-file-request/>") and a URL policy (a host's /crossdomain.xml),
// parsed and applied to one page host. Pure and portable; the networking
// that fetches the policies lives elsewhere.
//
// A document is read as XML 1.0 with the root <cross-domain-policy>, strictly:
// anything that is not well formed grants nothing. Beyond plain XML, where the
// old player's rules left room the stricter reading holds:
//  - the document is UTF-8 (an encoding other than UTF-8 may be declared only
//    as "US-ASCII" or "ISO-8859-1", and then every byte must be ASCII);
//  - a DOCTYPE is skipped, never fetched; one with an internal subset ([...])
//    is refused, since entities it declares would not be honoured;
//  - character data (other than whitespace) and CDATA sections are refused
//    anywhere, the elements of a policy having none;
//  - element, attribute and value comparisons are case-sensitive; element
//    and attribute names are ASCII;
//  - an <allow-access-from> counts only as a child of the root and only when
//    it has no child element of its own;
//  - a <site-control> whose permitted-cross-domain-policies is missing or
//    unknown denies everything, as does "none"; in a socket policy only
//    "all" and "master-only" leave the grants in force ("by-content-type"
//    and "by-ftp-filename" have no meaning for sockets).
// Reading is linear in the input, needs no recursion, and never reads past
// the given bytes.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string_view>

// What a socket asks for its policy: sent on port 843, then on the target port.
inline constexpr char POLICY_FILE_REQUEST[] =
    "<policy-file-request/>";  // sent followed by a NUL byte
// The most of a socket policy read before giving up (the old player's limit, 20 KB).
constexpr std::size_t SOCKET_POLICY_MAX_BYTES = 20 * 1024;

// A set of ports, 1 to 65535 (0 is never in it).
using PolicyPorts = std::bitset<65536>;

// The ports the socket policy `policy` (as read from the socket, up to its
// NUL, the NUL itself not included) lets a movie of `page_host` connect to;
// none where it grants nothing. As socket_policy_allows below, port by port.
PolicyPorts socket_policy_ports(std::string_view policy, std::string_view page_host);

// True when the socket policy `policy` (as read from the socket, up to its NUL,
// the NUL itself not included) lets a page of `page_host` connect to `port`.
// The function limits the size itself: a policy longer than
// SOCKET_POLICY_MAX_BYTES grants nothing, so a reader may give up once it has
// read that many bytes without a NUL. Port 0 is never allowed. `secure` is
// ignored; `to-ports` is required.
bool socket_policy_allows(std::string_view policy, std::string_view page_host, std::uint16_t port);

// True when the URL policy `policy` (a host's /crossdomain.xml) lets a page of
// `page_host` read that host's data. No size limit here: how much of a
// response to read is the caller's business (the reading is linear).
// `to-ports` is ignored; the file is taken as the master policy. With
// `http_to_https` (an https host's policy, read for a page that came over
// plain http, which anyone on the way could have written), an element
// grants only with secure="false", as the old player had it; `secure` is
// ignored otherwise.
bool url_policy_allows(std::string_view policy, std::string_view page_host,
                       bool http_to_https = false);

// True when a `domain` attribute's value covers `page_host`:
//  - "*" covers every valid page host;
//  - "*.example.com" covers example.com and every host below it, never
//    badexample.com; never a numeric host (one whose last label is digits or
//    0x-hex, an IPv4 address say), so "*.1.2.3" covers nothing numeric;
//  - anything else covers that very host; an IP address only itself, as
//    written.
// Host names compare ASCII case-insensitively, one trailing dot ignored on
// either side. A valid host is non-empty, dot-separated, non-empty labels of
// ASCII letters, digits and '-'. A page host that is not (empty, spaces, '/',
// ':', '*', '_', NUL, non-ASCII, ...) is covered by nothing at all, not even
// "*". That includes IPv6 literals ("[::1]"): their spellings are many and a
// game page is served under a name, so no grant reaches them. An empty or
// malformed domain covers nothing.
bool policy_domain_matches(std::string_view domain, std::string_view page_host);
