"""A unittest base class that runs one client for a whole test class."""

import json
import sys
import unittest
from urllib.parse import urlsplit

from . import config as cfg
from .client import Client, ClientHome, SessionBus, shared_display
from .desktop import DesktopServices
from .fixture import Fixture, Page
from .proxy import Proxy


class ClientTestCase(unittest.TestCase):
    """Starts the fixture server, the proxy and one client for the class.

    Class attributes a subclass may set:
      start_path  what the ERP start page "/" redirects to (None: "/" is a
                  blank page running the driver)
      keyring     start an unlocked gnome-keyring-daemon for the client
      autostart   False: no client for the class; tests start their own
                  with self.launch()
      desktop     the class's clients join a session bus of the class's own
                  (cls.bus, with a keyring) that has a notification service
                  and a launcher listener (cls.desktop_services, see
                  desktop.py)
    and a classmethod `prepare_fixture(cls)` to add routes before the client
    starts. After setUpClass: cls.config, cls.fixture, cls.proxy, cls.home,
    and (with autostart) cls.client and cls.page (the first page, running
    the driver).
    """

    start_path: str | None = None
    keyring: bool = False
    autostart: bool = True
    desktop: bool = False

    @classmethod
    def setUpClass(cls):
        cls.config = cfg.load()
        cls.config.require_client()
        cls.fixture = Fixture(cls.config).start()
        cls.addClassCleanup(cls.fixture.stop)
        cls.proxy = Proxy(cls.config).start()
        cls.addClassCleanup(cls.proxy.stop)
        if cls.start_path is not None:
            cls.fixture.start_at(cls.start_path)
        cls.prepare_fixture()
        cls.display = shared_display()
        cls.home = ClientHome(cls.config)
        cls.addClassCleanup(cls.home.cleanup)
        if cls.desktop:
            cls.bus = SessionBus(cls.home).start()
            cls.addClassCleanup(cls.bus.stop)
            cls.desktop_services = DesktopServices(cls.bus).start()
            cls.addClassCleanup(cls.desktop_services.stop)
        if not cls.autostart:
            return
        cls.client = cls.start_client()
        first = urlsplit(cls.start_path or "/")
        cls.page = cls.fixture.wait_page(path=first.path, query=first.query, timeout=30)

    @classmethod
    def prepare_fixture(cls):
        pass

    @classmethod
    def start_client(cls, home: ClientHome | None = None, **options) -> Client:
        """Starts a client (stopped when the class ends); options as Client's."""
        options.setdefault("keyring", cls.keyring)
        if cls.desktop:
            options.setdefault("bus", cls.bus)
        client = Client(cls.config, home or cls.home, cls.display, **options).start()
        cls.addClassCleanup(cls.stop_client, client)
        cls.fixture.liveness = client.home.liveness = client.check_running
        if cls.desktop:
            cls.desktop_services.liveness = client.check_running
        return client

    def launch(self, home: ClientHome | None = None, **options) -> Client:
        """Starts a client for this test alone (stopped when the test ends)."""
        options.setdefault("keyring", self.keyring)
        client = Client(self.config, home or self.home, self.display, **options).start()
        self.addCleanup(self.stop_client, client)
        self.fixture.liveness = client.home.liveness = client.check_running
        return client

    def new_home(self) -> ClientHome:
        """A fresh home for this test alone (removed when the test ends)."""
        home = ClientHome(self.config)
        self.addCleanup(home.cleanup)
        return home

    @classmethod
    def stop_client(cls, client: Client) -> list[int]:
        if cls.fixture.liveness == client.check_running:
            cls.fixture.liveness = None
        if client.home.liveness == client.check_running:
            client.home.liveness = None
        leftovers = client.stop()
        # The session bus's own chatter is left out.
        err = "\n".join(line for line in client.stderr().splitlines()
                        if not line.startswith("dbus-daemon[")).strip()
        if err:
            print(f"--- client stderr ({client.run_dir}) ---\n{err[-3000:]}", file=sys.stderr)
        return leftovers

    @classmethod
    def navigate(cls, target: str, page: Page | None = None, timeout: float = 20.0) -> Page:
        """Loads `target` (a path and query on the ERP, or a URL) in the
        window of `page` (cls.page by default) and returns the new page; it
        becomes cls.page when it replaced cls.page."""
        page = page or cls.page
        page.send(f"location.assign({json.dumps(target)}); return null;")
        parts = urlsplit(target)
        new = cls.fixture.wait_page(path=parts.path or "/", query=parts.query,
                                    host=parts.hostname or None, timeout=timeout)
        if page is cls.page:
            cls.page = new
        return new
