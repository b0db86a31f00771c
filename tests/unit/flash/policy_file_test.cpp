/*
 * Checks the cross-domain policy reader through its four entry points: the bare domain matcher,
 * the URL and socket grant checks, and the socket port set. Every case builds a whole policy
 * document as a string and compares the grant with the expected answer, usually asking both kinds
 * of policy so that they are shown to agree. The sections cover the domain attribute, to-ports,
 * the secure attribute, site-control, whether a document is well formed, and limits of size and
 * depth.
 */
#include "flash/network/policy_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// A policy whose only grant is `element`, written inside a plain root.
std::string policy_with(const std::string& element) {
    // There is no XML declaration or doctype: a bare root is already a whole policy, as the Bare
    // document case shows.
    return "<cross-domain-policy>" + element + "</cross-domain-policy>";
}

// ---- The domain attribute against page hosts -----------------------------

struct DomainCase {
    const char* domain;
    const char* host;
    bool matches;
};

// Parameterised over DomainCase: one test body runs once per case listed in the Domains suite.
class PolicyDomainTest : public ::testing::TestWithParam<DomainCase> {};

// The matcher and both kinds of policy must give the same answer for every pair. With to-ports set
// to "*", the socket check's port, 4000, lies inside the grant, so only the domain decides.
TEST_P(PolicyDomainTest, MatchesInBothPolicyKindsAsTheMatcherSays) {
    const DomainCase c = GetParam();
    EXPECT_EQ(policy_domain_matches(c.domain, c.host), c.matches);
    // The same rule inside each kind of policy (the socket one on any port).
    const std::string element =
        std::string("<allow-access-from domain=\"") + c.domain + "\" to-ports=\"*\"/>";
    // The URL check ignores to-ports, so the same element serves both kinds of policy.
    EXPECT_EQ(url_policy_allows(policy_with(element), c.host), c.matches);
    EXPECT_EQ(socket_policy_allows(policy_with(element), c.host, 4000), c.matches);
}

// The rules these cases pin down: comparison ignores case, and one trailing dot on either side is
// dropped but two are refused. "*" matches any well-formed host name, while "*.x" matches x itself
// and names any number of labels below it. A star counts only as the whole first label. An IPv4
// address matches only when written exactly the same way, and is never reached by a wildcard.
INSTANTIATE_TEST_SUITE_P(
    Domains, PolicyDomainTest,
    ::testing::Values(
        // Exact, and its case and trailing dot.
        DomainCase{"example.com", "example.com", true},
        DomainCase{"example.com", "EXAMPLE.Com", true},
        DomainCase{"Example.COM", "example.com", true},
        DomainCase{"example.com", "example.com.", true},
        DomainCase{"example.com.", "example.com", true},
        DomainCase{"example.com", "www.example.com", false},  // exact is exact
        DomainCase{"www.example.com", "example.com", false},
        DomainCase{"example.com", "example.co", false},
        DomainCase{"example.com", "example.com..", false},
        // Every host, but only valid hosts.
        DomainCase{"*", "example.com", true}, DomainCase{"*", "localhost", true},
        DomainCase{"*", "192.168.1.10", true}, DomainCase{"*", "", false},
        DomainCase{"*", ".", false},
        // Wildcard subdomains: the domain itself and everything below it.
        DomainCase{"*.example.com", "example.com", true},
        DomainCase{"*.example.com", "a.example.com", true},
        DomainCase{"*.example.com", "a.b.example.com", true},
        DomainCase{"*.example.com", "A.EXAMPLE.COM.", true},
        DomainCase{"*.example.com", "badexample.com", false},
        DomainCase{"*.example.com", "a.badexample.com", false},
        DomainCase{"*.example.com", "example.com.evil.net", false},
        DomainCase{"*.example.com", "example.co", false}, DomainCase{"*.com", "example.com", true},
        // Wildcards only as a whole first label.
        DomainCase{"*example.com", "badexample.com", false},
        DomainCase{"*example.com", "example.com", false}, DomainCase{"a.*.com", "a.b.com", false},
        DomainCase{"**.example.com", "a.example.com", false},
        DomainCase{"*.*.example.com", "a.b.example.com", false},
        DomainCase{"*.", "example.com", false}, DomainCase{"*.", "", false},
        DomainCase{"*..", "example.com", false},
        // IP addresses: only themselves, as written; no wildcard reaches them.
        DomainCase{"192.168.1.10", "192.168.1.10", true},
        DomainCase{"192.168.1.10", "192.168.1.1", false},
        DomainCase{"192.168.1.10", "192.168.01.10", false},
        DomainCase{"*.168.1.10", "192.168.1.10", false}, DomainCase{"*.1.10", "1.10", false},
        DomainCase{"*.0x1", "a.0x1", false}, DomainCase{"*.1.2.3", "a.1.2.3", false},
        DomainCase{"*.example.com", "1.example.com", true},  // numeric label, named host
        // No grant from an empty or malformed domain.
        DomainCase{"", "example.com", false}, DomainCase{" example.com", "example.com", false},
        DomainCase{"example.com/", "example.com", false},
        DomainCase{"example.com:80", "example.com", false},
        DomainCase{"http://example.com", "example.com", false},
        DomainCase{"exa mple.com", "exa mple.com", false},
        // Page hosts no host name can be: nothing covers them, not even "*".
        DomainCase{"*", "exa mple.com", false}, DomainCase{"*", "example.com/", false},
        DomainCase{"*", "example.com:80", false}, DomainCase{"*", "*.example.com", false},
        DomainCase{"*.example.com", "*.example.com", false},
        DomainCase{"*", "a_b.example.com", false}, DomainCase{"*", "\xC3\xA9xample.com", false},
        DomainCase{"*", "[::1]", false},  // IPv6 literals: matched by nothing
        DomainCase{"[::1]", "[::1]", false}, DomainCase{"::1", "::1", false},
        DomainCase{"*", "a..b", false}, DomainCase{"*", ".example.com", false}));

