"""The stand-ins for game servers (demo/stand_ins.py) and the proxy's
CONNECT tunnels and other hosts, and the demo's game hosts built on them
(demo/serve.py), driven with plain sockets: no program, no display."""

import html.parser
import http.client
import socket
import time
import unittest
import urllib.parse

import harness
import serve  # demo/serve.py, on the module path as stand_ins is
import stand_ins  # demo/stand_ins.py: the harness puts demo/ on the module path
from program_facts import CUTOUT, GAME_PATH
from stand_ins import POLICY_REQUEST

HOST = "games.example"
POLICY = b'<cross-domain-policy><allow-access-from domain="games.example" to-ports="9339"/>' \
         b'</cross-domain-policy>'
TIMEOUT = 10.0


def connect(proxy, host, port, first=b""):
    """A CONNECT through the proxy, `first` sent in the same write as the
    request: (status code, socket)."""
    sock = socket.create_connection(("127.0.0.1", proxy.port), timeout=TIMEOUT)
    sock.sendall(b"CONNECT %s:%d HTTP/1.1\r\nHost: %s:%d\r\n\r\n"
                 % (host.encode(), port, host.encode(), port) + first)
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        byte = sock.recv(1)
        if not byte:
            break
        head += byte
    status = int(head.split(b" ", 2)[1]) if head else None
    return status, sock


def get(proxy, url):
    """A GET of url through the proxy: (the response, its body)."""
    conn = http.client.HTTPConnection("127.0.0.1", proxy.port, timeout=TIMEOUT)
    conn.request("GET", url)
    answer = conn.getresponse()
    data = answer.read()
    conn.close()
    return answer, data


def read_all(sock):
    """Everything until the peer ends its side."""
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk


class TunnelTest(unittest.TestCase):

    def setUp(self):
        self.world = harness.World(self)

    def test_echo_through_a_tunnel_with_half_close_both_ways(self):
        echo = stand_ins.EchoServer(self.world)
        proxy = self.world.proxy(HOST, tunnels={(HOST, 9339): echo.address})
        # The first bytes come in the same write as the CONNECT: the proxy may
        # have read them already with the request.
        status, sock = connect(proxy, HOST, 9339, first=b"SCORES\n")
        self.assertEqual(status, 200)
        sock.sendall("玩家一\t980\n".encode())
        expected = "SCORES\n玩家一\t980\n".encode()
        got = b""
        while len(got) < len(expected):
            got += sock.recv(65536)
        self.assertEqual(got, expected)
        # Our end passes through as a half-close; the server's end comes back.
        sock.shutdown(socket.SHUT_WR)
        self.assertEqual(read_all(sock), b"")
        sock.close()
        connection = echo.wait_for_connections(1)[0]
        self.assertTrue(connection.peer_closed.wait(TIMEOUT))
        self.assertEqual(echo.received(), expected)
        self.assertEqual([(r.host, r.port) for r in proxy.connects()], [(HOST, 9339)])
        self.assertEqual(proxy.page_requests(), [])

    def test_a_server_that_hangs_up_ends_the_tunnel(self):
        for how in ("told to", "after 4 bytes"):
            with self.subTest(how):
                echo = stand_ins.EchoServer(
                    self.world, hang_up_after=4 if how == "after 4 bytes" else None)
                proxy = self.world.proxy(HOST, tunnels={(HOST, 9339): echo.address})
                status, sock = connect(proxy, HOST, 9339)
                sock.sendall(b"ping")
                self.assertEqual(sock.recv(4), b"ping")
                if how == "told to":
                    echo.close_connections()
                self.assertEqual(read_all(sock), b"")
                sock.close()
                connection = echo.wait_for_connections(1)[0]
                self.assertTrue(connection.closed_here)
                self.assertFalse(connection.peer_closed.is_set())

    def test_policy_requests_are_answered_on_843_and_on_the_game_port(self):
        policy = stand_ins.PolicyServer(self.world, POLICY)
        echo = stand_ins.EchoServer(self.world, policy=POLICY)
        proxy = self.world.proxy(HOST, tunnels={(HOST, 843): policy.address,
                                                (HOST, 9339): echo.address})
        for port, server in [(843, policy), (9339, echo)]:
            with self.subTest(port=port):
                status, sock = connect(proxy, HOST, port)
                self.assertEqual(status, 200)
                # The request in two writes, as a client may send it.
                sock.sendall(POLICY_REQUEST[:10])
                time.sleep(0.1)
                sock.sendall(POLICY_REQUEST[10:])
                self.assertEqual(read_all(sock), POLICY + b"\0")
                sock.close()
        self.assertEqual(policy.requests, 1)
        self.assertEqual(echo.policy_requests, 1)
        self.assertEqual(echo.game_connections(), [])
        # The game port still echoes what is not a policy request.
        status, sock = connect(proxy, HOST, 9339, first=b"<policy-file-request/>x")
        sock.shutdown(socket.SHUT_WR)
        self.assertEqual(read_all(sock), b"<policy-file-request/>x")
        sock.close()

    def test_the_policy_server_closes_on_anything_else(self):
        policy = stand_ins.PolicyServer(self.world, POLICY)
        proxy = self.world.proxy(HOST, tunnels={(HOST, 843): policy.address})
        status, sock = connect(proxy, HOST, 843, first=b"GET / HTTP/1.0\r\n\r\n")
        self.assertEqual(status, 200)
        self.assertEqual(read_all(sock), b"")
        sock.close()
        self.assertEqual(policy.requests, 0)

    def test_connects_without_a_tunnel_get_502_and_are_recorded(self):
        echo = stand_ins.EchoServer(self.world)
        closed = harness.ClosedPort()
        self.addCleanup(closed.release)
        proxy = self.world.proxy(HOST, tunnels={(HOST, 9339): echo.address,
                                                (HOST, 843): ("127.0.0.1", closed.port)})
        cases = [(HOST, 9340), ("other.example", 9339), ("127.0.0.1", 9339), (HOST, 843)]
        for host, port in cases:
            with self.subTest(host=host, port=port):
                status, sock = connect(proxy, host, port)
                sock.close()
                self.assertEqual(status, 502)
        self.assertEqual([(r.host, r.port) for r in proxy.connects()], cases)
        self.assertEqual(echo.connections, [])
        # A tunnel added later, and taken away again.
        proxy.tunnel(HOST, 9340, echo.address)
        status, sock = connect(proxy, HOST, 9340)
        sock.close()
        self.assertEqual(status, 200)
        proxy.tunnel(HOST, 9340, None)
        status, sock = connect(proxy, HOST, 9340)
        sock.close()
        self.assertEqual(status, 502)

    def test_stopping_ends_open_tunnels_and_servers(self):
        silent = stand_ins.SilentServer(self.world)
        proxy = harness.GameProxy(HOST, tunnels={(HOST, 843): silent.address})
        status, sock = connect(proxy, HOST, 843, first=POLICY_REQUEST)
        self.assertEqual(status, 200)
        connection = silent.wait_for_connections(1)[0]
        harness.wait_until(lambda: connection.received == POLICY_REQUEST, TIMEOUT,
                           what="the request at the silent server")
        sock.settimeout(0.5)
        self.assertRaises(socket.timeout, sock.recv, 1)
        started = time.monotonic()
        proxy.stop()
        sock.settimeout(TIMEOUT)
        self.assertEqual(read_all(sock), b"")
        sock.close()
        silent.stop()
        self.assertTrue(connection.ended.wait(TIMEOUT))
        self.assertLess(time.monotonic() - started, TIMEOUT)


