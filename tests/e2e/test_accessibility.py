"""What a screen reader finds of the real client over AT-SPI (the
accessibility bus of at-spi2-core on the client's session bus, read with
python3-pyatspi through harness/atspi_probe.py): the application (GTK
names it by the application identifier), its window under the product's
name, its menus, and the ERP page's content."""

import json
import os
import subprocess
import time

import harness
from harness import Answer, wait_until
from harness.desktop import SYSTEM_PYTHON

PRODUCT = "岚舟外贸工具"
PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness", "atspi_probe.py")


def gtk_version() -> tuple[int, ...]:
    out = subprocess.run(["pkg-config", "--modversion", "gtk4"], capture_output=True, text=True).stdout.strip()
    return tuple(int(p) for p in out.split(".") if p.isdigit())


class Accessibility(harness.ClientTestCase):
    autostart = False

    @classmethod
    def prepare_fixture(cls):
        cls.fixture.route("/a11y", Answer.html(
            "<h1>Quotation overview</h1><p>Customer Anna Schmidt</p><button>Send offer</button>"))

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bus = harness.SessionBus(cls.home).start()
        cls.addClassCleanup(cls.bus.stop)
        cls.fixture.start_at("/a11y")
        # As on a desktop with a screen reader: the accessibility bridge on.
        cls.client = cls.start_client(bus=cls.bus, extra_env={"NO_AT_BRIDGE": "0", "GTK_A11Y": "atspi"})
        cls.page = cls.fixture.wait_page(path="/a11y", timeout=30)
        cls.client.main_window()

    def tree(self) -> dict:
        env = {**self.bus.environment(), "DBUS_SESSION_BUS_ADDRESS": self.bus.address}
        out = subprocess.run([SYSTEM_PYTHON, PROBE, self.config.app_id], env=env, capture_output=True, text=True, timeout=60,
                             check=True)
        return json.loads(out.stdout)

    def wait_tree(self) -> dict:
        return wait_until(lambda: (lambda t: t["nodes"] and t)(self.tree()), 20,
                          "the client on the accessibility bus")

    def test_the_application_its_window_and_its_menus_are_exposed(self):
        tree = self.wait_tree()
        nodes = tree["nodes"]
        self.assertEqual((nodes[0]["role"], nodes[0]["name"]), ("application", self.config.app_id))
        self.assertIn(("frame", PRODUCT), [(n["role"], n["name"]) for n in nodes])
        menus = [n["name"] for n in nodes if n["role"] == "menu item"]
        self.assertGreaterEqual(len(menus), 3, nodes)

    def test_the_erp_pages_content_is_exposed(self):
        # Page content reaches GTK's tree only through GTK's AT-SPI socket
        # (GTK 4.14 and later), which WebKitGTK plugs its web process's tree
        # into; with an older GTK the web view is a leaf.
        deadline = time.monotonic() + 10
        texts = []
        while time.monotonic() < deadline:
            nodes = self.wait_tree()["nodes"]
            texts = [n["name"] + " " + n["text"] for n in nodes]
            if any("Quotation overview" in t for t in texts):
                return
            time.sleep(0.5)
        views = [n for n in nodes if n["name"] == "WebKitWebView"]
        if gtk_version() < (4, 14) and views and all(v["children"] == 0 for v in views):
            self.skipTest(f"GTK {'.'.join(map(str, gtk_version()))} has no AT-SPI socket for the web process's "
                          "tree: the web view is exposed as an empty filler (the platform's limit)")
        self.fail(f"the page's heading is not in the accessibility tree: {texts}")


if __name__ == "__main__":
    harness.main()
