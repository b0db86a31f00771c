// Comet Catch: the demo game that stands in for the real one. The stage is
// the arena, 941 x 590, and the page puts it where the window's cut-out is, as
// a game page puts its game: the emulator draws nothing that does not show.
// A comet flies around on its own, two mines drift, and the player's ship
// follows the arrow keys: the score counts up each second the ship stays clear
// of the mines, a caught comet gives five more, a mine ends the run (and the
// ship blinks, safe for two seconds). The best score is saved in a
// SharedObject. Its text is Chinese, in the device font _sans.
//
// Like a page game it talks to servers of its own, and knows no host by
// name: the page that embeds it names the score server in its flashvars,
// scoreHost and scorePort (without them: the host the movie came from, port
// SCORES_PORT). At the start it asks the score server for the best scores (a
// flash.net.Socket: it sends "SCORES\n", the server answers lines
// "name<TAB>score\n" and a line ".\n"; see demo/serve.py) and shows them in
// a panel at the top right, or that the table is unavailable. It loads a
// picture, a planet for the lower right corner, from res.<its site>, its site
// being its own host less the first name (swf.games.example: games.example)
// where that leaves two names or more, else its own host; that host's
// crossdomain.xml must allow the movie's host. The game plays the same
// whether either works or not.
//
// The page talks to the movie through ExternalInterface (the movie allows
// pages of any host to call it: the page's host is not its own): the page
// calls toggleSound() (F1), and the movie calls the page's gameState(event,
// x, y, score, best, soundOn) when it starts, when the ship comes to a stop,
// and when the score, the best score or the sound changes;
// scoresTable(status, count, firstName, firstScore, reason) once, with status
// "ok" or "unavailable" (reason ioError, securityError, closed, timeout,
// badData or noHost); picture(status, width, height, reason) once, with
// status "loaded" or "failed" (reason ioError, securityError or noHost).
import flash.display.Loader;
import flash.display.Shape;
import flash.display.Sprite;
import flash.events.Event;
import flash.events.IOErrorEvent;
import flash.events.KeyboardEvent;
import flash.events.ProgressEvent;
import flash.events.SecurityErrorEvent;
import flash.external.ExternalInterface;
import flash.media.SoundChannel;
import flash.media.SoundTransform;
import flash.net.SharedObject;
import flash.net.Socket;
import flash.net.URLRequest;
import flash.system.LoaderContext;
import flash.system.Security;
import flash.text.TextField;
import flash.text.TextFormat;
import flash.text.TextFormatAlign;
import flash.ui.Keyboard;
import flash.utils.ByteArray;

@:sound("tune.wav") class Tune extends flash.media.Sound {}

class Main extends Sprite {
    // The arena: the whole stage. Its colour, 0x14285A, is the stage's own
    // (the build writes it into the movie's header), which the emulator
    // clears each frame to: the arena needs no fill of its own.
    static inline var WIDTH = 941;
    static inline var HEIGHT = 590;
    static inline var HUD = 44;  // the score line at the arena's top
    static inline var SHIP_COLOUR = 0x3CE6AA;
    static inline var COMET_COLOUR = 0xFFD23C;
    static inline var MINE_COLOUR = 0xF0465A;
    static inline var SHIP_SPEED = 7.0;
    static inline var SHIP_RADIUS = 18;
    static inline var COMET_RADIUS = 14;
    static inline var MINE_SIZE = 36;
    static inline var FPS = 30;
    static inline var SCORES_PORT = 9339;  // without a scorePort of the page's
    static inline var SCORES_TIMEOUT = 10000;  // ms for the whole exchange
    static inline var SCORES_MAX_BYTES = 4096;
    static inline var SCORES_ROWS = 5;
    static inline var PICTURE_PATH = "/img/planet.png";  // on res.<host>
    static inline var PICTURE_SIZE = 72;
    static inline var BOARD_WIDTH = 196;
    static inline var BOARD_ROW = 18;  // px a line of the board's text

