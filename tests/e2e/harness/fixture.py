"""The loopback HTTPS fixture server: the ERP origin, the WhatsApp-like
origin and further fixture sites, all on 127.0.0.1:18443 and told apart by
the Host header. The client reaches it through the CONNECT proxy (proxy.py).

What it serves, first match wins:
  /__harness/...   harness files (driver.js) and download routes
  /__driver/...    the test driver's channel (pages announce themselves, fetch
                   code to run and post outcomes)
  /__report        POSTed JSON results of static pages
  routes           answers the test chose (Fixture.route, Fixture.bind, start_at)
  pages/<site>/    files: tests/e2e/pages/erp for the ERP host, pages/wa for
                   the WhatsApp host ("/x" is x, x.html or x/index.html)
  anything else    GET: a blank page that loads the driver; other methods 404
"""

import http.server
import json
import mimetypes
import os
import socket
import socketserver
import ssl
import threading
import time
from typing import Callable
from urllib.parse import unquote, urlsplit

from . import config as cfg
from .answers import Answer, Endpoint, Request, Responder

INTERNAL_PREFIXES = ("/__harness/", "/__driver/", "/__report")


class PageError(AssertionError):
    """Code run in a page threw or its promise rejected.

    `type` is "string" when the rejection value was a string (the bridge
    rejects with the client's message string), "error" for an Error object
    (then `name` is its name, e.g. "TypeError").
    """

    def __init__(self, error: dict, code: str = ""):
        self.type = error.get("type")
        self.name = error.get("name")
        self.message = error.get("message")
        super().__init__(f"page code failed ({self.type} {self.name or ''}): {self.message!r}\n  code: {code}")


class _Undefined:
    def __repr__(self):
        return "undefined"

    def __bool__(self):
        return False


UNDEFINED = _Undefined()


class Outcome:
    """How code run in a page ended: `ok` and `value`, or `error` (a PageError)."""

    def __init__(self, raw: dict, code: str = ""):
        self.ok = bool(raw.get("ok"))
        self.trusted = raw.get("trusted")
        self.value = (raw.get("value") if raw.get("defined") else UNDEFINED) if self.ok else None
        self.error = None if self.ok else PageError(raw.get("error") or {}, code)

    @property
    def rejection(self) -> str | None:
        """The rejection value when it was a string (the bridge's convention)."""
        return self.error.message if self.error is not None and self.error.type == "string" else None

    def __repr__(self):
        return f"Outcome(ok, {self.value!r})" if self.ok else f"Outcome(failed, {self.error.type}: {self.error.message!r})"


