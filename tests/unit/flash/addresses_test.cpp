#include "flash/network/addresses.h"

#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <netinet/in.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

// ---- A resolver of the test's own ----------------------------------------
//
// Answers from NAMES, never from the network. GResolver itself answers
// literal addresses and the "localhost" names before asking it.

G_DECLARE_FINAL_TYPE(TableResolver, table_resolver, VELLMIR, TABLE_RESOLVER, GResolver)

struct _TableResolver {
    GResolver parent_instance;
};

G_DEFINE_TYPE(TableResolver, table_resolver, G_TYPE_RESOLVER)

namespace {

// A name that never answers until its lookup is cancelled.
constexpr const char* HANGING = "hangs.test";

const std::map<std::string, std::vector<const char*>> NAMES = {
    {"public.test", {"203.0.113.10", "2001:db8::10"}},
    {"public-then-loopback.test", {"203.0.113.10", "127.0.0.1"}},
    {"loopback-then-public.test", {"127.0.0.1", "203.0.113.10"}},
    {"mapped-loopback.test", {"::ffff:127.0.0.1"}},
    {"nat64-private.test", {"64:ff9b::c0a8:101"}},
    {"unique-local.test", {"2001:db8::20", "fd00::20"}},
    {"lan.test", {"192.168.1.20"}},
    {"public.direct.test", {"203.0.113.30"}},
};

// The names the resolver was asked, in order.
std::vector<std::string> asked;

GList* answer(const char* name, GError** error) {
    asked.push_back(name);
    const auto found = NAMES.find(name);
    if (found == NAMES.end()) {
        g_set_error(error, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "%s: no such name", name);
        return nullptr;
    }
    GList* addresses = nullptr;
    for (const char* text : found->second)
        addresses = g_list_append(addresses, g_inet_address_new_from_string(text));
    return addresses;
}

GList* lookup_by_name(GResolver*, const gchar* name, GCancellable* cancel, GError** error) {
    if (g_cancellable_set_error_if_cancelled(cancel, error))
        return nullptr;
    return answer(name, error);
}

// Like GLib's threaded resolver, which returns as soon as it is cancelled.
gboolean return_once_cancelled(gpointer data) {
    GTask* task = G_TASK(data);
    if (!g_task_return_error_if_cancelled(task))
        return G_SOURCE_CONTINUE;
    g_object_unref(task);
    return G_SOURCE_REMOVE;
}

void lookup_by_name_async(GResolver* resolver, const gchar* name, GCancellable* cancel,
                          GAsyncReadyCallback callback, gpointer data) {
    GTask* task = g_task_new(resolver, cancel, callback, data);
    if (g_strcmp0(name, HANGING) == 0) {
        asked.push_back(name);
        g_timeout_add(5, return_once_cancelled, task);
        return;
    }
    GError* error = nullptr;
    GList* addresses = answer(name, &error);
    if (addresses != nullptr)
        g_task_return_pointer(task, addresses,
                              reinterpret_cast<GDestroyNotify>(g_resolver_free_addresses));
    else
        g_task_return_error(task, error);
    g_object_unref(task);
}

GList* lookup_by_name_finish(GResolver*, GAsyncResult* result, GError** error) {
    return static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), error));
}

}  // namespace

static void table_resolver_init(TableResolver*) {}

static void table_resolver_class_init(TableResolverClass* klass) {
    GResolverClass* resolver = G_RESOLVER_CLASS(klass);
    resolver->lookup_by_name = lookup_by_name;
    resolver->lookup_by_name_async = lookup_by_name_async;
    resolver->lookup_by_name_finish = lookup_by_name_finish;
}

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

// ---- check_target ----------------------------------------------------------

// What `done` saw, and how often it ran.
struct Outcome {
    int calls = 0;
    bool allowed = false;
    bool through_proxy = false;
    std::string proxy;
    std::string address;  // the pinned address, empty for none
    guint16 port = 0;
    std::string why;
};

