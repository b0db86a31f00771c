"""Stand-ins for a Flash game's servers, each on 127.0.0.1 with an
ephemeral port, serving in threads of its own. The demo (serve.py) runs its
game host on them, the end-to-end tests (tests/e2e) and the benchmarks
(bench) theirs:

    policy = stand_ins.PolicyServer(world, POLICY)      # as on port 843
    game = stand_ins.EchoServer(world)                  # the game's port
    proxy = world.proxy(HOST, tunnels={(HOST, 843): policy.address,
                                       (HOST, 9339): game.address})

(world.proxy: the tests' proxy, a Proxy.)

- PolicyServer: a socket policy server; SilentServer: one that hangs.
- EchoServer: a game server that echoes, optionally answering the policy on
  its own port, hanging up, or answering late.
- SocketServer: what they share, for a game server of one's own (serve.py's
  score server).
- Proxy: an HTTP proxy that answers for a game host (answer(), of a
  subclass), serves other hosts' files, and relays CONNECT tunnels to such
  servers (relay()); every other host and tunnel gets 502, so nothing leaves
  the machine.

`world`, where a server takes one, is anything with add_cleanup(fn) (the
tests' harness.World): its cleanups stop the server. stop() does too: the
sockets closed, the threads ended. A connection that stays quiet longer than
the server's `timeout` is closed. Python 3 standard library only.
"""

import http.server
import socket
import socketserver
import threading
import time
import urllib.parse

POLICY_REQUEST = b"<policy-file-request/>\0"
TIMEOUT = 30.0  # seconds a connection may stay quiet; also what a wait waits
READ_LIMIT = 32 << 20  # bytes a connection keeps; more ends it
CONNECT_TIMEOUT = 10.0  # seconds a tunnel's connection to its server may take
NO_CACHE = ["Cache-Control: no-cache"]


class Connection:
    """One accepted connection: .received (bytes so far), .peer_closed (an
    Event set once the peer has ended its side), .closed_here (True once we
    closed it), .policy_request (True when it asked for the policy)."""

    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()
        self._received = bytearray()
        self.peer_closed = threading.Event()
        self.ended = threading.Event()  # our handler is done with it
        self.closed_here = False
        self.policy_request = False

    @property
    def received(self):
        with self.lock:
            return bytes(self._received)

    def _add(self, data):
        with self.lock:
            self._received += data
            return len(self._received)

    def send(self, data):
        """Sends bytes of our own to the peer."""
        self.sock.sendall(data)

    def close(self):
        """Closes the connection from the server's side, as a server that
        hangs up."""
        self.closed_here = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class SocketServer:
    """Listens on 127.0.0.1 (an ephemeral port) and runs handle(connection)
    for each connection in a thread of its own, the connection closed when
    it returns. .address is where a tunnel leads; .connections lists every
    connection taken."""

    def __init__(self, world=None, timeout=TIMEOUT):
        self.timeout = timeout
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.address = ("127.0.0.1", self.port)
        self.lock = threading.Lock()
        self.arrived = threading.Condition(self.lock)
        self.connections = []
        self.threads = []
        self.stopping = threading.Event()
        self.accepter = threading.Thread(target=self._accept, daemon=True)
        self.accepter.start()
        if world is not None:
            world.add_cleanup(self.stop)

    def _accept(self):
        while not self.stopping.is_set():
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            sock.settimeout(self.timeout)
            # Each answer goes out as it is written, as a game server's does.
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            connection = Connection(sock)
            thread = threading.Thread(target=self._serve, args=(connection,), daemon=True)
            with self.arrived:
                self.connections.append(connection)
                self.threads.append(thread)
                self.arrived.notify_all()
            thread.start()

    def _serve(self, connection):
        try:
            self.handle(connection)
        except OSError:
            pass
        finally:
            connection.ended.set()
            connection.sock.close()

    def read(self, connection, size=65536, keep=True):
        """The next bytes from the peer, kept in connection.received unless
        told not to; b"" once it has ended its side (or the connection is
        gone, or has sent more than READ_LIMIT)."""
        try:
            data = connection.sock.recv(size)
        except OSError:  # timed out, or gone
            return b""
        if data:
            if keep and connection._add(data) > READ_LIMIT:
                return b""
        elif not connection.closed_here:
            connection.peer_closed.set()
        return data

    def read_policy_request(self, connection):
        """Reads while what came is a beginning of a policy request: True
        once it is one. The bytes read are in connection.received either
        way."""
        while POLICY_REQUEST.startswith(connection.received):
            if connection.received == POLICY_REQUEST:
                connection.policy_request = True
                return True
            if not self.read(connection, len(POLICY_REQUEST) - len(connection.received)):
                return False
        return False

    def handle(self, connection):
        raise NotImplementedError

    def wait_for_connections(self, count=1, timeout=TIMEOUT):
        """The connections, once there are at least `count`."""
        with self.arrived:
            if not self.arrived.wait_for(lambda: len(self.connections) >= count, timeout):
                raise TimeoutError("timed out waiting for %d connection(s) on port %d"
                                   % (count, self.port))
            return list(self.connections)

    def stop(self):
        self.stopping.set()
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        self.accepter.join(5)
        with self.lock:
            connections, threads = list(self.connections), list(self.threads)
        for connection in connections:
            try:
                connection.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for thread in threads:
            thread.join(5)