class OtherHostsTest(unittest.TestCase):

    def test_other_hosts_answer_their_own_paths_only(self):
        world = harness.World(self)
        crossdomain = b'<cross-domain-policy><allow-access-from domain="games.example"/>' \
                      b'</cross-domain-policy>'
        proxy = world.proxy(HOST, hosts={"res.example.test": {
            "/crossdomain.xml": ("text/xml", crossdomain),
            "/pic.png": ("image/png", b"\x89PNG", ["Cache-Control: max-age=60"])}})
        # (host, path, status, body or None, a header expected)
        cases = [("res.example.test", "/crossdomain.xml", 200, crossdomain, ("Content-Type", "text/xml")),
                 ("res.example.test", "/pic.png", 200, b"\x89PNG", ("Cache-Control", "max-age=60")),
                 ("RES.example.test", "/other.png", 404, None, None),
                 ("unknown.example", "/crossdomain.xml", 502, None, None),
                 (HOST, harness.ASSET_PATH + "game.css", 200, None, None)]
        for host, path, status, body, header in cases:
            with self.subTest(host=host, path=path):
                answer, data = get(proxy, "http://%s%s" % (host, path))
                self.assertEqual(answer.status, status)
                if body is not None:
                    self.assertEqual(data, body)
                if header:
                    self.assertEqual(answer.getheader(header[0]), header[1])
        self.assertEqual([r.path for r in proxy.requests_for(host="res.example.test")],
                         ["/crossdomain.xml", "/pic.png", "/other.png"])
        self.assertEqual(len(proxy.requests_for("/crossdomain.xml", host="unknown.example")), 1)
        self.assertEqual(len(proxy.requests_for()), 1)


class EmbedReader(html.parser.HTMLParser):
    """The attributes of a page's <embed> elements, in order."""

    def __init__(self):
        super().__init__()
        self.embeds = []

    def handle_starttag(self, tag, attrs):
        if tag == "embed":
            self.embeds.append(dict(attrs))


