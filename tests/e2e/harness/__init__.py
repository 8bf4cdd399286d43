"""End-to-end harness for the real client: see tests/e2e/README.md."""

import secrets
import sys
import unittest

from . import netns
from .answers import Answer, Endpoint, Request, page_html
from .case import ClientTestCase
from .client import Client, ClientHome, Display, SessionBus, shared_display, wait_until
from .config import Config, load as load_config
from .fixture import UNDEFINED, Fixture, Outcome, Page, PageError
from .proxy import Proxy, ProxyRequest


def ticket() -> str:
    """A well-formed bind ticket: 64 lower-case hexadecimal characters."""
    return secrets.token_hex(32)


def main() -> None:
    """Runs the calling test file, in a network namespace of its own where
    allowed (see netns.py). Exit status 77 (ctest's SKIP_RETURN_CODE) when
    every test was skipped, so ctest reports the file as skipped."""
    if netns.isolate():
        print("e2e: running in a private network namespace", file=sys.stderr)
    program = unittest.main(module="__main__", exit=False, verbosity=2)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped and len(result.skipped) >= result.testsRun:
        sys.exit(77)
    sys.exit(0)


__all__ = [
    "Answer", "Client", "ClientHome", "ClientTestCase", "Config", "Display", "Endpoint", "Fixture",
    "Outcome", "Page", "PageError", "Proxy", "ProxyRequest", "Request", "SessionBus", "UNDEFINED", "load_config",
    "main", "page_html", "shared_display", "ticket", "wait_until",
]