// The string is built with an explicit length of 21, the 11 bytes of example.com, the NUL and the
// 9 of .evil.net, so the NUL and the tail really are part of the host. A reader that stopped at
// the NUL would see example.com and match.
TEST(PolicyDomain, PageHostWithNulMatchesNothing) {
    const std::string host("example.com\0.evil.net", 21);
    EXPECT_FALSE(policy_domain_matches("*", host));
    EXPECT_FALSE(policy_domain_matches("example.com", host));
}

// ---- to-ports in socket policies -------------------------------------------

struct PortsCase {
    const char* to_ports;
    std::uint16_t port;
    bool allows;
};

// Parameterised over PortsCase, the cases listed in the ToPorts suite.
class PolicyPortsTest : public ::testing::TestWithParam<PortsCase> {};

// The domain is "*" and the host is valid, so the port alone decides the socket answer. The URL
// answer is expected to be true in every case, malformed to-ports included.
TEST_P(PolicyPortsTest, SocketPolicyAllowsOnlyListedPorts) {
    const PortsCase c = GetParam();
    const std::string policy = policy_with(
        std::string("<allow-access-from domain=\"*\" to-ports=\"") + c.to_ports + "\"/>");
    EXPECT_EQ(socket_policy_allows(policy, "example.com", c.port), c.allows);
    // A URL policy pays no heed to to-ports, bad or good.
    EXPECT_TRUE(url_policy_allows(policy, "example.com"));
}

// Ports may have leading zeros; ranges include both ends; spaces, tabs and line feeds are allowed
// around items; and "*" means every port from 1 to 65535. Port 0 is never granted. A single bad
// item (0, over 65535, a reversed range, an empty item, a sign, hex or a stray separator) voids
// the whole element rather than only itself.
INSTANTIATE_TEST_SUITE_P(
    ToPorts, PolicyPortsTest,
    ::testing::Values(
        PortsCase{"843", 843, true}, PortsCase{"843", 844, false}, PortsCase{"0843", 843, true},
        PortsCase{"507,516-523", 507, true}, PortsCase{"507,516-523", 516, true},
        PortsCase{"507,516-523", 520, true}, PortsCase{"507,516-523", 523, true},
        PortsCase{"507,516-523", 515, false}, PortsCase{"507,516-523", 524, false},
        PortsCase{" 507 , 516-523 ", 520, true},
        PortsCase{"\t507,\n516-523", 507, true},   // tab and LF: spaces in the value
        PortsCase{"507,&#10;516-523", 516, true},  // a referenced LF stays one, still a space
        PortsCase{"1-65535", 1, true}, PortsCase{"1-65535", 65535, true},
        PortsCase{"65535", 65535, true}, PortsCase{"5000-5000", 5000, true},
        PortsCase{"*", 1, true}, PortsCase{"*", 65535, true}, PortsCase{" * ", 80, true},
        PortsCase{"*", 0, false},  // port 0 is never allowed
        PortsCase{"0-100", 0, false},
        // Junk anywhere: the element grants nothing, not even its good items.
        PortsCase{"", 843, false}, PortsCase{" ", 843, false}, PortsCase{"0", 843, false},
        PortsCase{"0,843", 843, false}, PortsCase{"65536", 843, false},
        PortsCase{"843,65536", 843, false}, PortsCase{"99999999999999999999", 843, false},
        PortsCase{"843,99999999999999999999", 843, false}, PortsCase{"1-65536", 843, false},
        PortsCase{"523-516", 520, false},  // reversed
        PortsCase{"843,523-516", 843, false}, PortsCase{"843,", 843, false},
        PortsCase{",843", 843, false}, PortsCase{"843,,844", 843, false},
        PortsCase{"843;844", 843, false}, PortsCase{"843 844", 843, false},
        PortsCase{"516 - 523", 520, false},  // space inside an item
        PortsCase{"516-", 520, false}, PortsCase{"-523", 520, false},
        PortsCase{"516-520-523", 520, false}, PortsCase{"+843", 843, false},
        PortsCase{"-843", 843, false}, PortsCase{"0x34b", 843, false},
        PortsCase{"843a", 843, false}, PortsCase{"*,843", 843, false}, PortsCase{"**", 843, false},
        PortsCase{"all", 843, false}));

