"""Answers the fixture server gives, and the requests it records."""

import dataclasses
import json
import threading
import time
from typing import Callable
from urllib.parse import parse_qs


@dataclasses.dataclass
class Answer:
    """One HTTP answer chosen by a test.

    status/headers/body are sent as given (Content-Length is added unless the
    headers carry one). `delay` seconds pass before anything is sent. `hang`
    sends nothing at all and keeps the connection open until the fixture
    stops. `drop` closes the connection without an answer. With
    `hold_after`, that many bytes of the body are sent, then nothing until
    the event `hold` is set (or the fixture stops), then the rest, or with
    `cut` nothing more: the connection is closed mid-body.
    """

    status: int = 200
    headers: list[tuple[str, str]] = dataclasses.field(default_factory=list)
    body: bytes = b""
    delay: float = 0.0
    hang: bool = False
    drop: bool = False
    hold_after: int | None = None
    hold: "threading.Event | None" = None
    cut: bool = False

    @staticmethod
    def json(value, status: int = 200, headers=()) -> "Answer":
        return Answer(status, [("Content-Type", "application/json"), *headers],
                      json.dumps(value).encode())

    @staticmethod
    def text(text: str, status: int = 200, content_type: str = "text/plain; charset=utf-8",
             headers=()) -> "Answer":
        return Answer(status, [("Content-Type", content_type), *headers], text.encode())

    @staticmethod
    def html(body_html: str, status: int = 200, driver: bool = True, headers=()) -> "Answer":
        """An HTML page; with `driver` the test driver is loaded first, so the
        test can run code in it (Fixture.wait_page)."""
        return Answer(status, [("Content-Type", "text/html; charset=utf-8"), *headers],
                      page_html(body_html, driver).encode())

    @staticmethod
    def redirect(location: str, status: int = 302) -> "Answer":
        return Answer(status, [("Location", location)])

    @staticmethod
    def redirect_to_query(status: int = 302) -> Callable[["Request"], "Answer"]:
        """A route that redirects to its own ?to= parameter (an open redirect)."""
        return lambda request: Answer.redirect((request.params().get("to") or ["/"])[0], status)

    @staticmethod
    def basic_challenge(realm: str = "fixture") -> Callable[["Request"], "Answer"]:
        """A route that asks for HTTP Basic authentication: a 401 whose page
        runs the driver (title "challenge"), or, once a request carries an
        Authorization header, a page titled "authorized"."""
        def answer(request: "Request") -> "Answer":
            if request.header("Authorization"):
                return Answer(200, [("Content-Type", "text/html; charset=utf-8")],
                              page_html(title="authorized").encode())
            return Answer(401, [("WWW-Authenticate", f'Basic realm="{realm}"'),
                                ("Content-Type", "text/html; charset=utf-8")],
                          page_html(title="challenge").encode())
        return answer

    @staticmethod
    def attachment(filename: str, body: bytes, content_type: str = "application/octet-stream") -> "Answer":
        return Answer(200, [("Content-Type", content_type),
                            ("Content-Disposition", f'attachment; filename="{filename}"')], body)

    @staticmethod
    def lease(profile: str = "0123456789abcdef0123456789abcdef", lease_ms: int = 60000) -> "Answer":
        """A well-formed answer of the ERP's bind endpoint."""
        return Answer.json({"profile": profile, "leaseMs": lease_ms})


def page_html(body_html: str = "", driver: bool = True, title: str = "fixture") -> str:
    head = '<script src="/__harness/driver.js"></script>' if driver else ""
    return (f'<!doctype html><html><head><meta charset="utf-8"><title>{title}</title>{head}</head>'
            f"<body>{body_html}</body></html>")


@dataclasses.dataclass
class Request:
    """One request that reached the fixture server (harness traffic excluded)."""

    host: str
    method: str
    path: str                       # without the query
    query: str
    headers: list[tuple[str, str]]  # as sent, in order, names as spelled
    body: bytes
    at: float                       # time.monotonic() when it arrived

    def header(self, name: str) -> str | None:
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def header_names(self) -> set[str]:
        return {k.lower() for k, _ in self.headers}

    def params(self) -> dict[str, list[str]]:
        return parse_qs(self.query, keep_blank_values=True)

    def json(self):
        return json.loads(self.body)


Responder = Answer | Callable[[Request], Answer]


class Endpoint:
    """A route whose answers the test chooses and whose requests it reads.

    Answers queued with `then` are used once each, in order; after that the
    default answer (`answer`) is given. A callable answer is called with the
    Request and returns the Answer.
    """

    def __init__(self, default: Responder, liveness: Callable[[], None] | None = None):
        self._liveness = liveness
        self._lock = threading.Condition()
        self._default = default
        self._queue: list[Responder] = []
        self._requests: list[Request] = []

    def answer(self, responder: Responder) -> "Endpoint":
        with self._lock:
            self._default = responder
            self._queue.clear()
        return self

    def then(self, *responders: Responder) -> "Endpoint":
        with self._lock:
            self._queue.extend(responders)
        return self

    @property
    def requests(self) -> list[Request]:
        with self._lock:
            return list(self._requests)

    def wait_requests(self, count: int = 1, timeout: float = 20.0) -> list[Request]:
        """Waits until `count` requests have arrived in all; returns them all."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while len(self._requests) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(
                        f"expected {count} request(s), {len(self._requests)} arrived within {timeout}s")
                self._lock.wait(min(left, 0.25))
                if self._liveness is not None:
                    self._liveness()
            return list(self._requests)

    def clear(self) -> None:
        with self._lock:
            self._requests.clear()

    def _take(self, request: Request) -> Answer:
        with self._lock:
            self._requests.append(request)
            self._lock.notify_all()
            responder = self._queue.pop(0) if self._queue else self._default
        return responder(request) if callable(responder) else responder