// Runs the default main context until `finished` or a few seconds passed,
// then whatever else is ready (a second `done` would be among it).
template <typename Finished>
void run_until(Finished finished) {
    bool out_of_time = false;
    const guint guard = g_timeout_add_seconds(
        5,
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &out_of_time);
    while (!finished() && !out_of_time)
        g_main_context_iteration(nullptr, TRUE);
    if (!out_of_time)
        g_source_remove(guard);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

class CheckTargetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = g_resolver_get_default();
        GResolver* table = G_RESOLVER(g_object_new(table_resolver_get_type(), nullptr));
        g_resolver_set_default(table);
        g_object_unref(table);
        asked.clear();
        gchar pattern[] = "*.direct.test";
        gchar* ignored[] = {pattern, nullptr};  // copied by the resolver
        through_proxy_ = g_simple_proxy_resolver_new("http://proxy.test:3128", ignored);
        direct_ = g_simple_proxy_resolver_new(nullptr, nullptr);
    }
    void TearDown() override {
        g_resolver_set_default(saved_);
        g_object_unref(saved_);
        g_object_unref(through_proxy_);
        g_object_unref(direct_);
    }

    // Starts a check; `done` must not run inside the call.
    void start(Outcome& out, const char* host, guint16 port, bool own_allowed, bool proxy,
               GCancellable* cancel) {
        check_target(
            host, port, own_allowed, cancel,
            [&out](CheckedTarget& target) {
                ++out.calls;
                out.allowed = target.allowed;
                out.through_proxy = target.through_proxy;
                out.proxy = target.proxy;
                out.why = target.why;
                if (target.address != nullptr) {
                    auto* socket = G_INET_SOCKET_ADDRESS(target.address);
                    gchar* text =
                        g_inet_address_to_string(g_inet_socket_address_get_address(socket));
                    out.address = text;
                    g_free(text);
                    out.port = g_inet_socket_address_get_port(socket);
                }
            },
            proxy ? through_proxy_ : direct_);
        EXPECT_EQ(out.calls, 0) << host << ": done ran inside check_target";
    }

    Outcome check(const char* host, guint16 port, bool own_allowed, bool proxy) {
        Outcome out;
        start(out, host, port, own_allowed, proxy, nullptr);
        run_until([&out] { return out.calls > 0; });
        return out;
    }

    GResolver* saved_ = nullptr;
    GProxyResolver* through_proxy_ = nullptr;
    GProxyResolver* direct_ = nullptr;
};

struct TargetCase {
    const char* host;
    guint16 port;
    bool own_allowed;
    bool proxy;  // the proxy resolver names http://proxy.test:3128 (but for *.direct.test)
    bool allowed;
    bool through_proxy;
    const char* pinned;  // the address connected directly, or "" for none
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.host << ":" << c.port << (c.own_allowed ? " (page on own network)" : "")
        << (c.proxy ? " (proxy)" : "");
}

constexpr bool OWN_ALLOWED = true, PUBLIC_PAGE = false;
constexpr bool PROXY = true, NO_PROXY = false;
constexpr bool ALLOWED = true, REFUSED = false;
constexpr bool VIA_PROXY = true, DIRECT = false;

class CheckTargetTest : public CheckTargetFixture,
                        public ::testing::WithParamInterface<TargetCase> {};