def _policy_bytes(policy):
    return policy.encode() if isinstance(policy, str) else policy


class PolicyServer(SocketServer):
    """A socket policy server, as on port 843: a connection that sends
    exactly "<policy-file-request/>" and a NUL gets `policy` (bytes or str)
    and a NUL, then the server closes it; anything else is closed without an
    answer. .requests counts the policy requests answered."""

    def __init__(self, world=None, policy=b"", timeout=TIMEOUT):
        self.policy = _policy_bytes(policy)
        super().__init__(world, timeout)

    @property
    def requests(self):
        return sum(1 for c in list(self.connections) if c.policy_request)

    def handle(self, connection):
        if self.read_policy_request(connection):
            connection.send(self.policy + b"\0")


class EchoServer(SocketServer):
    """A game server that sends back every byte it gets, until the peer ends
    its side; then it ends its own. Given a `policy`, a connection that
    starts with a policy request is answered as PolicyServer does (the
    policy on the game's own port). With `hang_up_after` bytes received, it
    closes each connection from its side once that many have come (the
    first ones still echoed). With `delay` seconds, it waits that long before
    its first echo, as a quiet game server does. keep=False keeps none of
    what it echoes (a benchmark's streams): received() has only what came
    before the first echo."""

    def __init__(self, world=None, policy=None, hang_up_after=None, delay=0, keep=True,
                 timeout=TIMEOUT):
        self.policy = _policy_bytes(policy)
        self.hang_up_after = hang_up_after
        self.delay = delay
        self.keep = keep
        super().__init__(world, timeout)

    @property
    def policy_requests(self):
        return sum(1 for c in list(self.connections) if c.policy_request)

    def game_connections(self):
        """The connections that were not policy requests."""
        return [c for c in list(self.connections) if not c.policy_request]

    def received(self):
        """Every byte the game connections sent, in the order they came."""
        return b"".join(c.received for c in self.game_connections())

    def handle(self, connection):
        if self.policy is not None and self.read_policy_request(connection):
            connection.send(self.policy + b"\0")
            return
        if self.delay:
            time.sleep(self.delay)
        if connection.received:
            connection.send(connection.received)
        while not self._hung_up(connection):
            data = self.read(connection, keep=self.keep)
            if not data:
                break
            connection.send(data)
        if not connection.closed_here:
            connection.sock.shutdown(socket.SHUT_WR)
            # Wait for the peer's end, so that the echo is not cut short.
            while not connection.peer_closed.is_set() and self.read(connection, keep=self.keep):
                pass

    def _hung_up(self, connection):
        if (self.hang_up_after is not None and len(connection.received) >= self.hang_up_after
                and not connection.closed_here):
            connection.close()
        return connection.closed_here

    def close_connections(self):
        """Closes every open game connection from the server's side."""
        for connection in self.game_connections():
            if not connection.ended.is_set():
                connection.close()


class SilentServer(SocketServer):
    """Takes connections and reads what comes, never answers and never
    closes (until stopped, or the connection has been quiet for its
    timeout): a policy server or game server that hangs."""

    def handle(self, connection):
        while not self.stopping.is_set():
            try:
                data = connection.sock.recv(65536)
            except OSError:  # timed out, or gone
                return
            if not data:
                connection.peer_closed.set()
                # Keep our side open, as a hung server does.
                self.stopping.wait()
                return
            connection._add(data)


def relay(client, client_reader, upstream):
    """Passes bytes both ways between a tunnel's two sockets until both
    directions have ended, each end passed on as a half-close. The client's
    side is read through client_reader (the proxy's buffered reader, which
    may already hold the first bytes)."""
    def pass_on(read, target):
        try:
            while True:
                data = read(65536)
                if not data:
                    break
                target.sendall(data)
        except OSError:
            pass
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass
    client.settimeout(None)
    upstream.settimeout(None)
    back = threading.Thread(target=pass_on, args=(upstream.recv, client), daemon=True)
    back.start()
    pass_on(client_reader.read1, upstream)
    back.join()
    upstream.close()


