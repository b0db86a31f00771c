"""Stand-in game servers for a movie's sockets, each on 127.0.0.1 with an
ephemeral port, reached through the harness proxy's CONNECT tunnels:

    policy = socket_servers.PolicyServer(world, POLICY)     # as on port 843
    game = socket_servers.EchoServer(world)                 # the game's port
    proxy = world.proxy(HOST, tunnels={(HOST, 843): policy.address,
                                       (HOST, 9339): game.address})

A port where nothing listens is harness.ClosedPort; a tunnel to it is
answered 502. Every server is stopped by the world's cleanups (or by stop()):
its sockets closed, its threads ended. A connection that stays quiet longer
than DEFAULT_TIMEOUT is closed. Python 3 standard library only.
"""

import socket
import threading
import time

import harness

POLICY_REQUEST = b"<policy-file-request/>\0"
READ_LIMIT = 32 << 20  # bytes a connection keeps; more ends it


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


class _Server:
    """Listens on 127.0.0.1 (an ephemeral port) and runs handle(connection)
    for each connection in a thread of its own."""

    def __init__(self, world=None):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.address = ("127.0.0.1", self.port)
        self.lock = threading.Lock()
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
            sock.settimeout(harness.DEFAULT_TIMEOUT)
            connection = Connection(sock)
            thread = threading.Thread(target=self._serve, args=(connection,), daemon=True)
            with self.lock:
                self.connections.append(connection)
                self.threads.append(thread)
            thread.start()

    def _serve(self, connection):
        try:
            self.handle(connection)
        except OSError:
            pass
        finally:
            connection.ended.set()
            connection.sock.close()

    def _read(self, connection, size=65536):
        """The next bytes from the peer, recorded; b"" once it has ended its
        side (or the connection is gone)."""
        try:
            data = connection.sock.recv(size)
        except OSError:  # timed out, or gone
            return b""
        if data:
            connection._add(data)
            if len(connection.received) > READ_LIMIT:
                return b""
        elif not connection.closed_here:
            connection.peer_closed.set()
        return data

    def _read_request(self, connection):
        """Reads while what came is a beginning of a policy request: True
        once it is one. The bytes read are in connection.received either
        way."""
        while POLICY_REQUEST.startswith(connection.received):
            if connection.received == POLICY_REQUEST:
                connection.policy_request = True
                return True
            if not self._read(connection, len(POLICY_REQUEST) - len(connection.received)):
                return False
        return False

    def handle(self, connection):
        raise NotImplementedError

    def wait_for_connections(self, count=1, timeout=harness.DEFAULT_TIMEOUT):
        """The connections, once there are at least `count`."""
        return harness.wait_until(lambda: len(self.connections) >= count and list(self.connections),
                                  timeout, what="%d connection(s) on port %d" % (count, self.port))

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


class PolicyServer(_Server):
    """A socket policy server, as on port 843: a connection that sends
    exactly "<policy-file-request/>" and a NUL gets `policy` (bytes or str)
    and a NUL, then the server closes it; anything else is closed without an
    answer. .requests counts the policy requests answered."""

    def __init__(self, world=None, policy=b""):
        self.policy = policy.encode() if isinstance(policy, str) else policy
        super().__init__(world)

    @property
    def requests(self):
        return sum(1 for c in list(self.connections) if c.policy_request)

    def handle(self, connection):
        if self._read_request(connection):
            connection.send(self.policy + b"\0")


class EchoServer(_Server):
    """A game server that sends back every byte it gets, until the peer ends
    its side; then it ends its own. Given a `policy`, a connection that
    starts with a policy request is answered as PolicyServer does (the
    policy on the game's own port). With `hang_up_after` bytes received, it
    closes each connection from its side once that many have come (the
    first ones still echoed). With `delay` seconds, it waits that long before
    its first echo, as a quiet game server does."""

    def __init__(self, world=None, policy=None, hang_up_after=None, delay=0):
        self.policy = policy.encode() if isinstance(policy, str) else policy
        self.hang_up_after = hang_up_after
        self.delay = delay
        super().__init__(world)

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
        if self.policy is not None and self._read_request(connection):
            connection.send(self.policy + b"\0")
            return
        if self.delay:
            time.sleep(self.delay)
        if connection.received:
            connection.send(connection.received)
        while not self._hung_up(connection):
            data = self._read(connection)
            if not data:
                break
            connection.send(data)
        if not connection.closed_here:
            connection.sock.shutdown(socket.SHUT_WR)
            # Wait for the peer's end, so that the echo is not cut short.
            while not connection.peer_closed.is_set() and self._read(connection):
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


class SilentServer(_Server):
    """Takes connections and reads what comes, never answers and never
    closes (until stopped, or the connection has been quiet for
    DEFAULT_TIMEOUT): a policy server or game server that hangs."""

    def handle(self, connection):
        while not self.stopping.is_set():
            try:
                data = connection.sock.recv(65536)
            except socket.timeout:
                return
            except OSError:
                return
            if not data:
                connection.peer_closed.set()
                # Keep our side open, as a hung server does.
                self.stopping.wait()
                return
            connection._add(data)
