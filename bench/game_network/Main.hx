// The game network benchmark's movie: through a Socket to the echo server
// named in its flashvars, `trips` round trips of a 32-byte message one after
// the other, then `megabytes` MiB sent in 1 MiB writes and read back; it
// reports each trip's time and the whole stream's to the page.
import flash.events.Event;
import flash.events.IOErrorEvent;
import flash.events.ProgressEvent;
import flash.events.SecurityErrorEvent;
import flash.external.ExternalInterface;
import flash.net.Socket;
import flash.utils.ByteArray;

class Main {
    static var socket:Socket;
    static var trips:Int;
    static var megabytes:Int;
    static var times:Array<Float> = [];
    static var started:Float;
    static var expected:Int;
    static var received:Int = 0;
    static var streaming = false;

    static function now():Float {
        return ExternalInterface.call("performance.now");
    }

    static function report(fields:Dynamic) {
        ExternalInterface.call("flashReport", fields);
    }

    static function trip() {
        var message = new ByteArray();
        for (i in 0...32)
            message.writeByte(i);
        started = now();
        expected = 32;
        received = 0;
        socket.writeBytes(message);
        socket.flush();
    }

    static function stream() {
        streaming = true;
        var chunk = new ByteArray();
        for (i in 0...(1 << 20))
            chunk.writeByte(i & 255);
        expected = megabytes << 20;
        received = 0;
        started = now();
        for (i in 0...megabytes) {
            socket.writeBytes(chunk);
            socket.flush();
        }
    }

    static function main() {
        var params = flash.Lib.current.loaderInfo.parameters;
        trips = Std.parseInt(params.trips);
        megabytes = Std.parseInt(params.megabytes);
        socket = new Socket();
        socket.addEventListener(Event.CONNECT, function(_) trip());
        socket.addEventListener(ProgressEvent.SOCKET_DATA, function(_) {
            var bytes = new ByteArray();
            socket.readBytes(bytes);
            received += Std.int(bytes.length);
            if (received < expected)
                return;
            var took = now() - started;
            if (!streaming) {
                times.push(took);
                if (times.length < trips)
                    trip();
                else {
                    report({call: "trips", ms: times.join(",")});
                    stream();
                }
            } else {
                report({call: "stream", ms: took, bytes: received});
                socket.close();
            }
        });
        socket.addEventListener(IOErrorEvent.IO_ERROR, function(_) report({call: "failed", why: "ioError"}));
        socket.addEventListener(SecurityErrorEvent.SECURITY_ERROR, function(_) report({call: "failed", why: "securityError"}));
        socket.connect(params.host, Std.parseInt(params.port));
    }
}
