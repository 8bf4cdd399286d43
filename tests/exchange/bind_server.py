#!/usr/bin/env python3
"""A loopback HTTPS stand-in for the ERP's bind endpoint, for the HTTP client's tests.

Makes a throwaway self-signed certificate for 127.0.0.1, listens on a free
port, runs a CONNECT proxy on another and prints one line, "<port>
<certificate file> <proxy port> <proxy log>", once both accept connections.
The proxy tunnels to loopback ports only and appends each request line it
reads ("CONNECT 127.0.0.1:PORT HTTP/1.1") to the log file. It ends when its standard input closes (the test is done or
gone). Paths:

  /echo       200, the request as JSON: method, target, version, header lines, body
  /grant      200, a valid grant
  /redirect   302 to /grant, with a valid grant as its body too
  /truncated  200 announcing 100 bytes of body and sending 10
  /silent     reads the request and never answers
"""

import http.server
import select
import socket
import socketserver
import json
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import time

GRANT = json.dumps({"profile": "0123456789abcdef0123456789abcdef", "leaseMs": 60000}).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path == "/echo":
            echo = {
                "method": self.command,
                "target": self.path,
                "version": self.request_version,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
            }
            self.answer(200, json.dumps(echo).encode())
        elif self.path == "/grant":
            self.answer(200, GRANT)
        elif self.path == "/redirect":
            self.answer(302, GRANT, [("Location", "/grant")])
        elif self.path == "/truncated":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(GRANT[:10])
            self.wfile.flush()
            self.close_connection = True
        elif self.path == "/silent":
            time.sleep(3600)
        else:
            self.answer(404, b"{}")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that refuse the certificate or give up are part of the tests


class Proxy(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass


def proxy_handler(log_path):
    lock = threading.Lock()

    class Tunnel(socketserver.BaseRequestHandler):
        def handle(self):
            head = b""
            while b"\r\n\r\n" not in head:
                more = self.request.recv(4096)
                if not more:
                    return
                head += more
            line = head.split(b"\r\n", 1)[0].decode("latin-1")
            with lock, open(log_path, "a") as log:
                log.write(line + "\n")
            method, target, _ = (line.split(" ") + ["", "", ""])[:3]
            host, _, port = target.rpartition(":")
            if method != "CONNECT" or host != "127.0.0.1" or not port.isdigit():
                self.request.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                return
            upstream = socket.create_connection((host, int(port)))
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            ends = [self.request, upstream]
            while True:
                ready, _, _ = select.select(ends, [], [])
                for end in ready:
                    data = end.recv(65536)
                    if not data:
                        upstream.close()
                        return
                    (upstream if end is self.request else self.request).sendall(data)

    return Tunnel


def main():
    with tempfile.TemporaryDirectory(prefix="korvel-bind-server-") as tmp:
        cert = os.path.join(tmp, "cert.pem")
        key = os.path.join(tmp, "key.pem")
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
             "-addext", "subjectAltName=IP:127.0.0.1"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        # No session tickets: a client resuming a session made under another
        # trust setting would not check the certificate again, and the
        # untrusted-certificate case would pass for the wrong reason.
        context.options |= ssl.OP_NO_TICKET
        context.num_tickets = 0
        server = Server(("127.0.0.1", 0), Handler)
        # The handshake happens in each connection's own thread, so one slow
        # client cannot hold up the others.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        log = os.path.join(tmp, "proxy.log")
        open(log, "w").close()
        proxy = Proxy(("127.0.0.1", 0), proxy_handler(log))
        threading.Thread(target=proxy.serve_forever, daemon=True).start()
        print(server.server_address[1], cert, proxy.server_address[1], log, flush=True)
        sys.stdin.read()  # until the test closes its end


if __name__ == "__main__":
    main()