TEST_P(CheckTargetTest, DecidesOnceWhereTheConnectionGoes) {
    const TargetCase c = GetParam();
    const Outcome out = check(c.host, c.port, c.own_allowed, c.proxy);
    EXPECT_EQ(out.calls, 1) << c.host;
    EXPECT_EQ(out.allowed, c.allowed) << c.host << ": " << out.why;
    EXPECT_EQ(out.through_proxy, c.through_proxy) << c.host;
    EXPECT_EQ(out.proxy, c.through_proxy ? "http://proxy.test:3128" : "") << c.host;
    EXPECT_EQ(out.address, c.pinned) << c.host;
    EXPECT_EQ(out.port, *c.pinned != '\0' ? c.port : 0) << c.host;
    EXPECT_EQ(out.why.empty(), c.allowed) << c.host << ": " << out.why;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, CheckTargetTest,
    ::testing::Values(
        // Direct: a public name is pinned to its first address.
        TargetCase{"public.test", 4000, PUBLIC_PAGE, NO_PROXY, ALLOWED, DIRECT, "203.0.113.10"},
        // Any own address among the answers refuses, wherever it stands.
        TargetCase{"public-then-loopback.test", 4000, PUBLIC_PAGE, NO_PROXY, REFUSED, DIRECT, ""},
        TargetCase{"loopback-then-public.test", 4000, PUBLIC_PAGE, NO_PROXY, REFUSED, DIRECT, ""},
        TargetCase{"unique-local.test", 4000, PUBLIC_PAGE, NO_PROXY, REFUSED, DIRECT, ""},
        // IPv4 inside IPv6 answers.
        TargetCase{"mapped-loopback.test", 4000, PUBLIC_PAGE, NO_PROXY, REFUSED, DIRECT, ""},
        TargetCase{"nat64-private.test", 4000, PUBLIC_PAGE, NO_PROXY, REFUSED, DIRECT, ""},
        // No answer: nothing to connect to.
        TargetCase{"nowhere.test", 4000, PUBLIC_PAGE, NO_PROXY, REFUSED, DIRECT, ""},
        // Literals: own ones refused, public ones pinned as written.
        TargetCase{"[::ffff:127.0.0.1]", 4000, PUBLIC_PAGE, NO_PROXY, REFUSED, DIRECT, ""},
        TargetCase{"127.1", 4000, PUBLIC_PAGE, NO_PROXY, REFUSED, DIRECT, ""},
        TargetCase{"fe80::1%eth0", 4000, PUBLIC_PAGE, NO_PROXY, REFUSED, DIRECT, ""},
        TargetCase{"203.0.113.7", 4000, PUBLIC_PAGE, NO_PROXY, ALLOWED, DIRECT, "203.0.113.7"},
        TargetCase{"[2001:db8::7]", 843, PUBLIC_PAGE, NO_PROXY, ALLOWED, DIRECT, "2001:db8::7"},
        TargetCase{"0x08080808", 4000, PUBLIC_PAGE, NO_PROXY, ALLOWED, DIRECT, "8.8.8.8"},
        // localhost names, which GResolver itself answers.
        TargetCase{"localhost", 4000, PUBLIC_PAGE, NO_PROXY, REFUSED, DIRECT, ""},
        TargetCase{"Game.LOCALHOST.", 4000, PUBLIC_PAGE, NO_PROXY, REFUSED, DIRECT, ""},
        // No port; a host that would put another host into the proxy's URI.
        TargetCase{"public.test", 0, PUBLIC_PAGE, NO_PROXY, REFUSED, DIRECT, ""},
        TargetCase{"x@public.direct.test", 4000, PUBLIC_PAGE, PROXY, REFUSED, DIRECT, ""},
        TargetCase{"public.direct.test/x", 4000, PUBLIC_PAGE, PROXY, REFUSED, DIRECT, ""},
        // A page from the player's own network may reach it.
        TargetCase{"lan.test", 4000, OWN_ALLOWED, NO_PROXY, ALLOWED, DIRECT, "192.168.1.20"},
        TargetCase{"loopback-then-public.test", 4000, OWN_ALLOWED, NO_PROXY, ALLOWED, DIRECT,
                   "127.0.0.1"},
        TargetCase{"[::ffff:127.0.0.1]", 4000, OWN_ALLOWED, NO_PROXY, ALLOWED, DIRECT,
                   "::ffff:127.0.0.1"},
        TargetCase{"nowhere.test", 4000, OWN_ALLOWED, NO_PROXY, REFUSED, DIRECT, ""},
        // Through a proxy: what does not resolve here is the proxy's to
        // resolve; what resolves here to the player's own network is refused.
        TargetCase{"nowhere.test", 4000, PUBLIC_PAGE, PROXY, ALLOWED, VIA_PROXY, ""},
        // A name that resolves here goes to the proxy as that address.
        TargetCase{"public.test", 4000, PUBLIC_PAGE, PROXY, ALLOWED, VIA_PROXY, "203.0.113.10"},
        TargetCase{"public-then-loopback.test", 4000, PUBLIC_PAGE, PROXY, REFUSED, DIRECT, ""},
        TargetCase{"mapped-loopback.test", 4000, PUBLIC_PAGE, PROXY, REFUSED, DIRECT, ""},
        TargetCase{"lan.test", 4000, PUBLIC_PAGE, PROXY, REFUSED, DIRECT, ""},
        TargetCase{"lan.test", 4000, OWN_ALLOWED, PROXY, ALLOWED, VIA_PROXY, ""},
        // Names GLib does not resolve but a proxy would read as loopback.
        TargetCase{"localhost", 4000, PUBLIC_PAGE, PROXY, REFUSED, DIRECT, ""},
        TargetCase{"127.1", 4000, PUBLIC_PAGE, PROXY, REFUSED, DIRECT, ""},
        TargetCase{"0x7f000001", 4000, PUBLIC_PAGE, PROXY, REFUSED, DIRECT, ""},
        TargetCase{"2130706433", 4000, PUBLIC_PAGE, PROXY, REFUSED, DIRECT, ""},
        // Literals go direct even with a proxy; so do names the proxy
        // resolver leaves out ("direct://").
        TargetCase{"203.0.113.7", 4000, PUBLIC_PAGE, PROXY, ALLOWED, DIRECT, "203.0.113.7"},
        TargetCase{"public.direct.test", 4000, PUBLIC_PAGE, PROXY, ALLOWED, DIRECT,
                   "203.0.113.30"}));

