#include "flash/network/policy_file.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A socket policy; a URL policy; a URL policy read for an http page of an
// https host's data (an element grants that only with secure="false").
enum class PolicyKind { socket, url, url_from_http };

constexpr std::string_view ROOT_ELEMENT = "cross-domain-policy";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

// XML names, restricted to ASCII (a non-ASCII name is refused).
bool is_name_start(char c) { return is_alpha(c) || c == '_' || c == ':'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c) || c == '-' || c == '.'; }

bool is_xml_char(std::uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The whole document is UTF-8 (no overlong forms, no surrogates) and holds
// only characters XML allows: no NUL, no control character but tab, CR, LF.
bool valid_xml_text(std::string_view s, bool& ascii_only) {
    ascii_only = true;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto lead = static_cast<unsigned char>(s[i]);
        if (lead < 0x80) {
            if (!is_xml_char(lead))
                return false;
            ++i;
            continue;
        }
        ascii_only = false;
        std::size_t length = 0;
        std::uint32_t cp = 0;
        std::uint32_t least = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, cp = lead & 0x1Fu, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, cp = lead & 0x0Fu, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, cp = lead & 0x07u, least = 0x10000;
        } else {
            return false;
        }
        if (s.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3Fu);
        }
        if (cp < least || !is_xml_char(cp))
            return false;
        i += length;
    }
    return true;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

struct Attribute {
    std::string_view name;
    std::string value;  // references replaced, tab/CR/LF turned into spaces
};

struct Tag {
    std::string_view name;
    std::vector<Attribute> attributes;
    bool empty = false;  // <name ... />

    const std::string* find(std::string_view attribute) const {
        for (const Attribute& a : attributes) {
            if (a.name == attribute)
                return &a.value;
        }
        return nullptr;
    }
};

// A cursor over the document. Every read checks the end first; the document
// holds no NUL (checked before), so peek() gives '\0' only at the end.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}

    bool at_end() const { return pos_ >= in_.size(); }
    char peek(std::size_t ahead = 0) const {
        return in_.size() - pos_ > ahead ? in_[pos_ + ahead] : '\0';
    }
    bool starts_with(std::string_view s) const {
        return in_.size() - pos_ >= s.size() && in_.compare(pos_, s.size(), s) == 0;
    }
    bool skip(std::string_view s) {
        if (!starts_with(s))
            return false;
        pos_ += s.size();
        return true;
    }
    bool skip_space() {
        const std::size_t start = pos_;
        while (!at_end() && is_space(in_[pos_]))
            ++pos_;
        return pos_ != start;
    }

    bool read_name(std::string_view& name) {
        if (at_end() || !is_name_start(in_[pos_]))
            return false;
        const std::size_t start = pos_++;
        while (!at_end() && is_name_char(in_[pos_]))
            ++pos_;
        name = in_.substr(start, pos_ - start);
        return true;
    }

    // After "<!--": the comment's text holds no "--" and ends at "-->".
    bool read_comment_rest() {
        const std::size_t dashes = in_.find("--", pos_);
        if (dashes == std::string_view::npos || dashes + 2 >= in_.size() || in_[dashes + 2] != '>')
            return false;
        pos_ = dashes + 3;
        return true;
    }

    // After "<?": a processing instruction, never one named "xml" (the
    // declaration is read on its own, and only at the very start).
    bool read_processing_instruction_rest() {
        std::string_view target;
        if (!read_name(target) || iequals(target, "xml"))
            return false;
        if (skip("?>"))
            return true;
        if (!skip_space())
            return false;
        const std::size_t end = in_.find("?>", pos_);
        if (end == std::string_view::npos)
            return false;
        pos_ = end + 2;
        return true;
    }

    // A quoted literal without references (the declaration, the DOCTYPE).
    bool read_literal(std::string_view& value) {
        const char quote = peek();
        if (quote != '"' && quote != '\'')
            return false;
        const std::size_t end = in_.find(quote, pos_ + 1);
        if (end == std::string_view::npos)
            return false;
        value = in_.substr(pos_ + 1, end - pos_ - 1);
        pos_ = end + 1;
        return true;
    }

    // After "<?xml" (a space follows): version, then encoding and standalone if
    // present, in that order, then "?>". `ascii_only` tells whether a
    // declared encoding other than UTF-8 can be taken at its word.
    bool read_xml_declaration_rest(bool ascii_only) {
        std::string_view name;
        std::string_view value;
        skip_space();
        if (!read_pseudo_attribute(name, value) || name != "version" || value != "1.0")
            return false;
        int next = 0;  // 0: encoding or standalone may follow, 1: standalone, 2: nothing
        for (;;) {
            const bool spaced = skip_space();
            if (skip("?>"))
                return true;
            if (!spaced || next == 2 || !read_pseudo_attribute(name, value))
                return false;
            if (name == "encoding" && next == 0) {
                if (!iequals(value, "UTF-8") &&
                    !((iequals(value, "US-ASCII") || iequals(value, "ISO-8859-1")) && ascii_only))
                    return false;
                next = 1;
            } else if (name == "standalone") {
                if (value != "yes" && value != "no")
                    return false;
                next = 2;
            } else {
                return false;
            }
        }
    }

    // After "<!DOCTYPE": the name and an external identifier, skipped; an
    // internal subset is refused.
    bool read_doctype_rest() {
        std::string_view name;
        if (!skip_space() || !read_name(name))
            return false;
        const bool spaced = skip_space();
        const bool is_public = spaced && skip("PUBLIC");
        if (is_public || (spaced && skip("SYSTEM"))) {
            std::string_view literal;
            if (!skip_space() || !read_literal(literal))
                return false;
            if (is_public && (!skip_space() || !read_literal(literal)))
                return false;
            skip_space();
        }
        return skip(">");
    }

    // After "<": a start tag or empty-element tag with its attributes.
    bool read_start_tag(Tag& tag, std::vector<std::string_view>& names) {
        tag.attributes.clear();
        if (!read_name(tag.name))
            return false;
        for (;;) {
            const bool spaced = skip_space();
            if (skip("/>")) {
                tag.empty = true;
                break;
            }
            if (skip(">")) {
                tag.empty = false;
                break;
            }
            Attribute attribute;
            if (!spaced || !read_name(attribute.name))
                return false;
            skip_space();
            if (!skip("="))
                return false;
            skip_space();
            if (!read_attribute_value(attribute.value))
                return false;
            tag.attributes.push_back(std::move(attribute));
        }
        // No attribute twice (sorted, so a tag with many stays linearithmic).
        names.clear();
        for (const Attribute& a : tag.attributes)
            names.push_back(a.name);
        std::sort(names.begin(), names.end());
        return std::adjacent_find(names.begin(), names.end()) == names.end();
    }

    // After "</": the name and an optional space.
    bool read_end_tag_rest(std::string_view& name) {
        if (!read_name(name))
            return false;
        skip_space();
        return skip(">");
    }

