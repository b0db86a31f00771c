#include "flash/scheme.h"

#include <libsoup/soup.h>

void fail_scheme_request(WebKitURISchemeRequest* request, const char* what) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, what);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void finish_scheme_request(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size,
                           const char* content_type,
                           const std::map<std::string, std::string>& extra) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_set_content_type(headers, content_type, nullptr);
    std::string exposed;
    for (const auto& [name, value] : extra) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        exposed += (exposed.empty() ? "" : ", ") + name;
    }
    if (!exposed.empty())
        soup_message_headers_append(headers, "Access-Control-Expose-Headers", exposed.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void allow_token_header(WebKitURISchemeRequest* request) {
    GInputStream* nothing = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(nothing, 0);
    webkit_uri_scheme_response_set_status(response, 204, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "GET");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", TOKEN_HEADER);
    soup_message_headers_append(headers, "Access-Control-Max-Age", "600");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(nothing);
}
