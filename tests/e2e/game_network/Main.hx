// A movie that runs a list of network steps, one after the other, and tells
// the page every event of each through flashReport({call: "net", step, ev,
// ...}). The steps come as JSON in the flashvar "steps"; with start=ping they
// wait for the page's call of ping(), with start=go until the page's netGo()
// returns true (asked every 250 ms), else they start at once. A step:
//   {k: "socket", host, port, writes: [hex, ...] or gen: bytes, expect: bytes,
//    end: "close" | "wait"}   a flash.net.Socket: each write is one
//        writeBytes + flush on connect (gen: one write of that many generated
//        bytes, see pattern()); once `expect` bytes have come back the movie
//        closes it ("close") or waits for the server to ("wait")
//   {k: "hold", host, port}   a Socket that connects and stays open
//   {k: "xml", host, port, send: text}   an XMLSocket that sends the text
//        on connect and closes after the first data event
//   {k: "url", url}   a URLLoader of text;  {k: "loader", url}  a Loader
// Each report has seq, its place in the order the movie sent them.
// Events: connect, data (n: its size), close, ioError, securityError,
// complete (text, or width and height), thrown (the call itself threw), and
// at the end of each socket step "done" with what came back in all: n,
// adler (Adler-32), hex (when at most 4096 bytes), events (data events).
import flash.display.Loader;
import flash.events.DataEvent;
import flash.events.Event;
import flash.events.IOErrorEvent;
import flash.events.ProgressEvent;
import flash.events.SecurityErrorEvent;
import flash.external.ExternalInterface;
import flash.net.Socket;
import flash.net.URLLoader;
import flash.net.URLRequest;
import flash.net.XMLSocket;
import flash.utils.ByteArray;

class Main {
    static inline var STEP_TIMEOUT = 15000;  // ms
    static inline var PAUSE = 300;  // ms between steps
    static var steps:Array<Dynamic>;
    static var current = -1;
    static var started = false;
    static var seq = 0;
    static var keep:Array<Dynamic> = [];  // what must not be collected

    static function main() {
        var params = flash.Lib.current.loaderInfo.parameters;
        steps = haxe.Json.parse(params.steps);
        ExternalInterface.addCallback("ping", function(_:Dynamic) {
            start();
            return "started";
        });
        report(-1, "ready", {});
        if (params.start == "go")
            waitForGo();
        else if (params.start != "ping")
            start();
    }

    static function waitForGo() {
        if (ExternalInterface.call("netGo") == true)
            start();
        else
            haxe.Timer.delay(waitForGo, 250);
    }

    static function start() {
        if (started)
            return;
        started = true;
        next(current);
    }

    static function report(step:Int, ev:String, fields:Dynamic) {
        fields.call = "net";
        fields.seq = seq++;  // the page's reports may arrive out of order
        fields.step = step;
        fields.ev = ev;
        ExternalInterface.call("flashReport", fields);
    }

    // The next step once step i has ended (only once per step).
    static function next(i:Int) {
        if (i != current)
            return;
        current = i + 1;
        if (current >= steps.length) {
            report(current, "finished", {});
            return;
        }
        var step = current;
        haxe.Timer.delay(function() run(step), PAUSE);
    }

    static function run(i:Int) {
        var s:Dynamic = steps[i];
        haxe.Timer.delay(function() {
            if (current == i) {
                report(i, "timeout", {});
                next(i);
            }
        }, STEP_TIMEOUT);
        try {
            switch (s.k) {
                case "socket", "hold": socket(i, s);
                case "xml": xmlSocket(i, s);
                case "url": urlLoader(i, s);
                case "loader": loader(i, s);
            }
        } catch (e:Dynamic) {
            report(i, "thrown", {text: Std.string(e)});
            next(i);
        }
    }

    // Bytes 0.. of a fixed pattern, in blocks of a prime length.
    static function pattern(n:Int):ByteArray {
        var block = new ByteArray();
        for (j in 0...4093)
            block.writeByte((j * 31 + 7) & 255);
        var out = new ByteArray();
        while (Std.int(out.length) + Std.int(block.length) <= n)
            out.writeBytes(block);
        out.writeBytes(block, 0, n - Std.int(out.length));
        return out;
    }

