// Ruffle in WebKitGTK: its files come from our own URI scheme, and a user
// script, injected at document start, configures it and loads it on demand.
#include "flash/emulator.h"

#include "flash/fonts/device_fonts.h"
#include "flash/network/game_network.h"
#include "flash/scheme.h"

#include <libsoup/soup.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Runs at document start in every frame, before the page's own scripts. It
// sets Ruffle's configuration and then only watches for an <embed> or
// <object>: ruffle.js (about 450 KB) is fetched and parsed when one appears,
// so a page without them pays for this script alone. Ruffle itself then
// replaces the Flash content and keeps watching the page.
// It is a function of the base address of the emulator's files, of whether
// WebGL is drawn in software here, of the device fonts (their addresses and
// names) and of the game's network (its calls' base address and token, the
// hosts beside the page's own), called with loader_script()'s arguments.
constexpr const char LOADER_SCRIPT[] = R"JS((function (base, softwareWebGL, fonts, net) {
  "use strict";
  // The top frame and frames of its origin; a frame of another site is left alone.
  if (window !== window.top) {
    try {
      if (window.top.origin !== window.origin) return;
    } catch (e) {
      return;
    }
  }
  var player = window.RufflePlayer = window.RufflePlayer || {};
  var config = player.config = player.config || {};
  config.publicPath = base;
  config.polyfills = true;
  config.autoplay = "on";
  config.unmuteOverlay = "hidden";
  config.splashScreen = false;
  config.letterbox = "off";
  // Ruffle's own choice is a WebGL renderer. Drawn by the CPU (llvmpipe and
  // the like), WebGL costs nearly twice the CPU of its 2D canvas renderer for
  // the same movie, and the first frame waits over a second longer for it.
  // A page that asks for a renderer itself sets this after us and keeps its own.
  if (softwareWebGL && config.preferredRenderer == null) config.preferredRenderer = "canvas";
  // The emulator's own device font covers no Chinese: the system's faces,
  // under the names of the Windows faces they stand in for. Names it does
  // not know fall back to its sans entry; a face the program does not serve
  // (serif and mono may share the sans face) leaves the next name in the list.
  if (fonts && config.fontSources == null) {
    config.fontSources = fonts.files;
    config.defaultFonts = {
      sans: [fonts.sans],
      serif: [fonts.serif, fonts.sans],
      typewriter: [fonts.mono, fonts.sans],
      japaneseGothic: [fonts.sans],
      japaneseGothicMono: [fonts.mono, fonts.sans],
      japaneseMincho: [fonts.serif, fonts.sans]
    };
  }

  // Ruffle builds an Intl.Locale from navigator.language, which throws for a
  // tag such as "C" or "C.UTF-8" (a POSIX locale name passed on as is).
  try {
    new Intl.Locale(navigator.language);
  } catch (e) {
    var english = function () { return "en-US"; };
    var englishList = function () { return ["en-US"]; };
    Object.defineProperty(Navigator.prototype, "language", { get: english, configurable: true });
    Object.defineProperty(Navigator.prototype, "languages", { get: englishList, configurable: true });
  }

  // Ruffle comes with two builds of its WebAssembly module and takes the one
  // using the newer extensions when the browser has them all. Here the plain
  // build plays the first frame over a second sooner and costs no more CPU
  // while playing, so Ruffle's probe for SIMD gets a "no", once; after that,
  // WebAssembly.validate is the page's own again.
  var SIMD_PROBE = "0,97,115,109,1,0,0,0,1,5,1,96,0,1,123,3,2,1,0,10,10,1,8,0,65,0,253,15,253,98,11";
  function preferPlainBuild() {
    var validate = WebAssembly.validate;
    WebAssembly.validate = function (bytes) {
      if (bytes instanceof Uint8Array && bytes.length === 31 &&
          Array.prototype.join.call(bytes, ",") === SIMD_PROBE) {
        WebAssembly.validate = validate;
        return false;
      }
      return validate.apply(this, arguments);
    };
  }

  var loaded = false;
  var observer = null;
  // The game's network, as the old Flash player gave it (the program decides
  // what is allowed; these only carry the calls):
  // - a movie's socket to a port of the page's own host, or of a host the
  //   build names, goes through a WebSocket stand-in to the program, which
  //   asks the server's socket policy first. The emulator needs a socketProxy
  //   entry for every host and port a movie may ask for;
  // - a load from another origin waits for the program's word on that
  //   origin's /crossdomain.xml, which also lifts the browser's CORS check.
  var SOCKET_PREFIX = "vellmir-socket://";
  var nativeFetch = window.fetch;
  var post = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vellmirSocket;
  function call(path, query) {
    var parts = ["token=" + net.token];
    for (var key in query) parts.push(key + "=" + encodeURIComponent(query[key]));
    return net.base + path + "?" + parts.join("&");
  }
  // Script messages carry text, not bytes: base64 both ways, by the
  // engine's own conversions where it has them.
  function toBase64(bytes) {
    if (bytes.toBase64) return bytes.toBase64();
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }
  function fromBase64(base64) {
    if (Uint8Array.fromBase64) return Uint8Array.fromBase64(base64);
    var text = atob(base64), bytes = new Uint8Array(text.length);
    for (var i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }
  function GameSocket(url) {
    var target = url.slice(SOCKET_PREFIX.length).replace(/\/$/, "");
    var colon = target.lastIndexOf(":");
    // Synchronous: a refused socket must fail as it is made, so that the
    // movie gets its error event.
    var xhr = new XMLHttpRequest();
    xhr.open("GET", call("sockets/open", {host: target.slice(0, colon), port: target.slice(colon + 1)}), false);
    try { xhr.send(); } catch (e) { /* refused: status 0 */ }
    if (xhr.status !== 200) throw new DOMException("The socket's policy does not allow it", "SecurityError");
    var socket = new EventTarget();
    var id = xhr.responseText, sending = Promise.resolve();
    socket.url = url;
    socket.protocol = socket.extensions = "";
    socket.binaryType = "blob";
    socket.bufferedAmount = 0;
    socket.readyState = 0;
    socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
    function fire(event) {
      var handler = socket["on" + event.type];
      // A handler that throws is reported, as a WebSocket's would be, and
      // the socket goes on.
      if (typeof handler === "function") {
        try { handler.call(socket, event); } catch (e) { setTimeout(function () { throw e; }, 0); }
      }
      socket.dispatchEvent(event);
    }
    function ended() {
      if (socket.readyState === 3) return;
      var wasOpen = socket.readyState === 1;
      socket.readyState = 3;
      if (wasOpen) nativeFetch(call("sockets/close", {id: id})).catch(function () {});
      fire(new CloseEvent("close", {code: 1000, wasClean: true}));
    }
    function receive() {
      post.postMessage({token: net.token, id: id, op: "recv"}).then(function (base64) {
        if (socket.readyState !== 1) return;
        if (base64 === null) return receive();
        if (typeof base64 !== "string" || base64 === "") return ended();
        var bytes = fromBase64(base64);
        fire(new MessageEvent("message", {data: socket.binaryType === "arraybuffer" ? bytes.buffer : new Blob([bytes])}));
        receive();
      }, ended);
    }
    socket.send = function (data) {
      if (socket.readyState === 0) throw new DOMException("Not open yet", "InvalidStateError");
      if (socket.readyState !== 1) return;
      // A copy now of bytes that may change (a view of the emulator's
      // memory, say); a Blob (what the emulator sends) cannot.
      var size = data instanceof Blob ? data.size : data.byteLength !== undefined ? data.byteLength : -1;
      var bytes = data instanceof Blob ? null
        : data instanceof ArrayBuffer ? new Uint8Array(data.slice(0))
        : ArrayBuffer.isView(data) ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength).slice()
        : new TextEncoder().encode(String(data));
      if (size < 0) size = bytes.byteLength;
      socket.bufferedAmount += size;
      sending = sending.then(function () {
        return bytes || data.arrayBuffer().then(function (b) { return new Uint8Array(b); });
      }).then(function (b) {
        return post.postMessage({token: net.token, id: id, op: "send", data: toBase64(b)});
      }).then(function () {
        socket.bufferedAmount -= size;
      }, ended);
    };
    socket.close = function () {
      if (socket.readyState >= 2) return;
      socket.readyState = 2;
      sending.then(function () { return nativeFetch(call("sockets/close", {id: id})); })
        .catch(function () {}).then(function () {
          if (socket.readyState === 3) return;  // a failed send ended it first
          socket.readyState = 3;
          fire(new CloseEvent("close", {code: 1000, wasClean: true}));
        });
    };
    setTimeout(function () {
      if (socket.readyState !== 0) return;
      socket.readyState = 1;
      fire(new Event("open"));
      receive();
    }, 0);
    return socket;
  }
  function installNetwork() {
    var hosts = [location.hostname].concat(net.hosts).filter(function (h, i, all) {
      return h && all.indexOf(h) === i;
    });
    if (config.socketProxy == null && hosts.length) {
      var table = [];
      hosts.forEach(function (host) {
        for (var port = 1; port <= 65535; port++)
          table.push({host: host, port: port, proxyUrl: SOCKET_PREFIX + host + ":" + port});
      });
      config.socketProxy = table;
    }
    var NativeWebSocket = window.WebSocket;
    var WebSocket = function (url, protocols) {
      if (typeof url === "string" && url.indexOf(SOCKET_PREFIX) === 0) return GameSocket(url);
      return protocols === undefined ? new NativeWebSocket(url) : new NativeWebSocket(url, protocols);
    };
    WebSocket.prototype = NativeWebSocket.prototype;
    ["CONNECTING", "OPEN", "CLOSING", "CLOSED"].forEach(function (name, value) { WebSocket[name] = value; });
    window.WebSocket = WebSocket;

    var verdicts = {};
    window.fetch = function (input, init) {
      var url;
      try {
        url = new URL(input instanceof Request ? input.url : String(input), location.href);
      } catch (e) {
        return nativeFetch.apply(this, arguments);
      }
      if ((url.protocol !== "http:" && url.protocol !== "https:") || url.origin === location.origin)
        return nativeFetch.apply(this, arguments);
      var self = this, args = arguments;
      var verdict = verdicts[url.origin] = verdicts[url.origin] ||
        nativeFetch(call("policy/load", {url: url.origin})).then(function (r) { return r.ok; },
                                                                 function () { return false; });
      return verdict.then(function (allowed) {
        if (!allowed) throw new TypeError("No cross-domain policy of " + url.origin + " allows this page");
        return nativeFetch.apply(self, args);
      });
    };
  }

  function load() {
    if (loaded) return;
    loaded = true;
    if (observer) observer.disconnect();
    if (typeof WebAssembly === "object") preferPlainBuild();
    if (net && post) installNetwork();
    var script = document.createElement("script");
    script.src = base + "ruffle.js";
    (document.head || document.documentElement).appendChild(script);
  }
  function holdsPlugin(node) {
    if (node.nodeType !== 1) return false;
    var name = node.localName;
    return name === "embed" || name === "object" ||
      (node.firstElementChild !== null && node.querySelector("embed, object") !== null);
  }
  observer = new MutationObserver(function (records) {
    for (var i = 0; i < records.length; i++) {
      var added = records[i].addedNodes;
      for (var j = 0; j < added.length; j++) {
        if (holdsPlugin(added[j])) {
          load();
          return;
        }
      }
    }
  });
  observer.observe(document, { childList: true, subtree: true });
  if (document.documentElement && holdsPlugin(document.documentElement)) load();

  // Text typed into a movie's text field reaches the emulator through a
  // hidden input of its own, whose value it takes and empties on every input
  // event. An input method's composition ("wanjia" becoming 玩家) fires input
  // events as it goes: taken as they come, each step would land in the field
  // and the composition would be cut short. So while composing, those events
  // stop here, and the committed text goes on when the composition ends.
  function emulatorInput(event) {
    var target = event.composedPath ? event.composedPath()[0] : null;
    return target && target.id === "virtual-keyboard" && target.localName === "input" ? target : null;
  }
  addEventListener("input", function (event) {
    if (event.isComposing && emulatorInput(event)) event.stopImmediatePropagation();
  }, true);
  addEventListener("compositionend", function (event) {
    var input = emulatorInput(event);
    if (input) setTimeout(function () {
      if (input.value) input.dispatchEvent(new Event("input"));
    }, 0);
  }, true);
}))JS";

