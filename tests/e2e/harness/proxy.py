"""The loopback CONNECT proxy the test client is built to use.

It tunnels port 443 of the fixture hosts to the fixture server and refuses
everything else (other hosts, other ports, plain-HTTP proxy requests). Every
request is logged, so a test can tell that the client did not even try to
reach a site. A test can make it refuse tunnels for a while (`refusing`).
"""

import contextlib
import dataclasses
import selectors
import socket
import socketserver
import threading
import time

from . import config as cfg


@dataclasses.dataclass
class ProxyRequest:
    method: str          # CONNECT, or GET/POST... for a plain-HTTP proxy request
    target: str          # host:port for CONNECT, the absolute URL otherwise
    host: str
    port: int
    headers: list[tuple[str, str]]
    outcome: str         # "tunnel", "refused" (test asked for it), "denied" (not a fixture host)
    at: float


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


class Proxy:
    def __init__(self, config: cfg.Config, upstream_port: int = cfg.FIXTURE_PORT):
        self.port = config.proxy_port
        self.upstream_port = upstream_port
        self.hosts = {config.erp_host, config.whatsapp_host, "other.korvel.test"}
        self._lock = threading.Condition()
        self._log: list[ProxyRequest] = []
        self._refuse: set[str] | None = set()   # None: every host
        self._refuse_mode = "502"
        self._sockets: set[socket.socket] = set()
        self._server = None
        self._thread = None

    def tunnels_to(self, host: str) -> bool:
        return host in self.hosts or host.endswith(".fixture.test")

    # -- lifecycle ---------------------------------------------------------------

    def start(self) -> "Proxy":
        proxy = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                proxy._handle(self.request)

        try:
            self._server = _Server(("127.0.0.1", self.port), Handler)
        except OSError as e:
            raise AssertionError(f"the fixture proxy cannot listen on 127.0.0.1:{self.port} ({e}); "
                                 "is another end-to-end run using it?") from e
        self.port = self._server.server_address[1]  # the one the system chose for port 0
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.1},
                                        name="fixture-proxy", daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        if self._server is None:
            return
        self._server.shutdown()
        with self._lock:
            open_now = list(self._sockets)
        for s in open_now:
            with contextlib.suppress(OSError):
                s.shutdown(socket.SHUT_RDWR)
        self._server.server_close()
        self._thread.join(5)
        self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- what the test controls and reads ----------------------------------------------

    def refuse(self, hosts=None, mode: str = "502") -> None:
        """Refuses new tunnels to `hosts` (every host when None). mode "502"
        answers 502 Bad Gateway; "close" closes the connection unanswered.
        Tunnels already open stay open."""
        with self._lock:
            self._refuse = None if hosts is None else set(hosts)
            self._refuse_mode = mode

    def accept(self) -> None:
        """Ends `refuse`."""
        with self._lock:
            self._refuse = set()

    @contextlib.contextmanager
    def refusing(self, hosts=None, mode: str = "502"):
        self.refuse(hosts, mode)
        try:
            yield self
        finally:
            self.accept()

    def log(self, host: str | None = None) -> list[ProxyRequest]:
        with self._lock:
            return [r for r in self._log if host is None or r.host == host]

    def wait_for(self, host: str, outcome: str | None = None, timeout: float = 20.0) -> ProxyRequest:
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for r in self._log:
                    if r.host == host and (outcome is None or r.outcome == outcome):
                        return r
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no proxy request for {host} ({outcome}) within {timeout}s")
                self._lock.wait(left)

    # -- serving ------------------------------------------------------------------------

    def _track(self, s: socket.socket, add: bool) -> None:
        with self._lock:
            (self._sockets.add if add else self._sockets.discard)(s)

    def _handle(self, client: socket.socket) -> None:
        self._track(client, True)
        upstream = None
        try:
            client.settimeout(30)
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
                if len(head) > 65536:
                    return
            head, _, rest = head.partition(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            method, target, _version = (lines[0].split(" ") + ["", "", ""])[:3]
            headers = []
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers.append((name.strip(), value.strip()))
            if method != "CONNECT":
                host = target.split("://", 1)[-1].split("/", 1)[0]
                self._record(method, target, host.rsplit(":", 1)[0], 80, headers, "denied")
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            host, _, port_text = target.rpartition(":")
            host = host.strip("[]").lower()
            port = int(port_text) if port_text.isdigit() else 0
            with self._lock:
                refused = self._refuse is None or host in self._refuse
                mode = self._refuse_mode
            if not (self.tunnels_to(host) and port == 443):
                self._record(method, target, host, port, headers, "denied")
                client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            if refused:
                self._record(method, target, host, port, headers, "refused")
                if mode == "502":
                    client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            upstream = socket.create_connection(("127.0.0.1", self.upstream_port), timeout=10)
            self._track(upstream, True)
            self._record(method, target, host, port, headers, "tunnel")
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                upstream.sendall(rest)
            self._relay(client, upstream)
        except OSError:
            pass
        finally:
            for s in (client, upstream):
                if s is not None:
                    self._track(s, False)
                    with contextlib.suppress(OSError):
                        s.close()

    def _record(self, method, target, host, port, headers, outcome) -> None:
        with self._lock:
            self._log.append(ProxyRequest(method, target, host, port, headers, outcome, time.monotonic()))
            self._lock.notify_all()

    @staticmethod
    def _relay(a: socket.socket, b: socket.socket) -> None:
        a.settimeout(None)
        b.settimeout(None)
        peer = {a: b, b: a}
        open_ends = {a, b}
        with selectors.DefaultSelector() as sel:
            sel.register(a, selectors.EVENT_READ)
            sel.register(b, selectors.EVENT_READ)
            while open_ends:
                for key, _ in sel.select():
                    src = key.fileobj
                    try:
                        data = src.recv(65536)
                    except OSError:
                        data = b""
                    if data:
                        try:
                            peer[src].sendall(data)
                        except OSError:
                            return
                        continue
                    # One side finished sending: pass the end on, keep reading the other.
                    sel.unregister(src)
                    open_ends.discard(src)
                    with contextlib.suppress(OSError):
                        peer[src].shutdown(socket.SHUT_WR)
                    if not open_ends:
                        return
