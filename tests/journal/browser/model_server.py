#!/usr/bin/env python3
"""A stand-in for the language model server that condense asks: it answers the
narrative and the reading-list requests with fixed texts. Prints its port."""
import json
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer

NARRATIVE = "You read Jörg Müller's mail about the Lisbon offsite venue, then went through Slack and your notes."
READING = "- Re: Q3 offsite venue: the deposit of €4,800 needs your sign-off\n- #design: the launch moves a week"


class Handler(BaseHTTPRequestHandler):
    def _send(self, body):
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self._send({"object": "list", "data": [{"id": "stand-in", "object": "model"}]})

    def do_POST(self):
        request = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))))
        prompt = request["messages"][-1]["content"]
        content = READING if "List up to 5" in prompt else NARRATIVE
        self._send({"choices": [{"message": {"role": "assistant", "content": content}}]})

    def log_message(self, *args):
        pass


server = HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
