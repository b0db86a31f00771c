// libFuzzer target: socket_policy_allows and url_policy_allows on any bytes.
// Beyond "no crash, no undefined behaviour", each input checks properties
// that hold for every document:
//  - no <allow-access-from> in it, nothing allowed;
//  - a page host that is no host name, or port 0, allowed nothing;
//  - the page host's case and trailing dot change nothing;
//  - a socket grant is a URL grant too (the URL rules are the looser);
//  - an allowing document still allows with a comment appended, or put in
//    front when nothing (declaration, byte order mark) must come first.
//
// An input is three control bytes and the document. Byte 0: the page host
// (its value modulo 5), bit 6 set for a port from PORTS (byte 1 modulo 8)
// rather than bytes 1 and 2 as a number, bit 7 set to wrap the document in a
// declaration and a root element. The seeds (tests/fuzz/policy_file_seeds)
// start "A0 ": example.com, port 843, not wrapped.
//
// Built by the `fuzz` preset (clang): build/fuzz/tests/flash_policy_fuzzer -max_total_time=30
#include "flash/network/policy_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Host {
    const char* name;
    const char* spelled_otherwise;  // the same host in other case, with a trailing dot
};

constexpr Host HOSTS[] = {
    {"example.com", "EXAMPLE.Com."},       {"a.example.com", "A.example.COM."},
    {"badexample.com", "BadExample.com."}, {"1.2.3.4", "1.2.3.4."},
    {"localhost", "LOCALHOST."},
};
constexpr const char* NOT_HOSTS[] = {"", ".", "[::1]", "*", "a b", "example.com/", "a..b"};
constexpr std::uint16_t PORTS[] = {843, 507, 516, 523, 1, 65535, 80, 5000};

void check(bool property, const char* what) {
    if (!property) {
        std::fprintf(stderr, "flash_policy_fuzz: property broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const Host host = HOSTS[data[0] % 5];
    const std::uint16_t port = (data[0] & 0x40) != 0
                                   ? PORTS[data[1] % 8]
                                   : static_cast<std::uint16_t>((data[1] << 8) | data[2]);
    std::string doc(reinterpret_cast<const char*>(data) + 3, size - 3);
    if ((data[0] & 0x80) != 0)
        doc = "<?xml version=\"1.0\"?>\n<cross-domain-policy>" + doc + "</cross-domain-policy>\n";

    const bool url = url_policy_allows(doc, host.name);
    const bool socket = socket_policy_allows(doc, host.name, port);

    if (doc.find("allow-access-from") == std::string::npos)
        check(!url && !socket, "allowed without an allow-access-from");
    for (const char* not_host : NOT_HOSTS) {
        check(!url_policy_allows(doc, not_host), "URL policy allowed a bad page host");
        check(!socket_policy_allows(doc, not_host, port), "socket policy allowed a bad page host");
    }
    check(!socket_policy_allows(doc, host.name, 0), "socket policy allowed port 0");
    check(url_policy_allows(doc, host.spelled_otherwise) == url, "URL: host spelling mattered");
    check(socket_policy_allows(doc, host.spelled_otherwise, port) == socket,
          "socket: host spelling mattered");
    check(!socket || url, "a socket grant that is no URL grant");

    if (url) {
        const std::string appended = doc + "\r\n<!-- appended -->\n";
        check(url_policy_allows(appended, host.name), "URL: appended comment mattered");
        if (appended.size() <= SOCKET_POLICY_MAX_BYTES)
            check(socket_policy_allows(appended, host.name, port) == socket,
                  "socket: appended comment mattered");
        if (doc.compare(0, 5, "<?xml") != 0 && doc.compare(0, 3, "\xEF\xBB\xBF") != 0) {
            const std::string prepended = "<!-- prepended -->\n" + doc;
            check(url_policy_allows(prepended, host.name), "URL: prepended comment mattered");
            if (prepended.size() <= SOCKET_POLICY_MAX_BYTES)
                check(socket_policy_allows(prepended, host.name, port) == socket,
                      "socket: prepended comment mattered");
        }
    }
    return 0;
}