// With no to-ports a socket policy grants nothing, while a URL policy still grants. In this
// two-argument form of the URL check, the secure attribute changes neither answer, whatever its
// value.
TEST(PolicyPorts, SocketPolicyNeedsToPortsAndIgnoresSecure) {
    EXPECT_FALSE(socket_policy_allows(policy_with(R"(<allow-access-from domain="*"/>)"),
                                      "example.com", 843));
    EXPECT_TRUE(
        url_policy_allows(policy_with(R"(<allow-access-from domain="*"/>)"), "example.com"));
    for (const char* secure : {"true", "false", "junk", ""}) {
        const std::string policy =
            policy_with(std::string(R"(<allow-access-from domain="*" to-ports="843" secure=")") +
                        secure + "\"/>");
        EXPECT_TRUE(socket_policy_allows(policy, "example.com", 843)) << secure;
        EXPECT_TRUE(url_policy_allows(policy, "example.com")) << secure;
    }
}

// Each element grants its ports only to its own domain, so a.example.com is refused 2000. The
// element with junk ports voids only itself and leaves the other two working.
TEST(PolicyPorts, GrantsAddUpAcrossElements) {
    const std::string policy =
        policy_with(R"(<allow-access-from domain="a.example.com" to-ports="1000"/>)"
                    R"(<allow-access-from domain="b.example.com" to-ports="2000-2001"/>)"
                    R"(<allow-access-from domain="*" to-ports="junk"/>)");
    EXPECT_TRUE(socket_policy_allows(policy, "a.example.com", 1000));
    EXPECT_FALSE(socket_policy_allows(policy, "a.example.com", 2000));
    EXPECT_TRUE(socket_policy_allows(policy, "b.example.com", 2001));
    EXPECT_FALSE(socket_policy_allows(policy, "c.example.com", 1000));
}

// socket_policy_ports returns the union of ports over every element that matches the host. For
// "507,516-523" that is 1 + 8 = 9 ports, from 507 to 523. "*" and "1-65535" both give 65535, since
// port 0 is left out. "0-3" gives none, because the 0 voids the element. In the two-element case,
// 8001 from the wildcard plus 8000 to 8002 from the exact name gives {8000, 8001, 8002}, a count
// of 3. A site-control of none empties the set.
TEST(PolicyPorts, TheWholeSetAsTheProgramAsksAheadOfTime) {
    struct Case {
        const char* elements;
        std::size_t count;
        std::uint16_t lowest, highest;
    } cases[] = {
        {R"(<allow-access-from domain="*" to-ports="507,516-523"/>)", 9, 507, 523},
        {R"(<allow-access-from domain="*" to-ports="*"/>)", 65535, 1, 65535},
        {R"(<allow-access-from domain="*" to-ports="1-65535"/>)", 65535, 1, 65535},
        {R"(<allow-access-from domain="*" to-ports="0-3"/>)", 0, 0, 0},
        {R"(<allow-access-from domain="*" to-ports="843,junk"/>)", 0, 0, 0},
        {R"(<allow-access-from domain="*.example.com" to-ports="8001"/>)"
         R"(<allow-access-from domain="games.example.com" to-ports="8000-8002"/>)",
         3, 8000, 8002},
        {R"(<allow-access-from domain="other.com" to-ports="8001"/>)", 0, 0, 0},
        {R"(<site-control permitted-cross-domain-policies="none"/>)"
         R"(<allow-access-from domain="*" to-ports="*"/>)",
         0, 0, 0},
    };
    for (const Case& c : cases) {
        const PolicyPorts ports = socket_policy_ports(policy_with(c.elements), "games.example.com");
        EXPECT_EQ(ports.count(), c.count) << c.elements;
        // Port 0 is outside the set in every case, empty sets included.
        EXPECT_FALSE(ports.test(0)) << c.elements;
        if (c.count != 0) {
            EXPECT_TRUE(ports.test(c.lowest) && ports.test(c.highest)) << c.elements;
            // The port just below the lowest must be outside the set; where the lowest port is 1,
            // this checks port 0 once more.
            EXPECT_FALSE(ports.test(c.lowest - 1u)) << c.elements;
        }
    }
}