private:
    bool read_pseudo_attribute(std::string_view& name, std::string_view& value) {
        if (!read_name(name))
            return false;
        skip_space();
        if (!skip("="))
            return false;
        skip_space();
        return read_literal(value);
    }

    bool read_attribute_value(std::string& value) {
        const char quote = peek();
        if (quote != '"' && quote != '\'')
            return false;
        ++pos_;
        for (;;) {
            if (at_end())
                return false;
            const char c = in_[pos_];
            if (c == quote) {
                ++pos_;
                return true;
            }
            if (c == '<')
                return false;
            if (c == '&') {
                if (!read_reference(value))
                    return false;
                continue;
            }
            ++pos_;
            if (c == '\r') {  // CR LF, and a lone CR, are one line end
                if (peek() == '\n')
                    ++pos_;
                value += ' ';
            } else if (c == '\t' || c == '\n') {
                value += ' ';
            } else {
                value += c;
            }
        }
    }

    // At "&": one of the five predefined entities or a character reference.
    bool read_reference(std::string& value) {
        ++pos_;
        if (skip("#x") || skip("#")) {
            const bool hex = in_[pos_ - 1] == 'x';
            std::uint32_t cp = 0;
            std::size_t digits = 0;
            while (!at_end() && (hex ? is_hex_digit(in_[pos_]) : is_digit(in_[pos_]))) {
                const char d = in_[pos_++];
                const std::uint32_t digit =
                    is_digit(d) ? static_cast<std::uint32_t>(d - '0')
                                : static_cast<std::uint32_t>(ascii_lower(d) - 'a' + 10);
                cp = std::min<std::uint32_t>(cp * (hex ? 16 : 10) + digit, 0x110000);
                ++digits;
            }
            if (digits == 0 || !skip(";") || !is_xml_char(cp))
                return false;
            append_utf8(value, cp);
            return true;
        }
        static constexpr struct {
            std::string_view name;
            char c;
        } entities[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
        for (const auto& entity : entities) {
            if (skip(entity.name)) {
                value += entity.c;
                return true;
            }
        }
        return false;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
};

// One number of a to-ports item: decimal digits only, at most 65535.
bool parse_port(std::string_view digits, std::uint32_t& port) {
    if (digits.empty())
        return false;
    port = 0;
    for (const char c : digits) {
        if (!is_digit(c))
            return false;
        port = std::min<std::uint32_t>(port * 10 + static_cast<std::uint32_t>(c - '0'), 65536);
    }
    return port >= 1 && port <= 65535;
}

std::string_view trim_space(std::string_view s) {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// "*", or a comma-separated list of ports and ranges, added to `ports`; any
// bad item makes the whole list grant nothing, even where another item names
// a port.
void add_to_ports(std::string_view list, PolicyPorts& ports) {
    if (trim_space(list) == "*") {
        ports.set();
        ports.reset(0);
        return;
    }
    PolicyPorts listed;
    for (;;) {
        const std::size_t comma = list.find(',');
        const std::string_view item = trim_space(list.substr(0, comma));
        const std::size_t dash = item.find('-');
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        if (!parse_port(item.substr(0, dash), first))
            return;
        if (dash == std::string_view::npos)
            last = first;
        else if (!parse_port(item.substr(dash + 1), last) || last < first)
            return;
        PolicyPorts range;  // first..last, in a few word operations
        range.set();
        range >>= range.size() - 1 - (last - first);
        range <<= first;
        listed |= range;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    ports |= listed;
}

// The host as compared: one trailing dot dropped, then non-empty labels of
// ASCII letters, digits and '-'. False when it is no such host.
bool normalize_host(std::string_view& host) {
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    std::size_t label = 0;
    for (const char c : host) {
        if (c == '.') {
            if (label == 0)
                return false;
            label = 0;
        } else if (is_alpha(c) || is_digit(c) || c == '-') {
            ++label;
        } else {
            return false;
        }
    }
    return label != 0;
}

// A numeric host (an IPv4 address in any of its forms) ends in a label of
// digits, or of 0x and hex digits; no real top-level domain does.
bool is_numeric_host(std::string_view host) {
    const std::size_t dot = host.rfind('.');
    std::string_view label = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
        label.remove_prefix(2);
        return std::all_of(label.begin(), label.end(), is_hex_digit);
    }
    return std::all_of(label.begin(), label.end(), is_digit);
}

bool site_control_permits(const Tag& tag, PolicyKind kind) {
    const std::string* value = tag.find("permitted-cross-domain-policies");
    if (value == nullptr)
        return false;
    if (*value == "all" || *value == "master-only")
        return true;
    return kind != PolicyKind::socket &&
           (*value == "by-content-type" || *value == "by-ftp-filename");
}

// What one <allow-access-from> grants `page_host`: in a URL policy, all
// (every port); in a socket policy, its to-ports.
void add_grant(const Tag& tag, PolicyKind kind, std::string_view page_host, PolicyPorts& ports) {
    const std::string* domain = tag.find("domain");
    if (domain == nullptr || !policy_domain_matches(*domain, page_host))
        return;
    if (kind != PolicyKind::socket) {
        const std::string* secure = tag.find("secure");
        if (kind == PolicyKind::url_from_http && (secure == nullptr || *secure != "false"))
            return;
        ports.set();
        return;
    }
    if (const std::string* to_ports = tag.find("to-ports"))
        add_to_ports(*to_ports, ports);
}

// Misc: whitespace, comments and processing instructions, until something
// else (or the end) comes.
bool skip_misc(Reader& in) {
    for (;;) {
        in.skip_space();
        if (in.skip("<!--")) {
            if (!in.read_comment_rest())
                return false;
        } else if (in.skip("<?")) {
            if (!in.read_processing_instruction_rest())
                return false;
        } else {
            return true;
        }
    }
}

// The prolog: an optional declaration, then at most one DOCTYPE among
// comments and instructions. False when it is not well formed.
bool read_prolog(Reader& in, bool ascii_only) {
    in.skip("\xEF\xBB\xBF");  // a UTF-8 byte order mark
    // The declaration: "<?xml" and a space, only here (elsewhere, a
    // processing instruction named xml is refused).
    if (in.starts_with("<?xml") && is_space(in.peek(5))) {
        in.skip("<?xml");
        if (!in.read_xml_declaration_rest(ascii_only))
            return false;
    }
    bool doctype_seen = false;
    for (;;) {
        if (!skip_misc(in))
            return false;
        if (!in.skip("<!DOCTYPE"))
            return true;
        if (doctype_seen || !in.read_doctype_rest())
            return false;
        doctype_seen = true;
    }
}

// The grants of a policy, read element by element.
struct Grants {
    PolicyKind kind;
    std::string_view host;
    PolicyPorts ports;
    PolicyPorts pending;  // those of an open <allow-access-from> child of the root
    bool site_control_denies = false;

    // A start tag at `depth` (the root's children are at 1).
    void start(const Tag& tag, std::size_t depth) {
        if (depth == 1) {
            pending.reset();
            if (tag.name == "allow-access-from")
                add_grant(tag, kind, host, tag.empty ? ports : pending);
            else if (tag.name == "site-control" && !site_control_permits(tag, kind))
                site_control_denies = true;
        } else if (depth == 2) {
            pending.reset();  // an <allow-access-from> with content grants nothing
        }
    }
    // The end tag of an element at `depth`.
    void end(std::size_t depth) {
        if (depth == 1) {
            ports |= pending;
            pending.reset();
        }
    }
};

// The root element and everything in it; false when it is not well formed.
// The open elements, innermost last, are a stack of its own, so no input can
// drive the recursion depth.
bool read_root(Reader& in, Grants& grants) {
    Tag tag;
    std::vector<std::string_view> scratch;
    if (!in.skip("<") || !in.read_start_tag(tag, scratch) || tag.name != ROOT_ELEMENT)
        return false;
    std::vector<std::string_view> open;
    if (!tag.empty)
        open.push_back(tag.name);
    while (!open.empty()) {
        in.skip_space();
        if (in.skip("</")) {
            std::string_view name;
            if (!in.read_end_tag_rest(name) || name != open.back())
                return false;
            open.pop_back();
            grants.end(open.size());
        } else if (in.skip("<!--")) {
            if (!in.read_comment_rest())
                return false;
        } else if (in.skip("<?")) {
            if (!in.read_processing_instruction_rest())
                return false;
        } else if (in.skip("<")) {
            if (!in.read_start_tag(tag, scratch))
                return false;
            grants.start(tag, open.size());
            if (!tag.empty)
                open.push_back(tag.name);
        } else {
            return false;  // text, CDATA, a declaration, or the end before the root closed
        }
    }
    return true;
}

// The ports `policy` grants a page of `page_host` (a URL policy grants all
// or none); none where it is not a well-formed policy.
PolicyPorts granted_ports(std::string_view policy, PolicyKind kind, std::string_view page_host) {
    std::string_view host = page_host;
    bool ascii_only = true;
    if (!normalize_host(host) || !valid_xml_text(policy, ascii_only))
        return {};
    Reader in(policy);
    Grants grants{kind, host, {}, {}};
    // After the root only misc, and then the end.
    if (!read_prolog(in, ascii_only) || !read_root(in, grants) || !skip_misc(in) || !in.at_end() ||
        grants.site_control_denies)
        return {};
    grants.ports.reset(0);
    return grants.ports;
}

}  // namespace

PolicyPorts socket_policy_ports(std::string_view policy, std::string_view page_host) {
    if (policy.size() > SOCKET_POLICY_MAX_BYTES)
        return {};
    return granted_ports(policy, PolicyKind::socket, page_host);
}

bool socket_policy_allows(std::string_view policy, std::string_view page_host, std::uint16_t port) {
    return port != 0 && socket_policy_ports(policy, page_host).test(port);
}

bool url_policy_allows(std::string_view policy, std::string_view page_host, bool http_to_https) {
    return granted_ports(policy, http_to_https ? PolicyKind::url_from_http : PolicyKind::url,
                         page_host)
        .any();
}

bool policy_domain_matches(std::string_view domain, std::string_view page_host) {
    std::string_view host = page_host;
    if (!normalize_host(host))
        return false;
    if (domain == "*")
        return true;
    if (domain.substr(0, 2) == "*.") {
        std::string_view suffix = domain.substr(2);
        if (!normalize_host(suffix) || is_numeric_host(host) || is_numeric_host(suffix))
            return false;
        if (host.size() == suffix.size())
            return iequals(host, suffix);
        return host.size() > suffix.size() && host[host.size() - suffix.size() - 1] == '.' &&
               iequals(host.substr(host.size() - suffix.size()), suffix);
    }
    std::string_view exact = domain;
    return normalize_host(exact) && iequals(exact, host);
}
