# Answers every HTTP request with the requester's address, in the shapes of
# an address-echo service ("/", "/?format=json", "/.json", "/json/"), a
# geolocation service ("/json") and a DNS leak-test service ("/json/",
# "/dnsleak", which report the requester as the resolver it saw). Listens on
# every address of its network namespace, port 80, IPv4 and IPv6.
#
# Like a public service behind which the test bed's private networks sit, it
# sees each IPv4 caller as a public address: 10.x.y.z is reported as
# 11.x.y.z (only a public address counts as evidence in a leak verdict).
import http.server
import json
import socket
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def caller(self):
        address = self.client_address[0]
        if address.startswith("::ffff:"):
            address = address[7:]
        if address.startswith("10."):
            address = "11." + address[3:]
        return address

    def send(self, body, kind):
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        path, _, query = self.path.partition("?")
        caller = self.caller()
        if path == "/json":
            self.send(json.dumps({"ip": caller, "country_name": "Testland", "country_code": "DE"}),
                      "application/json")
        elif path == "/dnsleak":
            self.send(json.dumps({"dns": [caller]}), "application/json")
        elif path in ("/.json", "/json/") or query == "format=json":
            self.send(json.dumps({"ip": caller, "dns_servers": [caller]}), "application/json")
        else:
            self.send(caller + "\n", "text/plain")

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6
    allow_reuse_address = True
    daemon_threads = True

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


server = Server(("::", 80), Handler)
print("ready", flush=True)
sys.stdout.flush()
server.serve_forever()
