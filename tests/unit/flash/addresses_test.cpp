#include "flash/network/addresses.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// ---- is_own_network --------------------------------------------------------

struct AddressCase {
    const char* address;
    bool own;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.address; }

class OwnNetworkTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(OwnNetworkTest, SaysWhetherTheAddressIsThePlayersOwn) {
    const AddressCase c = GetParam();
    GInetAddress* address = g_inet_address_new_from_string(c.address);
    ASSERT_NE(address, nullptr) << c.address;
    EXPECT_EQ(is_own_network(address), c.own) << c.address;
    g_object_unref(address);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, OwnNetworkTest,
    ::testing::Values(
        // 0/8 and the unspecified address.
        AddressCase{"0.0.0.0", true}, AddressCase{"0.255.255.255", true},
        AddressCase{"1.0.0.0", false},
        // Private 10/8.
        AddressCase{"9.255.255.255", false}, AddressCase{"10.0.0.0", true},
        AddressCase{"10.255.255.255", true}, AddressCase{"11.0.0.0", false},
        // CGNAT 100.64/10.
        AddressCase{"100.63.255.255", false}, AddressCase{"100.64.0.0", true},
        AddressCase{"100.127.255.255", true}, AddressCase{"100.128.0.0", false},
        // Loopback 127/8.
        AddressCase{"126.255.255.255", false}, AddressCase{"127.0.0.0", true},
        AddressCase{"127.0.0.1", true}, AddressCase{"127.255.255.255", true},
        AddressCase{"128.0.0.0", false},
        // Link-local 169.254/16.
        AddressCase{"169.253.255.255", false}, AddressCase{"169.254.0.0", true},
        AddressCase{"169.254.255.255", true}, AddressCase{"169.255.0.0", false},
        // Private 172.16/12.
        AddressCase{"172.15.255.255", false}, AddressCase{"172.16.0.0", true},
        AddressCase{"172.31.255.255", true}, AddressCase{"172.32.0.0", false},
        // IETF assignments 192.0.0/24; the documentation range beside it is
        // public (it routes nowhere, so there is nothing to keep away).
        AddressCase{"191.255.255.255", false}, AddressCase{"192.0.0.0", true},
        AddressCase{"192.0.0.255", true}, AddressCase{"192.0.1.0", false},
        AddressCase{"192.0.2.1", false},
        // Private 192.168/16.
        AddressCase{"192.167.255.255", false}, AddressCase{"192.168.0.0", true},
        AddressCase{"192.168.255.255", true}, AddressCase{"192.169.0.0", false},
        // Multicast 224/4, reserved 240/4 and the broadcast address.
        AddressCase{"223.255.255.255", false}, AddressCase{"224.0.0.0", true},
        AddressCase{"239.255.255.255", true}, AddressCase{"240.0.0.0", true},
        AddressCase{"255.255.255.255", true},
        // Public.
        AddressCase{"8.8.8.8", false}, AddressCase{"203.0.113.10", false},
        AddressCase{"198.18.0.1", false},
        // IPv6: unspecified, loopback and the addresses around them.
        AddressCase{"::", true}, AddressCase{"::1", true},
        // Unique local fc00::/7.
        AddressCase{"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false}, AddressCase{"fc00::", true},
        AddressCase{"fd00::1", true}, AddressCase{"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
        // Link-local fe80::/10 and site-local fec0::/10.
        AddressCase{"fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false}, AddressCase{"fe80::", true},
        AddressCase{"fe80::1", true}, AddressCase{"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
        AddressCase{"fec0::1", true}, AddressCase{"feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
        // Multicast ff00::/8.
        AddressCase{"ff02::1", true}, AddressCase{"ff0e::1", true},
        // Public, and the documentation range 2001:db8::/32 with them.
        AddressCase{"2001:db8::1", false}, AddressCase{"2a00:1450:4001::1", false},
        // IPv4 inside IPv6: mapped, compatible, translated, NAT64 and 6to4
        // count as the IPv4 address they carry.
        AddressCase{"::ffff:127.0.0.1", true}, AddressCase{"::ffff:10.1.2.3", true},
        AddressCase{"::ffff:8.8.8.8", false}, AddressCase{"::ffff:7f00:1", true},
        AddressCase{"::127.0.0.1", true}, AddressCase{"::8.8.8.8", false},
        AddressCase{"::ffff:0:127.0.0.1", true}, AddressCase{"::ffff:0:8.8.8.8", false},
        AddressCase{"64:ff9b::127.0.0.1", true}, AddressCase{"64:ff9b::192.168.1.1", true},
        AddressCase{"64:ff9b::8.8.8.8", false}, AddressCase{"64:ff9b:1::8.8.8.8", true},
        AddressCase{"2002:c0a8:101::1", true}, AddressCase{"2002:808:808::1", false}));

// ---- names_own_network -----------------------------------------------------

struct HostCase {
    const char* host;
    bool own;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << '"' << c.host << '"'; }

class NamesOwnNetworkTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(NamesOwnNetworkTest, SaysWhetherTheHostNamesThePlayersOwnNetwork) {
    const HostCase c = GetParam();
    EXPECT_EQ(names_own_network(c.host), c.own) << c.host;
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, NamesOwnNetworkTest,
    ::testing::Values(
        // Names: localhost and everything under it, in any case (hosts
        // normally come lower-cased; upper case is not trusted to be absent),
        // with a trailing dot or not.
        HostCase{"localhost", true}, HostCase{"a.localhost", true}, HostCase{"LOCALHOST", true},
        HostCase{"A.LocalHost", true}, HostCase{"localhost.", true}, HostCase{"a.localhost.", true},
        HostCase{"localhost.example.com", false}, HostCase{"notlocalhost", false},
        HostCase{"example.com", false}, HostCase{"", false},
        // Addresses as GLib parses them, bracketed or not.
        HostCase{"127.0.0.1", true}, HostCase{"192.168.0.1", true}, HostCase{"8.8.8.8", false},
        HostCase{"::1", true}, HostCase{"[::1]", true}, HostCase{"[::ffff:127.0.0.1]", true},
        HostCase{"::FFFF:127.0.0.1", true}, HostCase{"[::ffff:8.8.8.8]", false},
        HostCase{"[fd00::1]", true}, HostCase{"[2001:db8::1]", false}, HostCase{"[::1", false},
        // A zone: GLib's parser takes none, getaddrinfo does.
        HostCase{"fe80::1%eth0", true}, HostCase{"[fe80::1%25eth0]", true},
        // IPv4 shorthands: GLib parses none of them (and its resolver
        // refuses them), but getaddrinfo and proxies read them as addresses.
        HostCase{"127.1", true}, HostCase{"0x7f000001", true}, HostCase{"2130706433", true},
        HostCase{"0177.0.0.1", true}, HostCase{"10.1", true}, HostCase{"127.0.0.1.", true},
        HostCase{"0x08080808", false}, HostCase{"8.8.8.8.", false},
        // What inet_aton would take but is no address: a name.
        HostCase{"127.0.0.1 x", false}, HostCase{"127.0.0.1.example.com", false},
        HostCase{"0.beef", false}));

}  // namespace
