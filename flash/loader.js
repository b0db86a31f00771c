// The loader: injected by the program at document start into every frame of
// the game view, before the page's own scripts, and called with one settings
// object, written by the program as JSON:
//   emulator       the base address of the emulator's files
//   softwareWebGL  whether WebGL would be drawn by the CPU here
//   fonts          the device fonts: {files: [addresses], sans, serif, mono: names}
//   net            the game's network: {base: calls' base address, token, hosts}
// It sets Ruffle's configuration and then only watches for an <embed> or
// <object>: ruffle.js (about 450 KB) is fetched and parsed when one appears,
// so a page without them pays for this script alone. Ruffle itself then
// replaces the Flash content and keeps watching the page.
(function (settings) {
  "use strict";
  var base = settings.emulator, softwareWebGL = settings.softwareWebGL;
  var fonts = settings.fonts, net = settings.net;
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
})