// Each added ",1-65535" is 8 bytes. The loop stops with items under SOCKET_POLICY_MAX_BYTES − 100
// bytes long, about 2,500 ranges, leaving room for the 86 bytes of root and element around them.
TEST(PolicyPorts, ManyWideRangesStayCheap) {
    // A policy of the largest size, every item the widest range: each is a
    // few word operations, not a loop over its ports.
    std::string items = "1-65535";
    while (items.size() + 8 < SOCKET_POLICY_MAX_BYTES - 100)
        items += ",1-65535";
    const std::string policy =
        policy_with("<allow-access-from domain=\"*\" to-ports=\"" + items + "\"/>");
    ASSERT_LE(policy.size(), SOCKET_POLICY_MAX_BYTES);
    // All those overlapping ranges still yield exactly the 65535 ports from 1 to 65535.
    EXPECT_EQ(socket_policy_ports(policy, "example.com").count(), 65535u);
}

// The third argument says whether the request comes from an HTTP page. For such a request, only
// secure written exactly as "false" grants; a missing attribute, "true", an upper-case "FALSE", an
// empty value and "no" all refuse. For other requests, each form tried here grants.
TEST(PolicyPorts, AnHttpsHostsDataForAnHttpPageOnlyWithSecureFalse) {
    struct Case {
        const char* secure;  // the attribute as written; null: none
        bool from_http;
    } granted[] = {{"false", true}, {nullptr, false}, {"true", false}, {"false", false}},
      refused[] = {{nullptr, true}, {"true", true}, {"FALSE", true}, {"", true}, {"no", true}};
    // A null secure leaves the attribute out altogether, which is not the same as an empty value.
    auto policy = [](const char* secure) {
        return policy_with(std::string(R"(<allow-access-from domain="*")") +
                           (secure != nullptr ? std::string(" secure=\"") + secure + "\"" : "") +
                           "/>");
    };
    for (const Case& c : granted)
        EXPECT_TRUE(url_policy_allows(policy(c.secure), "example.com", c.from_http))
            << (c.secure ? c.secure : "(none)") << c.from_http;
    for (const Case& c : refused)
        EXPECT_FALSE(url_policy_allows(policy(c.secure), "example.com", c.from_http))
            << (c.secure ? c.secure : "(none)") << c.from_http;
}

// ---- site-control ------------------------------------------------------------

struct SiteControlCase {
    const char* element;  // the site-control element as written
    bool url_allows;
    bool socket_allows;
};

// Parameterised over SiteControlCase, the cases listed in the Values suite.
class PolicySiteControlTest : public ::testing::TestWithParam<SiteControlCase> {};

// Each site-control element is tried both before and after the grant, and must give the same
// answers either way, so the decision cannot depend on whether the grant has already been read.
TEST_P(PolicySiteControlTest, DecidesBeforeOrAfterTheGrants) {
    const SiteControlCase c = GetParam();
    const std::string grant = R"(<allow-access-from domain="*" to-ports="843"/>)";
    for (const std::string& policy :
         {policy_with(c.element + grant), policy_with(grant + c.element)}) {
        EXPECT_EQ(url_policy_allows(policy, "example.com"), c.url_allows) << policy;
        EXPECT_EQ(socket_policy_allows(policy, "example.com", 843), c.socket_allows) << policy;
    }
}