    var ship:Shape;
    var comet:Shape;
    var mines:Array<Shape> = [];
    var velocities:Array<Array<Float>> = [];  // comet first, then the mines
    var held:Map<Int, Bool> = new Map();
    var hud:TextField;
    var banner:TextField;
    var save:SharedObject;
    var channel:SoundChannel;
    var soundOn = true;
    var score = 0;
    var best = 0;
    var frames = 0;
    var lastPoint = 0;  // ms
    var wasMoving = false;
    var bannerFrames = 0;
    var shieldFrames = 0;
    var board:Sprite;
    var boardNames:TextField;
    var boardScores:TextField;
    var scoresSocket:Socket;
    var scoresBytes = new ByteArray();
    var scoresDone = false;
    var planet:Sprite;

    static function main() {
        flash.Lib.current.addChild(new Main());
    }

    function new() {
        super();
        var g = graphics;
        g.lineStyle(2, 0x2C4C8C);
        g.moveTo(0, HUD);
        g.lineTo(WIDTH, HUD);
        g.lineStyle();
        g.beginFill(0x5A78B4);  // a few fixed stars, one fill for all
        for (i in 0...60)
            g.drawCircle((i * 379) % WIDTH, HUD + (i * 233) % (HEIGHT - HUD), 1.5);
        g.endFill();

        // Under everything that moves: the score board at the top right,
        // and the picture's place at the lower right.
        board = new Sprite();
        board.x = WIDTH - BOARD_WIDTH - 14;
        board.y = HUD + 14;
        var title = label(17, COMET_COLOUR, TextFormatAlign.CENTER);
        title.width = BOARD_WIDTH;
        title.y = 6;
        title.text = "排行榜";
        board.addChild(title);
        boardNames = label(15, 0xFFFFFF, TextFormatAlign.LEFT);
        boardNames.x = 12;
        boardNames.y = 34;
        boardNames.width = BOARD_WIDTH - 24;
        boardNames.height = SCORES_ROWS * BOARD_ROW + 8;
        board.addChild(boardNames);
        boardScores = label(15, 0xFFFFFF, TextFormatAlign.RIGHT);
        boardScores.x = 12;
        boardScores.y = 34;
        boardScores.width = BOARD_WIDTH - 24;
        boardScores.height = SCORES_ROWS * BOARD_ROW + 8;
        board.addChild(boardScores);
        showBoard("连接中…", "", 1);
        addChild(board);
        planet = new Sprite();
        planet.x = WIDTH - PICTURE_SIZE - 14;
        planet.y = HEIGHT - PICTURE_SIZE - 14;
        addChild(planet);

        comet = new Shape();
        comet.graphics.beginFill(COMET_COLOUR, 0.35);
        comet.graphics.drawCircle(0, 0, COMET_RADIUS + 8);
        comet.graphics.endFill();
        comet.graphics.beginFill(COMET_COLOUR);
        comet.graphics.drawCircle(0, 0, COMET_RADIUS);
        comet.graphics.endFill();
        addChild(comet);
        velocities.push([6.0, 4.0]);
        for (i in 0...2) {
            var mine = new Shape();
            mine.graphics.beginFill(MINE_COLOUR);
            mine.graphics.drawRect(-MINE_SIZE / 2, -MINE_SIZE / 2, MINE_SIZE, MINE_SIZE);
            mine.graphics.endFill();
            addChild(mine);
            mines.push(mine);
            velocities.push(i == 0 ? [2.5, -1.5] : [-2.0, 2.0]);
        }
        ship = new Shape();
        ship.graphics.beginFill(SHIP_COLOUR);
        ship.graphics.moveTo(0, -SHIP_RADIUS - 6);
        ship.graphics.lineTo(SHIP_RADIUS, SHIP_RADIUS);
        ship.graphics.lineTo(0, SHIP_RADIUS / 2);
        ship.graphics.lineTo(-SHIP_RADIUS, SHIP_RADIUS);
        ship.graphics.endFill();
        addChild(ship);
        placeStart();

        hud = text(22, 0xFFFFFF);
        hud.x = 16;
        hud.y = 8;
        hud.width = WIDTH - 32;
        addChild(hud);
        banner = text(40, 0xFFFFFF);
        banner.width = WIDTH;
        banner.y = HEIGHT / 2 - 120;
        addChild(banner);
        showBanner("彗星捕手\n方向键驾驶 · 接住彗星 · 躲开水雷");

        save = SharedObject.getLocal("comet-catch");
        if (save.data.best != null)
            best = save.data.best;

        channel = new Tune().play(0, 1000000);
        if (ExternalInterface.available) {
            Security.allowDomain("*");
            ExternalInterface.addCallback("toggleSound", toggleSound);
        }
        drawHud();
        report("ready");
        var host = movieHost();
        var scoreHost = parameter("scoreHost");
        fetchScores(scoreHost != null ? scoreHost.toLowerCase() : host,
                    scoresPort(parameter("scorePort")));
        loadPicture(host);

        addEventListener(Event.ENTER_FRAME, tick);
        addEventListener(Event.ADDED_TO_STAGE, function(_) {
            stage.addEventListener(KeyboardEvent.KEY_DOWN, keyDown);
            stage.addEventListener(KeyboardEvent.KEY_UP, keyUp);
            stage.focus = stage;
        });
    }