class ProxyHandler(http.server.BaseHTTPRequestHandler):
    """A request to the Proxy (self.server.proxy)."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_CONNECT(self):
        proxy = self.server.proxy
        host, _, port = self.path.rpartition(":")
        host = host.strip("[]").lower()
        port = int(port) if port.isdigit() else None
        proxy._record(self, self.command, host, "", {}, port=port)
        self.close_connection = True
        target = proxy.tunnels.get((host, port))
        upstream = None
        if target is not None:
            try:
                upstream = socket.create_connection(target, timeout=CONNECT_TIMEOUT)
            except OSError:
                pass
        if upstream is None:
            self.reply(502, "text/plain", b"no tunnel there\n")
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        proxy._relay(self.connection, self.rfile, upstream)

    def do_GET(self):
        self._serve()

    def do_HEAD(self):
        self._serve()

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        self._serve()

    def _serve(self):
        proxy = self.server.proxy
        parts = urllib.parse.urlsplit(self.path)
        host = (parts.hostname or self.headers.get("Host", "").split(":")[0]).lower()
        path = parts.path or "/"
        query = {k: v[0] for k, v in urllib.parse.parse_qs(parts.query).items()}
        proxy._record(self, self.command, host, path, query)
        if host in proxy.hosts and host != proxy.host:
            if path in proxy.hosts[host]:
                ctype, body, *headers = proxy.hosts[host][path]
                self.reply(200, ctype, body, headers[0] if headers else NO_CACHE)
            else:
                self.reply(404, "text/plain", b"not here\n")
        elif host != proxy.host:
            self.reply(502, "text/plain", b"unknown host\n")
        else:
            proxy.answer(self, path, query)

    def reply(self, status, ctype, body, headers=()):
        """An answer: `body` (str or bytes) of type `ctype` (None: no
        Content-Type), with header lines ("Name: value")."""
        body = body if isinstance(body, bytes) else body.encode("utf-8")
        self.send_response(status)
        if ctype:
            self.send_header("Content-Type", ctype)
        for line in headers:
            name, _, value = line.partition(": ")
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)


class Proxy:
    """An HTTP proxy on 127.0.0.1 (on `port`, or an ephemeral one) that
    stands in for a game's host: requests for `host` go to answer(handler,
    path, query), which a subclass gives (handler.reply() answers).

    `hosts` answers for other hosts too: {host: {path: (type, str or bytes[,
    header lines])}}, 404 for a path not listed, no-cache unless header
    lines are given. `tunnels` opens CONNECT tunnels: {(host, port):
    ("127.0.0.1", local port)}; a CONNECT to a listed host and port is
    answered "200 Connection established" and relayed both ways to that
    address until both sides have ended (an end of one side is passed on as
    a half-close). Requests for any other host, and a CONNECT to anything
    else (or to an address that refuses), get 502. Every request, CONNECTs
    too (with their port), goes by _record() first. .url is what http_proxy
    names."""

    def __init__(self, host, hosts=None, tunnels=None, port=0):
        self.host = host.lower()
        self.hosts = {name.lower(): dict(files) for name, files in (hosts or {}).items()}
        self.tunnels = {}
        for (name, tunnel_port), target in (tunnels or {}).items():
            self.tunnel(name, tunnel_port, target)
        self.open_sockets = set()  # both ends of every open tunnel
        self.lock = threading.Lock()
        self.stopping = threading.Event()

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.server = Server(("127.0.0.1", port), ProxyHandler)
        self.server.proxy = self
        self.port = self.server.server_address[1]
        self.url = "http://127.0.0.1:%d" % self.port
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def answer(self, handler, path, query):
        raise NotImplementedError

    def _record(self, handler, method, host, path, query, port=None):
        """Called for every request, before it is answered."""

    def tunnel(self, host, port, target):
        """From now on a CONNECT to host:port is relayed to target, a local
        (address, port); target None takes the tunnel away again."""
        if target is None:
            self.tunnels.pop((host.lower(), port), None)
        else:
            self.tunnels[(host.lower(), port)] = tuple(target)

    def _relay(self, client, client_reader, upstream):
        with self.lock:
            if self.stopping.is_set():
                upstream.close()
                return
            self.open_sockets.update((client, upstream))
        relay(client, client_reader, upstream)
        with self.lock:
            self.open_sockets.difference_update((client, upstream))

    def stop(self):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()
        # Tunnels still open end here: their relays see the sockets go.
        with self.lock:
            open_sockets = list(self.open_sockets)
        for sock in open_sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