// "all" and "master-only" let both kinds grant. "by-content-type" and "by-ftp-filename" still let
// a URL policy grant but stop a socket policy. "none" and "none-this-response" stop both, and so
// does any value the reader does not know, in any case or with a space, as well as an empty or
// missing value. Only a site-control that is a child of the root counts.
INSTANTIATE_TEST_SUITE_P(
    Values, PolicySiteControlTest,
    ::testing::Values(
        SiteControlCase{R"(<site-control permitted-cross-domain-policies="all"/>)", true, true},
        SiteControlCase{R"(<site-control permitted-cross-domain-policies="master-only"/>)", true,
                        true},
        SiteControlCase{R"(<site-control permitted-cross-domain-policies="by-content-type"/>)",
                        true, false},
        SiteControlCase{R"(<site-control permitted-cross-domain-policies="by-ftp-filename"/>)",
                        true, false},
        SiteControlCase{R"(<site-control permitted-cross-domain-policies="none"/>)", false, false},
        SiteControlCase{R"(<site-control permitted-cross-domain-policies="none-this-response"/>)",
                        false, false},
        SiteControlCase{R"(<site-control permitted-cross-domain-policies="ALL"/>)", false, false},
        SiteControlCase{R"(<site-control permitted-cross-domain-policies=" all"/>)", false, false},
        SiteControlCase{R"(<site-control permitted-cross-domain-policies=""/>)", false, false},
        SiteControlCase{R"(<site-control/>)", false, false},
        SiteControlCase{R"(<site-control permitted-cross-domain-policies="all"></site-control>)",
                        true, true},
        // A second, stricter one wins.
        SiteControlCase{R"(<site-control permitted-cross-domain-policies="all"/>)"
                        R"(<site-control permitted-cross-domain-policies="none"/>)",
                        false, false},
        // Only as a child of the root.
        SiteControlCase{R"(<x><site-control permitted-cross-domain-policies="none"/></x>)", true,
                        true}));

// ---- Whole documents -----------------------------------------------------------

struct DocumentCase {
    const char* name;
    std::string policy;  // grants "*" on port 843 when taken as written
    bool allows;
};

// Parameterised over DocumentCase; its cases are split across the three document suites below.
class PolicyDocumentTest : public ::testing::TestWithParam<DocumentCase> {};

// Both kinds of policy must give the same answer on every document. Port 843 is the one GRANT
// names, so a refusal can only come from how the document is written.
TEST_P(PolicyDocumentTest, AllowsOnlyWellFormedDocuments) {
    const DocumentCase& c = GetParam();
    EXPECT_EQ(url_policy_allows(c.policy, "example.com"), c.allows);
    EXPECT_EQ(socket_policy_allows(c.policy, "example.com", 843), c.allows);
}

// The case name becomes the test name's suffix; googletest allows only letters, digits and
// underscores there, so the names are written as single words.
std::string document_case_name(const ::testing::TestParamInfo<DocumentCase>& info) {
    return info.param.name;
}

// Grants every domain on port 843, and so passes both checks wherever it counts.
const std::string GRANT = R"(<allow-access-from domain="*" to-ports="843"/>)";
// The smallest whole policy that grants.
const std::string ROOT = "<cross-domain-policy>" + GRANT + "</cross-domain-policy>";

// Documents as servers write them: each allows.
INSTANTIATE_TEST_SUITE_P(
    AsServersWriteThem, PolicyDocumentTest,
    ::testing::Values(
        DocumentCase{"Bare", ROOT, true},
        DocumentCase{"AdobeStyle",
                     "<?xml version=\"1.0\"?>\r\n"
                     "<!DOCTYPE cross-domain-policy SYSTEM "
                     "\"http://www.adobe.com/xml/dtds/cross-domain-policy.dtd\">\r\n"
                     "<!-- Policy file for xmlsocket://socks.example.com -->\r\n"
                     "<cross-domain-policy>\r\n"
                     "   <site-control permitted-cross-domain-policies=\"master-only\"/>\r\n"
                     "   <!-- This is a master socket policy file -->\r\n"
                     "   <allow-access-from domain=\"*\" to-ports=\"507,843\" />\r\n"
                     "   <allow-http-request-headers-from domain=\"*\" headers=\"SOAPAction\"/>\r\n"
                     "</cross-domain-policy>\r\n",
                     true},
        DocumentCase{"EncodingAndSchema",
                     "<?xml version='1.0' encoding='UTF-8' standalone=\"yes\" ?>\n"
                     "<cross-domain-policy xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                     "xsi:noNamespaceSchemaLocation=\"http://www.adobe.com/xml/schemas/"
                     "PolicyFileSocket.xsd\">\n\t<allow-access-from domain='*' to-ports='843' "
                     "secure='false'></allow-access-from>\n</cross-domain-policy>\n",
                     true},
        DocumentCase{
            "PublicDoctype",
            "<!DOCTYPE cross-domain-policy PUBLIC \"-//Example//DTD x//EN\" 'x.dtd'>" + ROOT, true},
        DocumentCase{"BareDoctype", "<!DOCTYPE cross-domain-policy>" + ROOT, true},
        DocumentCase{"ByteOrderMark", "\xEF\xBB\xBF<?xml version=\"1.0\"?>" + ROOT, true},
        DocumentCase{"AsciiEncodingAllAscii",
                     "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>" + ROOT, true},
        DocumentCase{"Utf8Comment", "<!-- 策略 -->" + ROOT, true},
        DocumentCase{"InstructionsAndComments",
                     "<?xml version=\"1.0\"?><?xml-stylesheet href=\"a\"?><!---->" + ROOT +
                         "<!-- end --><?pi?>\n",
                     true},
        DocumentCase{
            "SpacesInTags",
            "<cross-domain-policy >\n<allow-access-from\n domain = \"*\"\tto-ports=\"843\"\n/>"
            "</cross-domain-policy\n>",
            true},
        DocumentCase{"EntitiesInValues",
                     "<cross-domain-policy><allow-access-from domain=\"&#x2a;\" "
                     "to-ports=\"&#56;&#x34;3\"/></cross-domain-policy>",
                     true},
        DocumentCase{"OtherElementsIgnored",
                     "<cross-domain-policy><note a=\"&lt;&gt;&amp;&quot;&apos;\"><deep/></note>" +
                         GRANT + "</cross-domain-policy>",
                     true}),
    document_case_name);