    static function summary(got:ByteArray, events:Int):Dynamic {
        var bytes = haxe.io.Bytes.ofData(got);
        var fields:Dynamic = {n: got.length, adler: haxe.crypto.Adler32.make(bytes), events: events};
        if (got.length <= 4096)
            fields.hex = bytes.toHex();
        return fields;
    }

    static function socket(i:Int, s:Dynamic) {
        var socket = new Socket();
        keep.push(socket);
        var got = new ByteArray();
        var events = 0;
        var expect:Int = s.expect != null ? s.expect : 0;
        var closing = false;
        socket.addEventListener(Event.CONNECT, function(_) {
            report(i, "connect", {});
            if (s.k == "hold") {
                report(i, "held", {});
                next(i);
                return;
            }
            if (s.gen != null) {
                socket.writeBytes(pattern(s.gen));
                socket.flush();
            } else {
                var writes:Array<String> = s.writes != null ? s.writes : [];
                for (hex in writes) {
                    socket.writeBytes(haxe.io.Bytes.ofHex(hex).getData());
                    socket.flush();
                }
            }
        });
        socket.addEventListener(ProgressEvent.SOCKET_DATA, function(_) {
            var n = socket.bytesAvailable;
            socket.readBytes(got, got.length, n);
            events += 1;
            report(i, "data", {n: n});
            if (!closing && s.end == "close" && Std.int(got.length) >= expect) {
                closing = true;
                socket.close();
                report(i, "closed_by_movie", summary(got, events));
                next(i);
            }
        });
        socket.addEventListener(Event.CLOSE, function(_) {
            report(i, "close", summary(got, events));
            next(i);
        });
        socket.addEventListener(IOErrorEvent.IO_ERROR, function(e:IOErrorEvent) {
            report(i, "ioError", {text: e.text});
            next(i);
        });
        socket.addEventListener(SecurityErrorEvent.SECURITY_ERROR, function(e:SecurityErrorEvent) {
            report(i, "securityError", {text: e.text});
            next(i);
        });
        socket.connect(s.host, s.port);
    }

    static function xmlSocket(i:Int, s:Dynamic) {
        var socket = new XMLSocket();
        keep.push(socket);
        socket.addEventListener(Event.CONNECT, function(_) {
            report(i, "connect", {});
            socket.send(s.send);
        });
        socket.addEventListener(DataEvent.DATA, function(e:DataEvent) {
            report(i, "data", {text: e.data});
            socket.close();
            report(i, "closed_by_movie", {});
            next(i);
        });
        socket.addEventListener(Event.CLOSE, function(_) {
            report(i, "close", {});
            next(i);
        });
        socket.addEventListener(IOErrorEvent.IO_ERROR, function(e:IOErrorEvent) {
            report(i, "ioError", {text: e.text});
            next(i);
        });
        socket.addEventListener(SecurityErrorEvent.SECURITY_ERROR, function(e:SecurityErrorEvent) {
            report(i, "securityError", {text: e.text});
            next(i);
        });
        socket.connect(s.host, s.port);
    }

    static function urlLoader(i:Int, s:Dynamic) {
        var loader = new URLLoader();
        keep.push(loader);
        loader.addEventListener(Event.COMPLETE, function(_) {
            report(i, "complete", {text: Std.string(loader.data)});
            next(i);
        });
        loader.addEventListener(IOErrorEvent.IO_ERROR, function(e:IOErrorEvent) {
            report(i, "ioError", {text: e.text});
            next(i);
        });
        loader.addEventListener(SecurityErrorEvent.SECURITY_ERROR, function(e:SecurityErrorEvent) {
            report(i, "securityError", {text: e.text});
            next(i);
        });
        loader.load(new URLRequest(s.url));
    }

    static function loader(i:Int, s:Dynamic) {
        var loader = new Loader();
        keep.push(loader);
        var info = loader.contentLoaderInfo;
        info.addEventListener(Event.COMPLETE, function(_) {
            report(i, "complete", {width: info.width, height: info.height});
            next(i);
        });
        info.addEventListener(IOErrorEvent.IO_ERROR, function(e:IOErrorEvent) {
            report(i, "ioError", {text: e.text});
            next(i);
        });
        info.addEventListener(SecurityErrorEvent.SECURITY_ERROR, function(e:SecurityErrorEvent) {
            report(i, "securityError", {text: e.text});
            next(i);
        });
        loader.load(new URLRequest(s.url));
    }
}
