"""The stand-ins for game servers (demo/stand_ins.py) and the proxy's
CONNECT tunnels and other hosts, and the demo's game host built on them
(demo/serve.py), driven with plain sockets: no program, no display."""

import http.client
import socket
import time
import unittest

import harness
import serve  # demo/serve.py, on the module path as stand_ins is
import stand_ins  # demo/stand_ins.py: the harness puts demo/ on the module path
from program_facts import GAME_PATH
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


class DemoHostTest(unittest.TestCase):
    """What `make run` serves for the game host (serve.DemoServer)."""

    def setUp(self):
        self.movie = b"FWS\x0a movie"
        self.server = serve.DemoServer(HOST, self.movie)
        self.addCleanup(self.server.stop)

    def test_pages_movie_and_the_second_host(self):
        resources = serve.resource_host(HOST)
        page = serve.page().encode("utf-8")
        # (url, status, body or None)
        cases = [("http://%s%s" % (HOST, GAME_PATH), 200, page),
                 ("http://%s%s" % (HOST, serve.MOVIE_PATH), 200, self.movie),
                 ("http://%s%s" % (resources, serve.CROSSDOMAIN_PATH), 200, serve.crossdomain(HOST)),
                 ("http://%s%s" % (resources, serve.PICTURE_PATH), 200, None),
                 ("http://%s/other.png" % resources, 404, None),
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

    def test_policy_and_score_servers_through_tunnels(self):
        policy = serve.socket_policy(HOST) + b"\0"
        table = serve.scores_answer()
        # (what, port, the client's writes, what comes back before the close;
        # status None: no tunnel, 502)
        cases = [("policy on 843", serve.POLICY_PORT, [POLICY_REQUEST], policy),
                 ("anything else on 843", serve.POLICY_PORT, [b"SCORES\n"], b""),
                 ("scores", serve.SCORES_PORT, [b"SCORES\n"], table),
                 ("scores, CRLF, in two writes", serve.SCORES_PORT, [b"SCO", b"RES\r\n"], table),
                 ("another line", serve.SCORES_PORT, [b"HELLO\n"], b"ERR unknown command\n"),
                 ("policy on the score port", serve.SCORES_PORT, [POLICY_REQUEST], policy),
                 ("no server there", 9340, [], None)]
        for what, port, writes, expected in cases:
            with self.subTest(what):
                status, sock = connect(self.server, HOST, port)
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