// Documents that are not well formed, or not a policy: each grants nothing.
INSTANTIATE_TEST_SUITE_P(
    Malformed, PolicyDocumentTest,
    ::testing::Values(
        DocumentCase{"Empty", "", false}, DocumentCase{"OnlySpace", " \r\n", false},
        DocumentCase{"Garbage", "HTTP/1.1 404 Not Found\r\n\r\n", false},
        DocumentCase{"HtmlPage", "<html><body>" + GRANT + "</body></html>", false},
        DocumentCase{"WrongRoot", "<policy>" + GRANT + "</policy>", false},
        DocumentCase{"RootCase", "<Cross-Domain-Policy>" + GRANT + "</Cross-Domain-Policy>", false},
        DocumentCase{"PrefixedRoot", "<x:cross-domain-policy>" + GRANT + "</x:cross-domain-policy>",
                     false},
        DocumentCase{"UnclosedRoot", "<cross-domain-policy>" + GRANT, false},
        DocumentCase{"UnclosedChild",
                     "<cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"843\">"
                     "</cross-domain-policy>",
                     false},
        DocumentCase{"MismatchedEnd", "<cross-domain-policy>" + GRANT + "</cross-domain-polic>",
                     false},
        DocumentCase{"StrayEnd", ROOT + "</cross-domain-policy>", false},
        DocumentCase{"TagCutShort", "<cross-domain-policy>" + GRANT + "</cross-domain-policy",
                     false},
        DocumentCase{"SecondRoot", ROOT + ROOT, false},
        DocumentCase{"TextBeforeRoot", "x" + ROOT, false},
        DocumentCase{"TextAfterRoot", ROOT + "x", false},
        DocumentCase{"TextInRoot", "<cross-domain-policy>x" + GRANT + "</cross-domain-policy>",
                     false},
        DocumentCase{"CdataInRoot",
                     "<cross-domain-policy><![CDATA[x]]>" + GRANT + "</cross-domain-policy>",
                     false},
        DocumentCase{"EntityInText",
                     "<cross-domain-policy>&amp;" + GRANT + "</cross-domain-policy>", false},
        DocumentCase{"AttributeWithoutValue",
                     "<cross-domain-policy><allow-access-from domain to-ports=\"843\"/>"
                     "</cross-domain-policy>",
                     false},
        DocumentCase{"UnquotedValue",
                     "<cross-domain-policy><allow-access-from domain=* to-ports=843/>"
                     "</cross-domain-policy>",
                     false},
        DocumentCase{"MismatchedQuotes",
                     "<cross-domain-policy><allow-access-from domain=\"*' to-ports=\"843\"/>"
                     "</cross-domain-policy>",
                     false},
        DocumentCase{"UnclosedQuote", "<cross-domain-policy><allow-access-from domain=\"*/>",
                     false},
        DocumentCase{"LessThanInValue",
                     "<cross-domain-policy><allow-access-from domain=\"<\" to-ports=\"843\"/>" +
                         GRANT + "</cross-domain-policy>",
                     false},
        DocumentCase{"AttributesNotSeparated",
                     "<cross-domain-policy><allow-access-from domain=\"*\"to-ports=\"843\"/>"
                     "</cross-domain-policy>",
                     false},
        DocumentCase{"DuplicateAttribute",
                     "<cross-domain-policy><allow-access-from domain=\"x.net\" domain=\"*\" "
                     "to-ports=\"843\"/></cross-domain-policy>",
                     false},
        DocumentCase{
            "UnknownEntity",
            "<cross-domain-policy><allow-access-from domain=\"*&nbsp;\" to-ports=\"843\"/>" +
                GRANT + "</cross-domain-policy>",
            false},
        DocumentCase{"BareAmpersand",
                     "<cross-domain-policy><a b=\"x & y\"/>" + GRANT + "</cross-domain-policy>",
                     false},
        DocumentCase{"ReferenceToNul",
                     "<cross-domain-policy><a b=\"&#0;\"/>" + GRANT + "</cross-domain-policy>",
                     false},
        DocumentCase{
            "ReferenceTooLarge",
            "<cross-domain-policy><a b=\"&#x110000;\"/>" + GRANT + "</cross-domain-policy>", false},
        DocumentCase{"ReferenceHuge",
                     "<cross-domain-policy><a b=\"&#99999999999999999999;\"/>" + GRANT +
                         "</cross-domain-policy>",
                     false},
        DocumentCase{"ReferenceUpperX",
                     "<cross-domain-policy><a b=\"&#X41;\"/>" + GRANT + "</cross-domain-policy>",
                     false},
        DocumentCase{"ReferenceUnterminated",
                     "<cross-domain-policy><a b=\"&#65\"/>" + GRANT + "</cross-domain-policy>",
                     false},
        DocumentCase{"UnclosedComment", "<!-- " + ROOT, false},
        DocumentCase{"DoubleDashInComment", "<!-- a -- b -->" + ROOT, false},
        DocumentCase{"CommentEndingInDash", "<!-- a --->" + ROOT, false},
        DocumentCase{"DeclarationNotFirst", "\n<?xml version=\"1.0\"?>" + ROOT, false},
        DocumentCase{"DeclarationTwice", "<?xml version=\"1.0\"?><?xml version=\"1.0\"?>" + ROOT,
                     false},
        DocumentCase{"DeclarationWithoutVersion", "<?xml encoding=\"UTF-8\"?>" + ROOT, false},
        DocumentCase{"DeclarationVersion11", "<?xml version=\"1.1\"?>" + ROOT, false},
        DocumentCase{"DeclarationOutOfOrder",
                     "<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?>" + ROOT, false},
        DocumentCase{"DeclarationUnclosed", "<?xml version=\"1.0\"" + ROOT, false},
        DocumentCase{"DeclarationUtf16", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + ROOT,
                     false},
        DocumentCase{"Latin1WithNonAscii",
                     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!-- \xC3\xA9 -->" + ROOT,
                     false},
        DocumentCase{"InstructionNamedXml", ROOT + "<?XML x?>", false},
        DocumentCase{"UnclosedInstruction", "<?pi " + ROOT, false},
        DocumentCase{"DoctypeInternalSubset",
                     "<!DOCTYPE cross-domain-policy [<!ENTITY e \"*\">]>"
                     "<cross-domain-policy><allow-access-from domain=\"&e;\" to-ports=\"843\"/>"
                     "</cross-domain-policy>",
                     false},
        DocumentCase{"DoctypeTwice", "<!DOCTYPE a><!DOCTYPE a>" + ROOT, false},
        DocumentCase{"DoctypeAfterRoot", ROOT + "<!DOCTYPE a>", false},
        DocumentCase{"DoctypeUnclosed", "<!DOCTYPE a SYSTEM \"x.dtd\"" + ROOT, false},
        DocumentCase{"DoctypeLowerCase", "<!doctype cross-domain-policy>" + ROOT, false},
        DocumentCase{"DoctypePublicWithoutSystem", "<!DOCTYPE a PUBLIC \"x\">" + ROOT, false},
        DocumentCase{"InvalidUtf8", "<!-- \xC3 -->" + ROOT, false},
        DocumentCase{"OverlongUtf8", "<!-- \xC0\xAF -->" + ROOT, false},
        DocumentCase{"Surrogate", "<!-- \xED\xA0\x80 -->" + ROOT, false},
        DocumentCase{"ControlCharacter", ROOT + "\x01", false},
        DocumentCase{"NulInside",
                     std::string("<cross-domain-policy>\0", 22) + GRANT + "</cross-domain-policy>",
                     false},
        DocumentCase{"NonAsciiElementName",
                     "<cross-domain-policy><\xC3\xA9/>" + GRANT + "</cross-domain-policy>", false},
        DocumentCase{"SpaceAfterLessThan",
                     "<cross-domain-policy>< allow-access-from domain=\"*\" to-ports=\"843\"/>"
                     "</cross-domain-policy>",
                     false},
        DocumentCase{"HalfOfAPolicy", ROOT.substr(0, ROOT.size() / 2), false}),
    document_case_name);

