// The emulator's own URI scheme and its answers, which every door of the
// emulator uses (WebKitGTK only).
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <string>

inline constexpr const char FLASH_EMULATOR_SCHEME[] = "vellmir-ruffle";

// Answers a request on the scheme: with `stream` (of `size` bytes, or -1),
// readable by a page of any origin; or with an error.
// `headers` are added, and a page may read them.
void finish_scheme_request(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size,
                           const char* content_type,
                           const std::map<std::string, std::string>& headers = {});
void fail_scheme_request(WebKitURISchemeRequest* request, const char* what);

// The header that carries the page's token (never the address, which a
// page can read back from its performance entries or a CSP report).
inline constexpr const char TOKEN_HEADER[] = "X-Vellmir-Token";

// Answers a CORS preflight: a page may send TOKEN_HEADER.
void allow_token_header(WebKitURISchemeRequest* request);