class Page:
    """One loaded document that runs the driver (a top-level page or a frame)."""

    def __init__(self, fixture: "Fixture", info: dict, host: str):
        self._fixture = fixture
        self.id = info["id"]
        self.host = host
        self.href = info.get("href", "")
        self.origin = info.get("origin")
        self.top = bool(info.get("top"))
        self.opener = bool(info.get("opener"))
        self.name = info.get("name", "")
        self.title = info.get("title", "")
        self.path = urlsplit(self.href).path
        self.query = urlsplit(self.href).query
        # Jobs in order; a job stays until the page has asked for one after
        # it, so a job handed to a request the page aborted is handed out again.
        self._jobs: list[dict] = []
        self._seq = 0
        self._results: dict[int, dict] = {}
        self._cond = threading.Condition()

    def __repr__(self):
        return f"Page({self.href}, top={self.top}, opener={self.opener})"

    def send(self, code: str, timeout: float = 20.0) -> int:
        """Queues `code` (the body of an async function with parameter H, the
        driver's helpers) and waits until the page has fetched it. Use it for
        code that navigates the page away; `run` for everything else."""
        fetched = threading.Event()
        with self._cond:
            self._seq += 1
            seq = self._seq
            self._jobs.append({"seq": seq, "code": code, "fetched": fetched})
            self._cond.notify_all()
        deadline = time.monotonic() + timeout
        while not fetched.wait(min(0.25, max(0.0, deadline - time.monotonic()))):
            self._fixture._check_alive()
            if time.monotonic() >= deadline:
                raise AssertionError(f"{self} did not fetch code within {timeout}s (gone?): {code}")
        return seq

    def attempt(self, code: str, timeout: float = 20.0) -> Outcome:
        """Runs `code` in the page and returns how it ended."""
        seq = self.send(code, timeout)
        deadline = time.monotonic() + timeout
        with self._cond:
            while seq not in self._results:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"{self}: no outcome within {timeout}s for: {code}")
                self._cond.wait(min(left, 0.25))
                self._fixture._check_alive()
            return Outcome(self._results.pop(seq), code)

    def run(self, code: str, timeout: float = 20.0):
        """Runs `code` in the page; returns its value (UNDEFINED for undefined)
        or raises PageError."""
        outcome = self.attempt(code, timeout)
        if not outcome.ok:
            raise outcome.error
        return outcome.value

    def eval(self, expression: str, timeout: float = 20.0):
        """The value of one expression (awaited if it is a promise)."""
        return self.run(f"return ({expression});", timeout)

    def alive(self, timeout: float = 5.0) -> bool:
        """Whether this document still answers (it was not navigated away)."""
        try:
            self.run("return 1;", timeout)
            return True
        except AssertionError:
            return False

    def _next_job(self, after: int, timeout: float) -> dict | None:
        """The first job after `after` (the last one the page received)."""
        deadline = time.monotonic() + timeout
        with self._cond:
            self._jobs = [j for j in self._jobs if j["seq"] > after]
            while not self._jobs:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)
            job = self._jobs[0]
            job["fetched"].set()
            return job

    def _result(self, raw: dict) -> None:
        with self._cond:
            self._results[raw.get("seq")] = raw
            self._cond.notify_all()


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, fixture: "Fixture", address, context: ssl.SSLContext):
        self.fixture = fixture
        self.context = context
        self.connections: set[socket.socket] = set()
        self.connections_lock = threading.Lock()
        super().__init__(address, _Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake happens here, on the connection's own thread, so a
        # slow or broken client cannot hold up the accepting thread.
        with self.connections_lock:
            self.connections.add(request)
        try:
            request.settimeout(30)
            try:
                tls = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
            with self.connections_lock:
                self.connections.add(tls)
            try:
                self.RequestHandlerClass(tls, client_address, self)
            finally:
                with self.connections_lock:
                    self.connections.discard(tls)
                try:
                    tls.close()
                except OSError:
                    pass
        finally:
            with self.connections_lock:
                self.connections.discard(request)

    def handle_error(self, request, client_address):
        pass  # a client that went away mid-answer is normal here

    def close_connections(self):
        with self.connections_lock:
            open_now = list(self.connections)
        for s in open_now:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "korvel-fixture"
    sys_version = ""

    def log_message(self, format, *args):
        self.server.fixture._access(self.address_string(), format % args)

    def _dispatch(self):
        fixture: Fixture = self.server.fixture
        host = (self.headers.get("Host") or "").lower()
        if host.endswith(":443"):
            host = host[:-4]
        parts = urlsplit(self.path)
        body = self._read_body()
        request = Request(host=host, method=self.command, path=parts.path, query=parts.query,
                          headers=list(self.headers.items()), body=body, at=time.monotonic())
        answer = fixture._answer(request)
        if answer is None:  # the handler has answered already
            return
        self._send(answer, fixture)

    def _read_body(self) -> bytes:
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _send(self, answer: Answer, fixture: "Fixture"):
        if answer.delay and fixture._stopping.wait(answer.delay):
            self.close_connection = True
            return
        if answer.hang:
            fixture._stopping.wait()
            self.close_connection = True
            return
        if answer.drop:
            self._drop_connection()
            return
        self.send_response(answer.status)
        names = {k.lower() for k, _ in answer.headers}
        for k, v in answer.headers:
            self.send_header(k, v)
        if "content-length" not in names:
            self.send_header("Content-Length", str(len(answer.body)))
        if "cache-control" not in names:
            self.send_header("Cache-Control", "no-store")
        if "access-control-allow-origin" not in names:
            self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        if self.command == "HEAD":
            return
        if answer.hold_after is None:
            self.wfile.write(answer.body)
            return
        self.wfile.write(answer.body[:answer.hold_after])
        self.wfile.flush()
        while answer.hold is not None and not answer.hold.wait(0.1):
            if fixture._stopping.is_set():
                break
        if answer.cut or fixture._stopping.is_set():
            self._drop_connection()
            return
        self.wfile.write(answer.body[answer.hold_after:])

    def _drop_connection(self) -> None:
        """Ends the connection at once, with no answer or the rest of one."""
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = _dispatch


class Fixture:
    """The fixture server. Start it before the client; stop it after.

        fixture = Fixture(config).start()
        fixture.start_at("/login")              # what "/" answers: a redirect
        fixture.route("/x", Answer.text("hi"))  # any host: host=...
        page = fixture.wait_page(path="/login") # a page running the driver
        page.eval("window.__KORVEL_DESKTOP_VERSION__")
        fixture.bind.answer(Answer.lease(lease_ms=30000))
        fixture.bind.wait_requests(1)[0].json()
    """

    def __init__(self, config: cfg.Config, port: int = cfg.FIXTURE_PORT):
        self.config = config
        self.port = port
        self.erp_host = config.erp_host
        self.whatsapp_host = config.whatsapp_host
        self.sites = {self.erp_host: os.path.join(cfg.PAGES_DIR, "erp"),
                      self.whatsapp_host: os.path.join(cfg.PAGES_DIR, "wa")}
        self._lock = threading.Condition()
        self._routes: dict[tuple[str, str], Endpoint] = {}
        self._requests: list[Request] = []
        self._pages: list[Page] = []
        self._pages_by_id: dict[str, Page] = {}
        self._claimed: set[str] = set()
        self._reports: list[dict] = []
        self._report_taken: set[int] = set()
        self._access_log: list[str] = []
        self._stopping = threading.Event()
        # Called while waiting for the page; raises when waiting is pointless
        # (ClientTestCase sets it to "the client is still running").
        self.liveness: Callable[[], None] | None = None
        self._server: _Server | None = None
        self._thread: threading.Thread | None = None
        # The ERP server's ticket exchange (POST only; other methods get 405).
        self.bind = self.route("/api/whatsapp/native/bind", Answer.lease())

    # -- lifecycle -------------------------------------------------------------

    def start(self) -> "Fixture":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.config.cert_file, self.config.key_file)
        context.set_alpn_protocols(["http/1.1"])
        try:
            self._server = _Server(self, ("127.0.0.1", self.port), context)
        except OSError as e:
            raise AssertionError(f"the fixture server cannot listen on 127.0.0.1:{self.port} ({e}); "
                                 "is another end-to-end run using it?") from e
        self.port = self._server.server_address[1]  # the one the system chose for port 0
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.1},
                                        name="fixture-https", daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        self._stopping.set()
        if self._server is not None:
            self._server.shutdown()
            self._server.close_connections()
            self._server.server_close()
            self._thread.join(5)
            self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- answers the test chooses ---------------------------------------------------

    def route(self, path: str, answer: Responder, host: str | None = None) -> Endpoint:
        """Answers every request for `path` (exact, query ignored) on `host`
        (the ERP host by default) with `answer`; returns the Endpoint, which
        records the requests and can change the answer later."""
        endpoint = Endpoint(answer, self._check_alive)
        with self._lock:
            self._routes[(host or self.erp_host, path)] = endpoint
        return endpoint

    def unroute(self, path: str, host: str | None = None) -> None:
        with self._lock:
            self._routes.pop((host or self.erp_host, path), None)

    def start_at(self, path_and_query: str) -> Endpoint:
        """Makes the ERP start page "/" redirect to `path_and_query`."""
        return self.route("/", Answer.redirect(path_and_query))

    # -- what happened -------------------------------------------------------------

    def requests(self, path: str | None = None, host: str | None = None) -> list[Request]:
        """Requests so far (harness traffic excluded), optionally only those
        for one path and host."""
        with self._lock:
            return [r for r in self._requests
                    if (path is None or r.path == path) and (host is None or r.host == host)]

    def wait_request(self, path: str, host: str | None = None, timeout: float = 20.0) -> Request:
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                found = [r for r in self._requests if r.path == path and r.host == (host or self.erp_host)]
                if found:
                    return found[0]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no request for {path} within {timeout}s")
                self._wait(left)

    def pages(self) -> list[Page]:
        with self._lock:
            return list(self._pages)

    def wait_page(self, path: str | None = None, *, host: str | None = None, top: bool | None = True,
                  opener: bool | None = None, query: str | None = None, timeout: float = 20.0) -> Page:
        """The first page not yet returned by wait_page that matches: its path,
        host (ERP by default), whether it is a top-level document, whether it
        has an opener (a window.open popup). Waits for it to announce itself."""
        host = host or self.erp_host

        def matches(p: Page) -> bool:
            return (p.id not in self._claimed and p.host == host
                    and (path is None or p.path == path) and (top is None or p.top == top)
                    and (opener is None or p.opener == opener) and (query is None or p.query == query))

        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for p in self._pages:
                    if matches(p):
                        self._claimed.add(p.id)
                        return p
                left = deadline - time.monotonic()
                if left <= 0:
                    seen = ", ".join(repr(p) for p in self._pages) or "none"
                    raise AssertionError(
                        f"no page {host}{path or ''} (top={top}, opener={opener}) within {timeout}s; pages: {seen}")
                self._wait(left)

    def claim_pages(self) -> None:
        """Marks every page so far as returned, so wait_page finds only
        pages that announce themselves from now on."""
        with self._lock:
            self._claimed.update(p.id for p in self._pages)

    def reports(self, name: str | None = None, since: int = 0) -> list:
        """Values of the reports (named `name`), from the `since`-th report
        of all on (see drain_reports)."""
        with self._lock:
            return [r.get("value") for r in self._reports[since:] if name is None or r.get("name") == name]

    def wait_report(self, name: str, timeout: float = 20.0):
        """The value of the first report named `name` not yet returned."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for i, r in enumerate(self._reports):
                    if i not in self._report_taken and r.get("name") == name:
                        self._report_taken.add(i)
                        return r.get("value")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no report {name!r} within {timeout}s")
                self._wait(left)

    def drain_reports(self, name: str | None = None) -> int:
        """Marks every report so far (named `name`, or all) as returned, so
        the next wait_report sees only later ones. Returns the number of
        reports so far, for reports(since=...)."""
        with self._lock:
            for i, r in enumerate(self._reports):
                if name is None or r.get("name") == name:
                    self._report_taken.add(i)
            return len(self._reports)

    def access_log(self) -> list[str]:
        with self._lock:
            return list(self._access_log)

    def _check_alive(self) -> None:
        if self.liveness is not None:
            self.liveness()

    def _wait(self, left: float) -> None:
        """Waits on the lock (held) for news, checking liveness in between."""
        self._lock.wait(min(left, 0.25))
        if self.liveness is not None:
            self._lock.release()
            try:
                self.liveness()
            finally:
                self._lock.acquire()

    # -- serving ---------------------------------------------------------------------

    def _access(self, client: str, line: str) -> None:
        with self._lock:
            self._access_log.append(line)

    def _answer(self, request: Request) -> Answer | None:
        if request.method == "OPTIONS":
            return Answer(204, [("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS"),
                                ("Access-Control-Allow-Headers", "*"), ("Access-Control-Max-Age", "600")])
        if request.path.startswith(INTERNAL_PREFIXES):
            return self._internal(request)
        with self._lock:
            self._requests.append(request)
            self._lock.notify_all()
            endpoint = self._routes.get((request.host, request.path))
        if endpoint is not None:
            if endpoint is self.bind and request.method != "POST":
                return Answer.text("method not allowed", 405)
            return endpoint._take(request)
        if request.path == "/favicon.ico":
            return Answer(404)
        site = self.sites.get(request.host)
        if site is not None:
            found = self._file(site, request.path)
            if found is not None:
                return found
        if request.method in ("GET", "HEAD"):
            return Answer.html("", driver=True)
        return Answer.text("not found", 404)

    @staticmethod
    def _file(root: str, path: str) -> Answer | None:
        rel = unquote(path).lstrip("/")
        base = os.path.realpath(root)
        for candidate in (rel, rel + ".html", os.path.join(rel, "index.html")):
            full = os.path.realpath(os.path.join(base, candidate))
            if (full == base or full.startswith(base + os.sep)) and os.path.isfile(full):
                kind = mimetypes.guess_type(full)[0] or "application/octet-stream"
                if kind.startswith("text/") or kind in ("application/javascript", "application/json"):
                    kind += "; charset=utf-8"
                with open(full, "rb") as f:
                    return Answer(200, [("Content-Type", kind)], f.read())
        return None

    def _internal(self, request: Request) -> Answer | None:
        path = request.path
        if path == "/__harness/driver.js":
            with open(os.path.join(cfg.STATIC_DIR, "driver.js"), "rb") as f:
                return Answer(200, [("Content-Type", "application/javascript; charset=utf-8")], f.read())
        if path.startswith("/__harness/attachment/"):
            # An answer the engine turns into a download: ?body= is its content.
            name = unquote(path[len("/__harness/attachment/"):])
            return Answer.attachment(name, (request.params().get("body") or [""])[0].encode(), "text/plain")
        if path.startswith("/__harness/file/"):
            # A plain answer, for links that carry a download attribute.
            return Answer.text((request.params().get("body") or [""])[0])
        if path == "/__harness/page":
            return Answer.html("", driver=True)
        if path == "/__report":
            try:
                value = json.loads(request.body or b"null")
            except ValueError:
                value = {"name": None, "value": request.body.decode(errors="replace")}
            if not isinstance(value, dict) or "name" not in value:
                value = {"name": None, "value": value}
            with self._lock:
                self._reports.append(value)
                self._lock.notify_all()
            return Answer(204)
        if path == "/__driver/hello":
            info = json.loads(request.body)
            page = Page(self, info, request.host)
            with self._lock:
                self._pages.append(page)
                self._pages_by_id[page.id] = page
                self._lock.notify_all()
            return Answer(204)
        if path == "/__driver/next":
            params = request.params()
            with self._lock:
                page = self._pages_by_id.get((params.get("page") or [""])[0])
            if page is None:
                return Answer(410)
            job = page._next_job(int((params.get("after") or ["0"])[0]), timeout=4)
            if job is None:
                return Answer(204)
            return Answer.json({"seq": job["seq"], "code": job["code"]})
        if path == "/__driver/result":
            raw = json.loads(request.body)
            with self._lock:
                page = self._pages_by_id.get(raw.get("page"))
            if page is not None:
                page._result(raw)
            return Answer(204)
        return Answer.text("unknown harness path", 404)

