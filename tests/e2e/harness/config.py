"""What the build tells the end-to-end tests: the client binary, the fixture
certificate files and the origins the client was built for.

ctest passes these as environment variables (tests/e2e/CMakeLists.txt); a
manual run sets the same variables.
"""

import dataclasses
import os
import unittest
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
E2E_DIR = os.path.dirname(HERE)
PAGES_DIR = os.path.join(E2E_DIR, "pages")
STATIC_DIR = os.path.join(HERE, "static")

# The fixture server's TLS port. The client never sees it: the proxy tunnels
# every fixture host's port 443 here.
FIXTURE_PORT = 18443


@dataclasses.dataclass(frozen=True)
class Config:
    client: str | None      # path of korvel-desktop, None when it was not built
    cert_file: str          # server certificate (PEM) the client pins per host
    key_file: str           # its private key
    ca_file: str            # the authority the client's HTTP client verifies against
    erp_origin: str
    whatsapp_origin: str
    app_id: str
    proxy: str              # http://127.0.0.1:PORT, the client's built-in proxy
    no_tls: str | None      # LD_PRELOAD shim making GLib report no TLS support

    @property
    def erp_host(self) -> str:
        return urlsplit(self.erp_origin).hostname

    @property
    def erp_other_port(self) -> int:
        """A port of the ERP's host that the ERP origin does not use."""
        return 8444 if urlsplit(self.erp_origin).port == 8443 else 8443

    @property
    def whatsapp_host(self) -> str:
        return urlsplit(self.whatsapp_origin).hostname

    @property
    def proxy_port(self) -> int:
        return urlsplit(self.proxy).port

    def erp(self, path: str = "/") -> str:
        return self.erp_origin + path

    def whatsapp(self, path: str = "/") -> str:
        return self.whatsapp_origin + path

    def require_client(self) -> str:
        """The client binary, or a skip saying why there is none."""
        if not self.client:
            raise unittest.SkipTest("korvel-desktop is not part of this build (no GTK shell target)")
        if not os.access(self.client, os.X_OK):
            raise unittest.SkipTest(f"korvel-desktop has not been built: {self.client} is missing")
        return self.client


def _env(name: str, default: str | None = None) -> str | None:
    value = os.environ.get(name, "")
    return value if value else default


def load() -> Config:
    """Reads the configuration; a test that cannot run without it is skipped."""
    missing = [n for n in ("KORVEL_E2E_CERT", "KORVEL_E2E_KEY", "KORVEL_E2E_CA") if not _env(n)]
    if missing:
        raise unittest.SkipTest(
            "not configured: " + ", ".join(missing) + " unset (run through ctest of a build "
            "configured with the test preset)")
    return Config(
        client=_env("KORVEL_E2E_CLIENT"),
        cert_file=_env("KORVEL_E2E_CERT"),
        key_file=_env("KORVEL_E2E_KEY"),
        ca_file=_env("KORVEL_E2E_CA"),
        erp_origin=_env("KORVEL_E2E_ERP_ORIGIN", "https://erp.korvel.test"),
        whatsapp_origin=_env("KORVEL_E2E_WHATSAPP_ORIGIN", "https://wa.fixture.test"),
        app_id=_env("KORVEL_E2E_APP_ID", "test.korvel.erp.desktop"),
        proxy=_env("KORVEL_E2E_PROXY", "http://127.0.0.1:18080"),
        no_tls=_env("KORVEL_E2E_NO_TLS"),
    )
