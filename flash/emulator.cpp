// Ruffle in WebKitGTK: its files come from our own URI scheme, and a user
// script, injected at document start, configures it and loads it on demand.
#include "flash/emulator.h"

#include "flash/fonts/device_fonts.h"
#include "flash/network/game_network.h"
#include "flash/scheme.h"

#include <json-glib/json-glib.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

// The resource bundle compiled from flash/flash.gresource.xml; registered by
// hand, as a static library's constructor would be dropped at link time.
extern "C" void flash_register_resource(void);

namespace {

constexpr char LOADER_RESOURCE[] = "/org/vellmir/flash/loader.js";

// Where the emulator's files and the device fonts are served.
constexpr const char EMULATOR_HOST[] = "emulator";
constexpr const char FONTS_HOST[] = "fonts";
constexpr const char NETWORK_HOST[] = "net";

std::string scheme_address(const char* host, const char* file) {
    return std::string(FLASH_EMULATOR_SCHEME) + "://" + host + "/" + file;
}

// The loader's settings (see flash/loader.js), written as JSON.
std::string loader_settings(bool software_webgl) {
    JsonBuilder* builder = json_builder_new();
    json_builder_begin_object(builder);
    json_builder_set_member_name(builder, "emulator");
    json_builder_add_string_value(builder, scheme_address(EMULATOR_HOST, "").c_str());
    json_builder_set_member_name(builder, "softwareWebGL");
    json_builder_add_boolean_value(builder, software_webgl);

    json_builder_set_member_name(builder, "fonts");
    json_builder_begin_object(builder);
    json_builder_set_member_name(builder, "files");
    json_builder_begin_array(builder);
    for (const DeviceFace& face : DEVICE_FACES)
        json_builder_add_string_value(builder, scheme_address(FONTS_HOST, face.file).c_str());
    json_builder_end_array(builder);
    for (const DeviceFace& face : DEVICE_FACES) {
        json_builder_set_member_name(builder, face.file);
        json_builder_add_string_value(builder, face.name);
    }
    json_builder_end_object(builder);

    json_builder_set_member_name(builder, "net");
    json_builder_begin_object(builder);
    json_builder_set_member_name(builder, "base");
    json_builder_add_string_value(builder, scheme_address(NETWORK_HOST, "").c_str());
    json_builder_set_member_name(builder, "token");
    json_builder_add_string_value(builder, game_network_token().c_str());
    json_builder_end_object(builder);
    json_builder_end_object(builder);

    JsonNode* root = json_builder_get_root(builder);
    gchar* text = json_to_string(root, FALSE);
    std::string settings = text;
    g_free(text);
    json_node_unref(root);
    g_object_unref(builder);
    return settings;
}

// The loader (flash/loader.js, compiled into the program as a resource),
// called with its settings. The source is read once; the settings change
// with each page's token.
std::string loader_script(bool software_webgl) {
    static const std::string source = [] {
        flash_register_resource();
        GBytes* bytes =
            g_resources_lookup_data(LOADER_RESOURCE, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
        if (bytes == nullptr)
            g_error("the program was built without its loader script");
        gsize size = 0;
        const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        std::string script(text, size);
        g_bytes_unref(bytes);
        return script;
    }();
    return source + "(" + loader_settings(software_webgl) + ");\n";
}

// Mesa's reading of a yes/no variable.
bool env_says_yes(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return false;
    for (const char* yes : {"1", "true", "yes", "y"})
        if (g_ascii_strcasecmp(value, yes) == 0)
            return true;
    return false;
}

// True when WebGL in the web view would be drawn by the CPU: Mesa is told to
// draw in software, or there is no GPU render node (/dev/dri/renderD*) we may
// use, which leaves WebKit with Mesa's software rasteriser. (WebKit does not tell
// the page which GL it has: WEBGL_debug_renderer_info reads "Apple GPU".)
bool webgl_draws_in_software() {
    if (env_says_yes("LIBGL_ALWAYS_SOFTWARE"))
        return true;
    if (const char* driver = std::getenv("GALLIUM_DRIVER")) {
        for (const char* software : {"llvmpipe", "softpipe", "swr"})
            if (std::strcmp(driver, software) == 0)
                return true;
    }
    GDir* devices = g_dir_open("/dev/dri", 0, nullptr);
    if (devices == nullptr)
        return true;
    bool gpu = false;
    while (const char* name = g_dir_read_name(devices)) {
        if (g_str_has_prefix(name, "renderD")) {
            const std::string path = std::string("/dev/dri/") + name;
            if (access(path.c_str(), R_OK | W_OK) == 0) {
                gpu = true;
                break;
            }
        }
    }
    g_dir_close(devices);
    return !gpu;
}

// A bare file name: letters, digits, '.', '-', '_', not starting with '.'.
bool is_plain_name(const char* name) {
    if (name == nullptr || name[0] == '\0' || name[0] == '.')
        return false;
    for (const char* c = name; *c != '\0'; ++c) {
        const bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                        (*c >= '0' && *c <= '9') || *c == '.' || *c == '-' || *c == '_';
        if (!ok)
            return false;
    }
    return true;
}

bool ends_with(const char* text, const char* suffix) {
    const size_t n = std::strlen(text), m = std::strlen(suffix);
    return n >= m && std::strcmp(text + n - m, suffix) == 0;
}

const char* content_type_of(const char* name) {
    if (ends_with(name, ".wasm"))
        return "application/wasm";
    if (ends_with(name, ".js"))
        return "text/javascript";
    return "application/octet-stream";
}

void fail(WebKitURISchemeRequest* request, const char* name) {
    fail_scheme_request(request, (std::string(name ? name : "") + ": no such file").c_str());
}

// <scheme>://emulator/<name> -> <folder>/<name>
void serve_emulator_file(WebKitURISchemeRequest* request, const std::string& folder,
                         const char* name) {
    prepare_device_fonts();  // the emulator is starting: its fonts are cut meanwhile
    if (!is_plain_name(name)) {
        fail(request, name);
        return;
    }
    const std::string file_path = folder + "/" + name;
    GFile* file = g_file_new_for_path(file_path.c_str());
    GFileInputStream* stream = g_file_read(file, nullptr, nullptr);
    g_object_unref(file);
    if (stream == nullptr) {
        fail(request, name);
        return;
    }
    gint64 size = -1;
    if (GFileInfo* info = g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                                         nullptr, nullptr)) {
        size = g_file_info_get_size(info);
        g_object_unref(info);
    }
    finish_scheme_request(request, G_INPUT_STREAM(stream), size, content_type_of(name));
    g_object_unref(stream);
}

void delete_string(gpointer text) { delete static_cast<std::string*>(text); }

// The view the scheme answers: the game view alone. Cleared when it goes.
WebKitWebView* served_view = nullptr;

// A font request answered: the role's face, shared by every request for it.
// The view may have gone while the request waited for the faces (WebKit
// keeps the request while we hold it); it then gets an error.
void answer_device_font(WebKitURISchemeRequest* request, const DeviceFace& face,
                        const DeviceFontFiles& files) {
    GBytes* bytes = files.file(face.role);
    if (bytes == nullptr || served_view == nullptr) {
        fail(request, face.file);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    finish_scheme_request(request, stream, gint64(g_bytes_get_size(bytes)), "font/ttf");
    g_object_unref(stream);
}

// <scheme>://fonts/<role> -> the system's face for that role (only the
// table's names are answered; nothing of the address reaches a path). The
// faces are chosen and cut once, on a thread of their own started by the
// emulator's first file; a request that comes sooner is answered from the
// main loop once they are ready.
void serve_device_font(WebKitURISchemeRequest* request, const char* name) {
    for (const DeviceFace& face : DEVICE_FACES) {
        if (name == nullptr || std::strcmp(name, face.file) != 0)
            continue;
        g_object_ref(request);
        when_device_fonts_ready([request, &face](const DeviceFontFiles& files) {
            answer_device_font(request, face, files);
            g_object_unref(request);
        });
        return;
    }
    fail(request, name);
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
    const std::string& folder = *static_cast<const std::string*>(user_data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* name = (path != nullptr && path[0] == '/') ? path + 1 : path;
    // Another view (a window the page opened, say) or no view at all (a
    // worker, a download) gets nothing.
    if (served_view == nullptr || webkit_uri_scheme_request_get_web_view(request) != served_view) {
        fail(request, name);
        return;
    }
    GUri* address =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    const char* host = address != nullptr ? g_uri_get_host(address) : nullptr;
    if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "OPTIONS") == 0)
        allow_token_header(request);  // the browser's question before a call with the token
    else if (host != nullptr && std::strcmp(host, EMULATOR_HOST) == 0)
        serve_emulator_file(request, folder, name);
    else if (host != nullptr && std::strcmp(host, FONTS_HOST) == 0)
        serve_device_font(request, name);
    else if (host != nullptr && std::strcmp(host, NETWORK_HOST) == 0)
        serve_game_network(request, name);
    else
        fail(request, name);
    if (address != nullptr)
        g_uri_unref(address);
}

// The loader, in place of any before it, for the pages the view loads from
// now on.
void add_loader(WebKitWebView* view, bool software_webgl) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    WebKitUserScript* script = webkit_user_script_new(
        loader_script(software_webgl).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_remove_all_scripts(content);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace

std::string flash_emulator_folder() {
    // The build tree's program uses the files copied beside it; an installed
    // program, the installed files, wherever a copy of it runs from; an
    // unpacked package, its own, relative to the executable. A folder beside
    // a copied executable is never used.
    char* exe = realpath("/proc/self/exe", nullptr);
    if (exe == nullptr)
        return {};
    std::string dir(exe);
    std::free(exe);
    dir.erase(dir.rfind('/'));
    for (const std::string& folder : {dir == VELLMIR_BUILD_FOLDER ? dir + "/ruffle" : std::string(),
                                      std::string(VELLMIR_FLASH_EMULATOR_INSTALLED),
                                      dir + "/" + VELLMIR_FLASH_EMULATOR_UNPACKED}) {
        if (!folder.empty() && access((folder + "/ruffle.js").c_str(), R_OK) == 0)
            return folder;
    }
    return {};
}

void install_flash_emulator(WebKitWebView* view) {
    const std::string folder = flash_emulator_folder();
    if (folder.empty())
        return;

    served_view = view;
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&served_view));
    // The loader carries the token of the page it is injected into: made
    // now, and anew whenever the view starts loading a page.
    const bool software_webgl = webgl_draws_in_software();
    install_game_network(view, [view, software_webgl]() { add_loader(view, software_webgl); });
    WebKitWebContext* context = webkit_web_view_get_context(view);
    webkit_web_context_register_uri_scheme(context, FLASH_EMULATOR_SCHEME, serve,
                                           new std::string(folder), delete_string);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, FLASH_EMULATOR_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, FLASH_EMULATOR_SCHEME);

    add_loader(view, software_webgl);
}