// A cancellation before `done` runs refuses, at each stage the check can be
// at when the caller's loop next runs.
struct CancelCase {
    const char* host;
    bool proxy;
};

void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.host << (c.proxy ? " (proxy)" : "");
}

class CancelBeforeLoopTest : public CheckTargetFixture,
                             public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelBeforeLoopTest, RefusesOnce) {
    const CancelCase c = GetParam();
    GCancellable* cancel = g_cancellable_new();
    Outcome out;
    start(out, c.host, 4000, false, c.proxy, cancel);
    g_cancellable_cancel(cancel);
    EXPECT_EQ(out.calls, 0) << "done ran inside g_cancellable_cancel";
    run_until([&out] { return out.calls > 0; });
    EXPECT_EQ(out.calls, 1);
    EXPECT_FALSE(out.allowed);
    EXPECT_EQ(out.address, "");
    g_object_unref(cancel);
}

INSTANTIATE_TEST_SUITE_P(Stages, CancelBeforeLoopTest,
                         ::testing::Values(CancelCase{"203.0.113.7", false},  // literal
                                           CancelCase{"public.test", false},  // proxy lookup
                                           CancelCase{"nowhere.test", true}));

TEST_F(CheckTargetFixture, CancelledCancellableRefusesEvenALiteral) {
    GCancellable* cancel = g_cancellable_new();
    g_cancellable_cancel(cancel);
    Outcome out;
    start(out, "203.0.113.7", 4000, false, false, cancel);
    run_until([&out] { return out.calls > 0; });
    EXPECT_EQ(out.calls, 1);
    EXPECT_FALSE(out.allowed);
    g_object_unref(cancel);
}

TEST_F(CheckTargetFixture, CancelWhileTheLookupHangsRefusesOnce) {
    GCancellable* cancel = g_cancellable_new();
    Outcome out;
    start(out, HANGING, 4000, false, false, cancel);
    run_until([] { return !asked.empty(); });
    ASSERT_EQ(asked, std::vector<std::string>{HANGING});
    EXPECT_EQ(out.calls, 0);
    g_cancellable_cancel(cancel);
    run_until([&out] { return out.calls > 0; });
    EXPECT_EQ(out.calls, 1);
    EXPECT_FALSE(out.allowed);
    EXPECT_EQ(out.why, "cancelled");
    g_object_unref(cancel);
}

// The name is looked up once, by the resolver that is the default when the
// check starts: the pinned address is that lookup's, not a second one's.
TEST_F(CheckTargetFixture, LooksTheNameUpOnce) {
    check("public.test", 4000, false, false);
    EXPECT_EQ(asked, std::vector<std::string>{"public.test"});
    asked.clear();
    check("public.test", 4000, false, true);
    EXPECT_EQ(asked, std::vector<std::string>{"public.test"});
}

}  // namespace

namespace {

// The machine's own addresses count as its own however they are routed: a
// public IPv4 address without NAT, a global IPv6 address and its /64.
TEST(OwnNetwork, TheMachinesOwnInterfaceAddresses) {
    struct ifaddrs* interfaces = nullptr;
    ASSERT_EQ(getifaddrs(&interfaces), 0);
    int checked = 0;
    for (struct ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr ||
            (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6))
            continue;
        GSocketAddress* socket_address = g_socket_address_new_from_native(
            i->ifa_addr, i->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in)
                                                           : sizeof(sockaddr_in6));
        GInetAddress* address =
            g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(socket_address));
        EXPECT_TRUE(is_own_network(address)) << g_inet_address_to_string(address);
        ++checked;
        g_object_unref(socket_address);
    }
    freeifaddrs(interfaces);
    EXPECT_GT(checked, 0);
}

}  // namespace