// Where the emulator's files and the device fonts are served.
constexpr const char EMULATOR_HOST[] = "emulator";
constexpr const char FONTS_HOST[] = "fonts";
constexpr const char SOCKETS_HOST[] = "sockets";
constexpr const char POLICY_HOST[] = "policy";

std::string scheme_address(const char* host, const char* file) {
    return std::string(FLASH_EMULATOR_SCHEME) + "://" + host + "/" + file;
}

// The loader's fonts argument: {files: [...], sans: name, serif: name, mono: name}.
// The names are UTF-8 text of our own, with nothing to escape in a string.
std::string device_fonts_argument() {
    std::string files, names;
    for (const DeviceFace& face : DEVICE_FACES) {
        files += std::string(files.empty() ? "" : ", ") + "\"" +
                 scheme_address(FONTS_HOST, face.file) + "\"";
        names += std::string(", ") + face.file + ": \"" + face.name + "\"";
    }
    return "{files: [" + files + "]" + names + "}";
}

// The loader's net argument: {base, token, hosts}.
std::string game_network_argument() {
    return "{base: \"" + std::string(FLASH_EMULATOR_SCHEME) + "://\", token: \"" +
           game_network_token() + "\", hosts: " + game_server_hosts_json() + "}";
}

// The loader, called with the base address of the emulator's files.
std::string loader_script(bool software_webgl) {
    return std::string(LOADER_SCRIPT) + "(\"" + scheme_address(EMULATOR_HOST, "") + "\", " +
           (software_webgl ? "true" : "false") + ", " + device_fonts_argument() + ", " +
           game_network_argument() + ");\n";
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

// <scheme>://fonts/<role> -> the system's face for that role, made on request
// (only the table's names are answered; nothing of the address reaches a path).
void serve_device_font(WebKitURISchemeRequest* request, const char* name) {
    for (const DeviceFace& face : DEVICE_FACES) {
        if (name == nullptr || std::strcmp(name, face.file) != 0)
            continue;
        auto* file = new std::string(device_font_file(face.role));
        if (file->empty()) {
            delete file;
            break;
        }
        GBytes* bytes = g_bytes_new_with_free_func(file->data(), file->size(), delete_string, file);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        finish_scheme_request(request, stream, gint64(g_bytes_get_size(bytes)), "font/ttf");
        g_object_unref(stream);
        g_bytes_unref(bytes);
        return;
    }
    fail(request, name);
}

// The view the scheme answers: the game view alone. Cleared when it goes.
WebKitWebView* served_view = nullptr;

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
    if (host != nullptr && std::strcmp(host, EMULATOR_HOST) == 0)
        serve_emulator_file(request, folder, name);
    else if (host != nullptr && std::strcmp(host, FONTS_HOST) == 0)
        serve_device_font(request, name);
    else if (host != nullptr && std::strcmp(host, SOCKETS_HOST) == 0)
        serve_game_socket(request, name);
    else if (host != nullptr && std::strcmp(host, POLICY_HOST) == 0)
        serve_load_policy(request);
    else
        fail(request, name);
    if (address != nullptr)
        g_uri_unref(address);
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
    install_game_network(view);  // before the loader, which carries its token
    WebKitWebContext* context = webkit_web_view_get_context(view);
    webkit_web_context_register_uri_scheme(context, FLASH_EMULATOR_SCHEME, serve,
                                           new std::string(folder), delete_string);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, FLASH_EMULATOR_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, FLASH_EMULATOR_SCHEME);

    WebKitUserScript* script = webkit_user_script_new(
        loader_script(webgl_draws_in_software()).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
}
