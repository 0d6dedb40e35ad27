# A feed that announces version 9.0.0.0 and serves its updater image slowly
# (10 MiB of zeros, 64 KiB every 0.3 s), so that a download is still under way
# when a test looks at it. FEED holds its version file and signed manifest.
# Usage: python3 slow_feed.py PORT FEED
import http.server
import os
import sys
import time

FEED = sys.argv[2]


class SlowFeed(http.server.BaseHTTPRequestHandler):
    # Connections stay open until the launcher closes them: a server that closes
    # first keeps the port in TIME_WAIT, and the next test could not listen on it.
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path in ("/CorvanaVersion.txt", "/CorvanaManifest.plist"):
            with open(os.path.join(FEED, self.path[1:]), "rb") as served:
                self.reply(served.read())
        elif self.path == "/CorvanaUpdater_9.0.0.0.dmg":
            length = 10 * 1024 * 1024
            self.send_response(200)
            self.send_header("Content-Length", str(length))
            self.end_headers()
            try:
                for _ in range(length // 65536):
                    self.wfile.write(bytes(65536))
                    self.wfile.flush()
                    time.sleep(0.3)
            except OSError:
                pass  # the launcher let go
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    def reply(self, body):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), SlowFeed)
print("listening", flush=True)
server.serve_forever()
