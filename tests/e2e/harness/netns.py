"""A private network namespace for one test process.

The client is built to reach its fixture origins through a proxy on a fixed
loopback port, so two test runs on one machine would meet on the same ports.
In a network namespace of its own (only a loopback interface) a run has those
ports to itself and no way out to the internet. Creating one needs root (or
CAP_SYS_ADMIN); without it the run uses the machine's loopback, and ctest's
resource lock keeps the e2e tests of one build apart.
"""

import ctypes
import fcntl
import os
import socket
import struct

CLONE_NEWNET = 0x40000000
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1


def isolate() -> bool:
    """Moves this process (and what it starts later) into a new network
    namespace with loopback up. Call before any thread or socket exists.
    False when not allowed, or when KORVEL_E2E_NETNS=0 asks not to."""
    if os.environ.get("KORVEL_E2E_NETNS") == "0":
        return False
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        return False
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH22x", fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH22x", b"lo", flags | IFF_UP))
    return True