class DemoHostTest(unittest.TestCase):
    """What `make run` serves for the game host (serve.DemoServer): the page
    on the game host, the movie on swf.<host>, the score server and its
    socket policy on s1.<host>, the picture on res.<host>; the policies
    allow the movie's domain, *.<host>."""

    def setUp(self):
        self.movie = b"FWS\x0a movie"
        self.server = serve.DemoServer(HOST, self.movie)
        self.addCleanup(self.server.stop)

    def test_page_movie_and_picture_each_from_their_own_host(self):
        page = serve.page(HOST).encode("utf-8")
        crossdomain = serve.crossdomain("*.games.example")
        # (url, status, body or None)
        cases = [("http://games.example%s" % GAME_PATH, 200, page),
                 # Not the movie: every path of the page's host is the page.
                 ("http://games.example/flash/demo.swf", 200, page),
                 ("http://swf.games.example/flash/demo.swf", 200, self.movie),
                 # A page may embed a movie from any host: no policy there.
                 ("http://swf.games.example/crossdomain.xml", 404, None),
                 ("http://swf.games.example%s" % GAME_PATH, 404, None),
                 ("http://res.games.example/crossdomain.xml", 200, crossdomain),
                 ("http://res.games.example/img/planet.png", 200, None),
                 ("http://res.games.example/flash/demo.swf", 404, None),
                 ("http://res.games.example/other.png", 404, None),
                 # The score host has sockets only.
                 ("http://s1.games.example/crossdomain.xml", 502, None),
                 ("http://elsewhere.example/", 502, None)]
        for url, status, body in cases:
            with self.subTest(url):
                answer, data = get(self.server, url)
                self.assertEqual(answer.status, status)
                if body is not None:
                    self.assertEqual(data, body)
                if status == 200:
                    self.assertEqual(answer.getheader("Cache-Control"), "no-cache")
                    if url.endswith(".png"):
                        self.assertTrue(data.startswith(b"\x89PNG\r\n\x1a\n"))
        self.assertIn(b'<allow-access-from domain="*.games.example"/>', crossdomain)

    def test_the_page_embeds_the_movie_by_its_address_and_names_the_score_server(self):
        reader = EmbedReader()
        reader.feed(serve.page(HOST))
        self.assertEqual(len(reader.embeds), 1, reader.embeds)
        embed = reader.embeds[0]
        # (attribute, value): the stage fills the cut-out; the page finds the
        # movie's callbacks by id, the name is its ExternalInterface.objectID;
        # a movie from another host may call the page's functions.
        cases = [("src", "http://swf.games.example/flash/demo.swf"),
                 ("width", str(CUTOUT[2])), ("height", str(CUTOUT[3])),
                 ("id", "game"), ("name", "game"), ("allowscriptaccess", "always"),
                 ("type", "application/x-shockwave-flash")]
        for name, value in cases:
            with self.subTest(name):
                self.assertEqual(embed.get(name), value)
        flashvars = urllib.parse.parse_qs(embed["flashvars"], strict_parsing=True)
        self.assertEqual(flashvars, {"scoreHost": ["s1.games.example"], "scorePort": ["9339"]})
        # What the page names is where the movie and the score server are.
        answer, data = get(self.server, embed["src"])
        self.assertEqual((answer.status, data), (200, self.movie))
        status, sock = connect(self.server, flashvars["scoreHost"][0],
                               int(flashvars["scorePort"][0]), first=b"SCORES\n")
        self.assertEqual(status, 200)
        self.assertEqual(read_all(sock), serve.scores_answer())
        sock.close()

    def test_policy_and_score_servers_through_tunnels_on_the_score_host(self):
        policy = serve.socket_policy("*.games.example", 9339) + b"\0"
        self.assertIn(b'<allow-access-from domain="*.games.example" to-ports="9339"/>', policy)
        table = serve.scores_answer()
        # (what, host, port, the client's writes, what comes back before the
        # close; None: no tunnel, 502)
        cases = [("policy on 843", "s1.games.example", 843, [POLICY_REQUEST], policy),
                 ("anything else on 843", "s1.games.example", 843, [b"SCORES\n"], b""),
                 ("scores", "s1.games.example", 9339, [b"SCORES\n"], table),
                 ("scores, CRLF, in two writes", "s1.games.example", 9339, [b"SCO", b"RES\r\n"],
                  table),
                 ("another line", "s1.games.example", 9339, [b"HELLO\n"], b"ERR unknown command\n"),
                 ("policy on the score port", "s1.games.example", 9339, [POLICY_REQUEST], policy),
                 ("no server there", "s1.games.example", 9340, [], None),
                 ("the page's host has no policy", HOST, 843, [], None),
                 ("nor a score server", HOST, 9339, [], None),
                 ("the movie's host has no policy", "swf.games.example", 843, [], None),
                 ("nor the picture's", "res.games.example", 843, [], None),
                 ("another host", "s2.games.example", 9339, [], None)]
        for what, host, port, writes, expected in cases:
            with self.subTest(what):
                status, sock = connect(self.server, host, port)
                if expected is None:
                    self.assertEqual(status, 502)
                    sock.close()
                    continue
                self.assertEqual(status, 200)
                for data in writes:
                    # Nothing comes before the client's line is whole.
                    sock.settimeout(0.2)
                    self.assertRaises(socket.timeout, sock.recv, 1)
                    sock.settimeout(TIMEOUT)
                    sock.sendall(data)
                self.assertEqual(read_all(sock), expected)
                sock.close()


if __name__ == "__main__":
    unittest.main()
