#!/usr/bin/env python3
"""A loopback HTTPS stand-in for the ERP's bind endpoint, for the HTTP client's tests.

Makes a throwaway self-signed certificate for 127.0.0.1, listens on a free
port and prints one line, "<port> <certificate file>", once it accepts
connections. It ends when its standard input closes (the test is done or
gone). Paths:

  /echo       200, the request as JSON: method, target, version, header lines, body
  /grant      200, a valid grant
  /redirect   302 to /grant, with a valid grant as its body too
  /truncated  200 announcing 100 bytes of body and sending 10
  /silent     reads the request and never answers
"""

import http.server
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
        server = Server(("127.0.0.1", 0), Handler)
        # The handshake happens in each connection's own thread, so one slow
        # client cannot hold up the others.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        print(server.server_address[1], cert, flush=True)
        sys.stdin.read()  # until the test closes its end


if __name__ == "__main__":
    main()