// Well formed, but the grant is not where it counts.
INSTANTIATE_TEST_SUITE_P(
    GrantOutOfPlace, PolicyDocumentTest,
    ::testing::Values(
        DocumentCase{"NoGrant", "<cross-domain-policy/>", false},
        DocumentCase{"GrantAsRoot", GRANT, false},
        DocumentCase{"GrantNested",
                     "<cross-domain-policy><x>" + GRANT + "</x></cross-domain-policy>", false},
        DocumentCase{"GrantInComment",
                     "<cross-domain-policy><!--" + GRANT + "--></cross-domain-policy>", false},
        DocumentCase{"GrantWithChild",
                     "<cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"843\"><x/>"
                     "</allow-access-from></cross-domain-policy>",
                     false},
        DocumentCase{"GrantNameCase",
                     "<cross-domain-policy><Allow-Access-From domain=\"*\" to-ports=\"843\"/>"
                     "</cross-domain-policy>",
                     false},
        DocumentCase{"DomainNameCase",
                     "<cross-domain-policy><allow-access-from DOMAIN=\"*\" to-ports=\"843\"/>"
                     "</cross-domain-policy>",
                     false}),
    document_case_name);

// ---- Size -------------------------------------------------------------------

// The policy padded with a comment to exactly `size` bytes.
std::string policy_of_size(std::size_t size) {
    // The padding is placed in a comment before the root, so only the size changes. The size must
    // be at least head plus tail, which is ROOT plus 7 bytes, 96 in all; a smaller size would wrap
    // the unsigned subtraction.
    const std::string head = "<!--";
    const std::string tail = "-->" + ROOT;
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// The assertion fixes SOCKET_POLICY_MAX_BYTES at 20480. A socket policy of exactly that size
// grants, while one byte more is refused; the URL check still accepts the same document, and even
// one of 1 MiB.
TEST(PolicySize, SocketPolicyLimitsItselfUrlPolicyDoesNot) {
    const std::string at_limit = policy_of_size(SOCKET_POLICY_MAX_BYTES);
    ASSERT_EQ(at_limit.size(), 20480u);
    EXPECT_TRUE(socket_policy_allows(at_limit, "example.com", 843));

    const std::string over = policy_of_size(SOCKET_POLICY_MAX_BYTES + 1);
    EXPECT_FALSE(socket_policy_allows(over, "example.com", 843));
    EXPECT_TRUE(url_policy_allows(over, "example.com"));
    EXPECT_TRUE(url_policy_allows(policy_of_size(1 << 20), "example.com"));
}

// The grant inside the innermost <a> is not a child of the root, so it must not count. The run of
// 600,000 '<' leaves the document malformed. After 200,000 elements have opened and closed, the
// grant is a direct child of the root again and must count, which shows that depth is fully undone
// on the way back out.
TEST(PolicySize, DeepNestingNeitherOverflowsNorGrants) {
    // Far deeper than any stack would take as recursion.
    const std::size_t depth = 200000;
    std::string nested = "<cross-domain-policy>";
    for (std::size_t i = 0; i < depth; ++i)
        nested += "<a>";
    nested += GRANT;
    for (std::size_t i = 0; i < depth; ++i)
        nested += "</a>";
    nested += "</cross-domain-policy>";
    EXPECT_FALSE(url_policy_allows(nested, "example.com"));
    // Unclosed, it is malformed; closed after the grant at the top, it allows.
    EXPECT_FALSE(url_policy_allows("<cross-domain-policy>" + GRANT + std::string(depth * 3, '<'),
                                   "example.com"));
    std::string deep_then_grant = "<cross-domain-policy>";
    for (std::size_t i = 0; i < depth; ++i)
        deep_then_grant += "<a>";
    for (std::size_t i = 0; i < depth; ++i)
        deep_then_grant += "</a>";
    deep_then_grant += GRANT + "</cross-domain-policy>";
    EXPECT_TRUE(url_policy_allows(deep_then_grant, "example.com"));
}

// A cut-short policy must be refused at every length, from the empty string up to one byte short.
// The assertion first shows the full document grants, so each refusal is owed to the cut alone.
TEST(PolicySize, EveryPrefixOfAPolicyGrantsNothing) {
    // A policy cut short anywhere (a read that stopped early) is refused.
    const std::string full =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE cross-domain-policy SYSTEM "
        "\"http://www.adobe.com/xml/dtds/cross-domain-policy.dtd\">\n" +
        ROOT;
    ASSERT_TRUE(socket_policy_allows(full, "example.com", 843));
    for (std::size_t n = 0; n < full.size(); ++n)
        EXPECT_FALSE(socket_policy_allows(full.substr(0, n), "example.com", 843)) << n;
}

}  // namespace
