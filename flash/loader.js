// The loader: injected by the program at document start into every frame of
// the game view, before the page's own scripts, and called with one settings
// object, written by the program as JSON:
//   emulator       the base address of the emulator's files
//   softwareWebGL  whether WebGL would be drawn by the CPU here
//   fonts          the device fonts: {files: [addresses], sans, serif, mono: names}
//   net            the game's network: {base: calls' base address, token}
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

  // ---- The game's network ----
  // The program decides what a movie may reach, by the old Flash player's
  // rules; this part only carries the calls:
  // - sockets: the emulator's socketProxy table sends a movie's Socket to a
  //   WebSocket stand-in here, which asks the program to connect. The table
  //   is made before the emulator reads it, from the program's answer on
  //   the hosts the page names (their policies asked ahead of time);
  // - the movie, when it comes from another host, and the movie's loads
  //   from other hosts: fetched by the program, which asks their policies.
  // Every call carries the page's token. What those calls use is captured
  // here, at document start, before the page's own scripts can replace a
  // built-in, so the token never reaches a function of the page's.
  var apply = Reflect.apply;
  var describe = Object.getOwnPropertyDescriptor;
  var defineProperty = Object.defineProperty;
  var XHR = window.XMLHttpRequest;
  var xhrOpen = XHR.prototype.open, xhrSend = XHR.prototype.send, xhrSetHeader = XHR.prototype.setRequestHeader;
  var xhrHeader = XHR.prototype.getResponseHeader;
  var xhrStatus = describe(XHR.prototype, "status").get;
  var xhrText = describe(XHR.prototype, "responseText").get;
  var xhrResponse = describe(XHR.prototype, "response").get;
  var xhrSetType = describe(XHR.prototype, "responseType").set;
  var listen = EventTarget.prototype.addEventListener;
  var encode = encodeURIComponent;
  var NativePromise = Promise, then = Promise.prototype.then;
  var NativeRequest = window.Request, NativeResponse = window.Response, NativeURL = window.URL;
  var NativeWebSocket = window.WebSocket;
  var nativeFetch = window.fetch;
  var parseJSON = JSON.parse;
  var consoleLog = console.log;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var post = handlers && handlers.vellmirSocket;
  var postMessage = post && post.postMessage;
  var SOCKET_PREFIX = "vellmir-socket://";
  // How long the emulator may wait for its socket table: a policy's 3 s,
  // and room for a slow name lookup.
  var PREPARE_WAIT_MS = 5000;

  // A call on the program's scheme: done(status, xhr), at once when `wait`.
  // The token goes in a header: a page can read back the addresses it asked
  // for (its performance entries, a CSP report), never the headers.
  function ask(op, query, wait, binary, done) {
    var xhr = new XHR();
    apply(xhrOpen, xhr, ["GET", net.base + op + "?call=" + op + query, !wait]);
    apply(xhrSetHeader, xhr, ["X-Vellmir-Token", net.token]);
    if (binary) apply(xhrSetType, xhr, ["arraybuffer"]);
    if (!wait) apply(listen, xhr, ["loadend", function () { done(apply(xhrStatus, xhr, []), xhr); }]);
    try { apply(xhrSend, xhr, []); } catch (e) { /* refused: status 0 */ }
    if (wait) done(apply(xhrStatus, xhr, []), xhr);
  }
  // A script message about a connection (its id is all it needs).
  function message(fields) {
    return apply(postMessage, post, [fields]);
  }
  function whenDone(promise, ok, failed) {
    return apply(then, promise, [ok, failed]);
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

  // The movies the page embeds, as the emulator reads them: <embed src>,
  // <object data>, else its <param name="movie">; absolute addresses. (The
  // emulator puts elements of its own in their place, with their
  // attributes.)
  var MOVIE_ELEMENTS = "embed, object, ruffle-embed, ruffle-object";
  function movieAddresses() {
    var found = [], nodes = document.querySelectorAll(MOVIE_ELEMENTS);
    for (var i = 0; i < nodes.length; i++) {
      var node = nodes[i], embed = /embed$/.test(node.localName);
      var src = node.getAttribute(embed ? "src" : "data");
      var params = embed ? [] : node.querySelectorAll("param");
      for (var j = 0; !src && j < params.length; j++)
        if (String(params[j].getAttribute("name")).toLowerCase() === "movie") src = params[j].getAttribute("value");
      try { if (src) found.push(new NativeURL(src, document.baseURI).href); } catch (e) { /* not an address */ }
    }
    return found;
  }
  // Host names the page gives its movies (flashvars, parameters,
  // attributes): a game's servers are often named there.
  var FILE_ENDINGS = /\.(swf|xml|txt|json|png|jpe?g|gif|mp3|wav|html?|php|aspx?|jsp|js|css|zip|bin|dat)$/;
  function namedHosts() {
    var hosts = [], nodes = document.querySelectorAll(MOVIE_ELEMENTS + ", object param, ruffle-object param");
    function take(value) {
      var text = String(value);
      try { text += " " + decodeURIComponent(text.replace(/\+/g, " ")); } catch (e) { /* as it is */ }
      var words = text.split(/[\s&=,;|"'<>()\[\]{}]+/);
      for (var i = 0; i < words.length && hosts.length < 32; i++) {
        var word = words[i], host = "";
        if (/^https?:\/\//i.test(word)) {
          try { host = new NativeURL(word).hostname; } catch (e) { /* not an address */ }
        } else if (/^[a-z0-9-]+(\.[a-z0-9-]+)+(:\d+)?$/i.test(word)) {
          host = word.replace(/:\d+$/, "");
          if (FILE_ENDINGS.test(host.toLowerCase())) host = "";
        }
        host = host.toLowerCase();
        if (host && hosts.indexOf(host) < 0) hosts.push(host);
      }
    }
    for (var i = 0; i < nodes.length; i++) {
      var attributes = nodes[i].attributes;
      for (var j = 0; j < attributes.length; j++) take(attributes[j].value);
    }
    return hosts;
  }
  function isMovie(address) {
    return movieAddresses().indexOf(address) >= 0;
  }

  // The socket table, filled from the program's answer: {host: [[first, last], ...]}.
  function fillTable(table, answer) {
    for (var host in answer) {
      var ranges = answer[host];
      for (var i = 0; i < ranges.length; i++)
        for (var port = ranges[i][0]; port <= ranges[i][1]; port++)
          table[table.length] = {host: host, port: port, proxyUrl: SOCKET_PREFIX + host + ":" + port};
    }
  }

  // A movie's socket, as the emulator sees a WebSocket; `link` is the
  // program's connection behind it: {socket, id, sending}.
  function fire(socket, event) {
    var handler = socket["on" + event.type];
    // A handler that throws is reported, as a WebSocket's would be, and the
    // socket goes on.
    if (typeof handler === "function") {
      try { handler.call(socket, event); } catch (e) { setTimeout(function () { throw e; }, 0); }
    }
    socket.dispatchEvent(event);
  }
  function ended(link) {
    if (link.socket.readyState === 3) return;
    link.socket.readyState = 3;
    whenDone(message({id: link.id, op: "close"}), null, function () { /* gone already */ });
    fire(link.socket, new CloseEvent("close", {code: 1000, wasClean: true}));
  }
  function receive(link) {
    whenDone(message({id: link.id, op: "recv"}), function (base64) {
      var socket = link.socket;
      if (socket.readyState !== 1) return;
      if (base64 === null) return receive(link);
      if (typeof base64 !== "string" || base64 === "") return ended(link);
      var bytes = fromBase64(base64);
      fire(socket, new MessageEvent("message", {data: socket.binaryType === "arraybuffer" ? bytes.buffer : new Blob([bytes])}));
      receive(link);
    }, function () { ended(link); });
  }
  // A copy now of bytes that may change (a view of the emulator's memory,
  // say); a Blob (what the emulator sends) cannot.
  function copyOf(data) {
    if (data instanceof Blob) return null;
    if (data instanceof ArrayBuffer) return new Uint8Array(data.slice(0));
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength).slice();
    return new TextEncoder().encode(String(data));
  }
  function send(link, data) {
    var socket = link.socket;
    if (socket.readyState === 0) throw new DOMException("Not open yet", "InvalidStateError");
    if (socket.readyState !== 1) return;
    var bytes = copyOf(data), size = bytes ? bytes.byteLength : data.size;
    socket.bufferedAmount += size;
    link.sending = whenDone(link.sending, function () {
      return bytes || whenDone(data.arrayBuffer(), function (b) { return new Uint8Array(b); });
    }).then(function (b) {
      return message({id: link.id, op: "send", data: toBase64(b)});
    }).then(function () {
      socket.bufferedAmount -= size;
    }, function () { ended(link); });
  }
  function close(link) {
    var socket = link.socket;
    if (socket.readyState >= 2) return;
    socket.readyState = 2;
    whenDone(link.sending, function () { return message({id: link.id, op: "close"}); })
      .catch(function () {}).then(function () {
        if (socket.readyState === 3) return;  // a failed send ended it first
        socket.readyState = 3;
        fire(socket, new CloseEvent("close", {code: 1000, wasClean: true}));
      });
  }
  function GameSocket(url) {
    var target = url.slice(SOCKET_PREFIX.length).replace(/\/$/, "");
    var colon = target.lastIndexOf(":"), id = null;
    // Answered at once from what the program knows: a socket its policy
    // refuses fails as it is made, so that the movie gets its error event.
    ask("open", "&host=" + encode(target.slice(0, colon)) + "&port=" + encode(target.slice(colon + 1)),
        true, false, function (status, xhr) {
          if (status === 200) id = apply(xhrText, xhr, []);
        });
    if (id === null) throw new DOMException("The socket's policy does not allow it", "SecurityError");
    var socket = new EventTarget(), link = {socket: socket, id: id, sending: NativePromise.resolve()};
    socket.url = url;
    socket.protocol = socket.extensions = "";
    socket.binaryType = "blob";
    socket.bufferedAmount = 0;
    socket.readyState = 0;
    socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
    socket.send = function (data) { send(link, data); };
    socket.close = function () { close(link); };
    // The program connects once the host's policy allows it; the movie
    // counts the socket as connected already, and learns otherwise from its
    // close.
    (function connected() {
      whenDone(message({id: id, op: "connect"}), function (standing) {
        if (socket.readyState !== 0) return;
        if (standing === null) return connected();  // not yet: ask again
        if (!standing) return ended(link);
        socket.readyState = 1;
        fire(socket, new Event("open"));
        receive(link);
      }, function () { ended(link); });
    })();
    return socket;
  }

  // The movie from another host, and a load of the movie's from another
  // origin: fetched by the program, handed on as the emulator's response.
  function fetchThroughProgram(request, address) {
    var movie = isMovie(address), method = request.method;
    var type = request.headers.get("Content-Type") || "";
    var body = method === "GET" || method === "HEAD" ? NativePromise.resolve(null) : request.arrayBuffer();
    return whenDone(body, function (buffer) {
      return new NativePromise(function (resolve, reject) {
        var query = "&url=" + encode(address) + "&method=" + encode(method) + "&movie=" + (movie ? "1" : "0") +
          "&type=" + encode(type) + (buffer ? "&body=" + encode(toBase64(new Uint8Array(buffer))) : "");
        ask("load", query, false, true, function (status, xhr) {
          if (status !== 200) {
            reject(new TypeError("The Flash player's rules refuse " + address));
            return;
          }
          var code = Number(apply(xhrHeader, xhr, ["X-Vellmir-Status"])) || 200;
          var empty = code === 204 || code === 205 || code === 304;
          var response = new NativeResponse(empty ? null : apply(xhrResponse, xhr, []), {
            status: code, headers: {"Content-Type": apply(xhrHeader, xhr, ["Content-Type"]) || "application/octet-stream"}
          });
          // The emulator takes the movie's address from the response.
          defineProperty(response, "url", {value: apply(xhrHeader, xhr, ["X-Vellmir-Url"]) || address});
          resolve(response);
        });
      });
    });
  }

  function installNetwork() {
    var table = config.socketProxy == null ? (config.socketProxy = []) : null;
    // The emulator's word on a socket it had no table entry for.
    if (config.logLevel == null) config.logLevel = "warn";
    var movies = movieAddresses(), hosts = namedHosts();
    var prepared = new NativePromise(function (resolve) {
      // No answer in time: the page's own host, every port, as the program
      // decides each socket anyway.
      var timer = setTimeout(function () {
        if (table && table.length === 0) {
          var all = {};
          all[location.hostname] = [[1, 65535]];
          fillTable(table, all);
        }
        resolve();
      }, PREPARE_WAIT_MS);
      ask("prepare", "&movies=" + encode(movies.join(" ")) + "&hosts=" + encode(hosts.join(",")), false, false,
          function (status, xhr) {
            if (status === 200 && table && table.length === 0) {
              try { fillTable(table, parseJSON(apply(xhrText, xhr, []))); } catch (e) { /* no table */ }
            }
            clearTimeout(timer);
            resolve();
          });
    });

    // The emulator reads its socket table once its WebAssembly module is
    // compiled: the compiled module is handed on once the table is made
    // too, so the two go on at the same time.
    if (typeof WebAssembly === "object") {
      ["instantiate", "instantiateStreaming"].forEach(function (name) {
        var native = WebAssembly[name];
        if (typeof native !== "function") return;
        WebAssembly[name] = function () {
          var compiled = apply(native, this, arguments);
          return whenDone(prepared, function () { return compiled; });
        };
      });
    }

    var WebSocket = function (url, protocols) {
      if (typeof url === "string" && url.indexOf(SOCKET_PREFIX) === 0) return GameSocket(url);
      return protocols === undefined ? new NativeWebSocket(url) : new NativeWebSocket(url, protocols);
    };
    WebSocket.prototype = NativeWebSocket.prototype;
    ["CONNECTING", "OPEN", "CLOSING", "CLOSED"].forEach(function (name, value) { WebSocket[name] = value; });
    window.WebSocket = WebSocket;

    // The emulator calls fetch with one Request for the movie and each of
    // its loads; the page's own fetches stay the browser's.
    window.fetch = function (input) {
      var url = null;
      try {
        if (arguments.length === 1 && (input instanceof NativeRequest || input instanceof NativeURL))
          url = new NativeURL(input instanceof NativeRequest ? input.url : input.href, location.href);
      } catch (e) { /* the browser's to answer */ }
      if (url === null || input instanceof NativeURL) return apply(nativeFetch, this, arguments);
      if ((url.protocol !== "http:" && url.protocol !== "https:") || url.origin === location.origin)
        return apply(nativeFetch, this, arguments);
      return fetchThroughProgram(input, url.href);
    };

    console.log = function () {
      var text = arguments[0];
      var HINT = "Missing WebSocket proxy for host ";
      var at = typeof text === "string" ? text.indexOf(HINT) : -1;
      var named = at >= 0 ? /^([^,\s]+), port (\d+)/.exec(text.slice(at + HINT.length)) : null;
      if (named) ask("learn", "&host=" + encode(named[1]) + "&port=" + encode(named[2]), false, false, function () {});
      return apply(consoleLog, this, arguments);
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