    static function text(size:Int, colour:Int):TextField {
        return label(size, colour, TextFormatAlign.CENTER);
    }

    static function label(size:Int, colour:Int, align:TextFormatAlign):TextField {
        var field = new TextField();
        field.defaultTextFormat = new TextFormat("_sans", size, colour, true, null, null, null,
                                                 null, align);
        field.selectable = false;
        field.mouseEnabled = false;
        field.multiline = true;
        field.wordWrap = true;
        field.height = size * 3;
        return field;
    }

    // The host the movie came from, or null (a movie from a file).
    static function movieHost():String {
        var url = flash.Lib.current.loaderInfo.url;
        var host = ~/^https?:\/\/([^\/:?#]+)/i;
        return url != null && host.match(url) ? host.matched(1).toLowerCase() : null;
    }

    // One of the page's flashvars, or null where it gives none (or an
    // empty one).
    static function parameter(name:String):String {
        var value:Dynamic = Reflect.field(flash.Lib.current.loaderInfo.parameters, name);
        return value == null || Std.string(value) == "" ? null : Std.string(value);
    }

    // The score server's port the page names, or SCORES_PORT where it names
    // none: digits only, 1 to 65535.
    static function scoresPort(text:String):Int {
        var port = text != null && ~/^[0-9]{1,5}$/.match(text) ? Std.parseInt(text) : 0;
        return port > 0 && port < 65536 ? port : SCORES_PORT;
    }

    // The board: a socket to the score server.
    function fetchScores(host:String, port:Int) {
        if (host == null) {
            scoresUnavailable("noHost");
            return;
        }
        var socket = new Socket();
        scoresSocket = socket;
        socket.timeout = SCORES_TIMEOUT;
        socket.addEventListener(Event.CONNECT, function(_) {
            socket.writeUTFBytes("SCORES\n");
            socket.flush();
        });
        socket.addEventListener(ProgressEvent.SOCKET_DATA, function(_) {
            socket.readBytes(scoresBytes, scoresBytes.length);
            scoresRead();
        });
        socket.addEventListener(Event.CLOSE, function(_) scoresUnavailable("closed"));
        socket.addEventListener(IOErrorEvent.IO_ERROR, function(_) scoresUnavailable("ioError"));
        socket.addEventListener(SecurityErrorEvent.SECURITY_ERROR,
                                function(_) scoresUnavailable("securityError"));
        haxe.Timer.delay(function() scoresUnavailable("timeout"), SCORES_TIMEOUT);
        try {
            socket.connect(host, port);
        } catch (e:Dynamic) {
            scoresUnavailable("securityError");
        }
    }

    // The table once its last line, ".", has come.
    function scoresRead() {
        if (scoresDone)
            return;
        if (scoresBytes.length > SCORES_MAX_BYTES) {
            scoresUnavailable("badData");
            return;
        }
        scoresBytes.position = 0;
        var text = "\n" + scoresBytes.readUTFBytes(scoresBytes.length);
        var end = text.indexOf("\n.\n");
        if (end < 0)
            return;
        var names = [], scores = [];
        for (line in text.substring(1, end + 1).split("\n")) {
            if (line == "")
                continue;
            var fields = line.split("\t");
            var score = fields.length == 2 ? Std.parseInt(fields[1]) : null;
            if (fields[0] == "" || score == null) {
                scoresUnavailable("badData");
                return;
            }
            names.push(fields[0]);
            scores.push(score);
        }
        scoresDone = true;
        closeScores();
        var shown = names.length < SCORES_ROWS ? names.length : SCORES_ROWS;
        if (shown == 0)
            showBoard("暂无记录", "", 1);
        else
            showBoard([for (i in 0...shown) (i + 1) + "  " + names[i]].join("\n"),
                      [for (i in 0...shown) Std.string(scores[i])].join("\n"), shown);
        if (ExternalInterface.available)
            ExternalInterface.call("scoresTable", "ok", names.length,
                                   names.length > 0 ? names[0] : "",
                                   names.length > 0 ? scores[0] : 0, "");
    }

    function scoresUnavailable(reason:String) {
        if (scoresDone)
            return;
        scoresDone = true;
        closeScores();
        showBoard("排行榜暂不可用", "", 1);
        if (ExternalInterface.available)
            ExternalInterface.call("scoresTable", "unavailable", 0, "", 0, reason);
    }

    // The board's text, its panel as high as its rows.
    function showBoard(names:String, scores:String, rows:Int) {
        boardNames.text = names;
        boardScores.text = scores;
        var g = board.graphics;
        g.clear();
        g.lineStyle(1, 0x2C4C8C);
        g.beginFill(0x0C1C44, 0.85);
        g.drawRoundRect(0, 0, BOARD_WIDTH, 34 + rows * BOARD_ROW + 10, 12, 12);
        g.endFill();
    }

    function closeScores() {
        try {
            if (scoresSocket != null && scoresSocket.connected)
                scoresSocket.close();
        } catch (e:Dynamic) {}
    }

    // The planet, from res.<the movie's site> (checkPolicyFile: its
    // crossdomain.xml must allow this movie's host).
    function loadPicture(host:String) {
        if (host == null) {
            pictureDone("failed", 0, 0, "noHost");
            return;
        }
        var loader = new Loader();
        var info = loader.contentLoaderInfo;
        info.addEventListener(Event.COMPLETE,
                              function(_) pictureDone("loaded", info.width, info.height, ""));
        info.addEventListener(IOErrorEvent.IO_ERROR,
                              function(_) pictureDone("failed", 0, 0, "ioError"));
        info.addEventListener(SecurityErrorEvent.SECURITY_ERROR,
                              function(_) pictureDone("failed", 0, 0, "securityError"));
        try {
            loader.load(new URLRequest("http://res." + site(host) + PICTURE_PATH),
                        new LoaderContext(true));
            planet.addChild(loader);
        } catch (e:Dynamic) {
            pictureDone("failed", 0, 0, "securityError");
        }
    }

    // The movie's site: its host less the first name, where two or more
    // are left.
    static function site(host:String):String {
        var names = host.split(".");
        return names.length > 2 ? names.slice(1).join(".") : host;
    }

    function pictureDone(status:String, width:Int, height:Int, reason:String) {
        if (ExternalInterface.available)
            ExternalInterface.call("picture", status, width, height, reason);
    }

    // The ship in the lower middle, the comet and the mines away from it.
    function placeStart() {
        ship.x = WIDTH / 2;
        ship.y = (HUD + HEIGHT) / 2 + 120;
        comet.x = 120;
        comet.y = HUD + 100;
        mines[0].x = 200;
        mines[0].y = HEIGHT - 80;
        mines[1].x = WIDTH - 150;
        mines[1].y = HUD + 80;
    }

    function toggleSound():Bool {
        soundOn = !soundOn;
        channel.soundTransform = new SoundTransform(soundOn ? 1 : 0);
        drawHud();
        report("sound");
        return soundOn;
    }

    function keyDown(e:KeyboardEvent) {
        held.set(e.keyCode, true);
    }

    function keyUp(e:KeyboardEvent) {
        held.remove(e.keyCode);
    }

    function tick(_) {
        frames++;
        var dx = (held.exists(Keyboard.RIGHT) ? 1 : 0) - (held.exists(Keyboard.LEFT) ? 1 : 0);
        var dy = (held.exists(Keyboard.DOWN) ? 1 : 0) - (held.exists(Keyboard.UP) ? 1 : 0);
        ship.x = clamp(ship.x + dx * SHIP_SPEED, SHIP_RADIUS, WIDTH - SHIP_RADIUS);
        ship.y = clamp(ship.y + dy * SHIP_SPEED, HUD + SHIP_RADIUS + 6, HEIGHT - SHIP_RADIUS);
        ship.rotation = dx * 20;
        var moving = dx != 0 || dy != 0;
        if (wasMoving && !moving)
            report("moved");
        wasMoving = moving;

        var things:Array<Shape> = [comet].concat(mines);
        for (i in 0...things.length)
            bounce(things[i], velocities[i], i == 0 ? COMET_RADIUS : MINE_SIZE / 2);
        comet.rotation += 9;

        if (near(comet, COMET_RADIUS + SHIP_RADIUS)) {
            addScore(5);
            comet.x = 60 + (frames * 397) % (WIDTH - 120);
            comet.y = HUD + 60 + (frames * 211) % (HEIGHT - HUD - 120);
            velocities[0][0] *= 1.05;
            velocities[0][1] *= 1.05;
        }
        if (shieldFrames > 0) {
            shieldFrames--;
            ship.alpha = shieldFrames % 6 < 3 ? 0.3 : 1.0;
        } else {
            for (mine in mines)
                if (near(mine, MINE_SIZE / 2 + SHIP_RADIUS - 4)) {
                    // The run ends; the ship blinks, safe from the mines for a while.
                    showBanner("砰！本局 " + score + " 分");
                    score = 0;
                    shieldFrames = 2 * FPS;
                    drawHud();
                    report("score");
                    break;
                }
        }
        var now = flash.Lib.getTimer();
        if (now - lastPoint >= 1000) {
            lastPoint = now;
            addScore(1);
        }
        if (bannerFrames > 0 && --bannerFrames == 0)
            banner.text = "";
    }

    function bounce(thing:Shape, v:Array<Float>, radius:Float) {
        thing.x += v[0];
        thing.y += v[1];
        if (thing.x < radius || thing.x > WIDTH - radius) {
            v[0] = -v[0];
            thing.x = clamp(thing.x, radius, WIDTH - radius);
        }
        if (thing.y < HUD + radius || thing.y > HEIGHT - radius) {
            v[1] = -v[1];
            thing.y = clamp(thing.y, HUD + radius, HEIGHT - radius);
        }
    }

    function near(thing:Shape, distance:Float):Bool {
        var dx = thing.x - ship.x, dy = thing.y - ship.y;
        return dx * dx + dy * dy < distance * distance;
    }

    function addScore(points:Int) {
        score += points;
        if (score > best) {
            best = score;
            save.data.best = best;
            save.flush();
        }
        drawHud();
        report("score");
    }

    function drawHud() {
        hud.text = "得分 " + score + "        最高分 " + best + "        声音 "
                   + (soundOn ? "开" : "关") + " (F1)";
    }

    function showBanner(message:String) {
        banner.text = message;
        bannerFrames = 3 * FPS;
    }

    function report(event:String) {
        if (ExternalInterface.available)
            ExternalInterface.call("gameState", event, Math.round(ship.x), Math.round(ship.y), score,
                                   best, soundOn);
    }

    static function clamp(value:Float, low:Float, high:Float):Float {
        return value < low ? low : (value > high ? high : value);
    }
}
