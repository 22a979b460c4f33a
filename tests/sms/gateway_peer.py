#!/usr/bin/python3
"""A loopback SMS gateway for the tests: speaks the gateway's XML-over-HTTP
protocol (SEND, GETPRICE, GETSTATUS, BALANCE) on 127.0.0.1.

Every account (the <username> of a request) has its own behaviour and its
own record of requests, so tests running at once do not disturb each other.
Control, in JSON over HTTP on the same port:
  POST /control/account   {"login": ..., settings below}  (re)creates the account
  GET  /control/requests?login=L   the account's requests, oldest first
  GET  /control/busy?login=L       how many of the account's requests the
                                   gateway is still carrying out (a request
                                   whose client hung up included)
Account settings (all optional):
  password        accepted password (default "secret"); another gives -1
  balance         credits text of BALANCE (default "100")
  price           credits per number and part (default "0.5")
  refuse          {"phone": code} a SEND holding the phone answers the code
  refuse_sends    {"n": code} the n-th SEND (1-based) answers the code
  credits_for     {"phone": text} a SEND or GETPRICE holding the phone (key
                  "*": any) answers its status with this <credits> text
                  instead of the price; null leaves <credits> out
  credits_for_ops operations that credits_for applies to (default both)
  drop            [phones] a SEND holding one closes the connection unanswered
  delay_ms        delay before each answer
  delay_ops       operations that get delay_ms (default: every one)
  delay_skip      the first n requests of those operations get no delay
  hang_ms         delay of a request that should run into the client's time-out
  status_word     word GETSTATUS gives to known ids (default "DELIVERED")
  status_words    {"messageid": word} the word of those ids instead
  refuse_status   {"n": code} the n-th GETSTATUS (1-based) answers the code
  keep_ids        true: the ids the account's earlier SENDs took stay known
  answers         list of raw answer texts served, in order, before the
                  protocol's own answers
  redirect        answer every request with a redirect to this URL
  http_status     HTTP status of the gateway's answers (default 200); the
                  body stays what it would be, success included
  http_status_ops operations that get http_status (default: every one)
Usage: gateway_peer.py PORTFILE [CERT KEY]
  writes the chosen port to PORTFILE; with a certificate and its key a
  second listener speaks https, and its port follows on the same line.
"""
import base64
import json
import re
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
ACCOUNTS = {}   # login -> settings dict (with runtime state)
RECORDS = {}    # login -> [request dict]
BUSY = {}       # login -> requests being carried out


def tag(xml, name):
    m = re.search(r"<%s>(.*?)</%s>" % (name, name), xml, re.S)
    return m.group(1) if m else None


def response(status, credits=None):
    body = '<?xml version="1.0" encoding="UTF-8"?>\r\n<RESPONSE>\r\n<status>%s</status>\r\n' % status
    if credits is not None:
        body += "<credits>%s</credits>\r\n" % credits
    return body + "</RESPONSE>\r\n"


def parts_of(text):
    cyr = any("\u0410" <= c <= "\u044f" or c in "\u0401\u0451" for c in text)
    size = 70 if cyr else 160
    return max(1, (len(text) + size - 1) // size)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def send_text(self, code, text, ctype="text/xml; charset=utf-8", extra=None):
        acc = getattr(self, "account", None)
        if acc and code == 200 and acc.get("http_status"):
            ops = acc.get("http_status_ops")
            if not ops or getattr(self, "operation", None) in ops:
                code = acc["http_status"]
        data = text.encode("utf-8")
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        if url.path == "/control/requests":
            login = urllib.parse.parse_qs(url.query).get("login", [""])[0]
            with LOCK:
                recs = list(RECORDS.get(login, []))
            self.send_text(200, json.dumps(recs), "application/json")
        elif url.path == "/control/busy":
            login = urllib.parse.parse_qs(url.query).get("login", [""])[0]
            with LOCK:
                busy = BUSY.get(login, 0)
            self.send_text(200, json.dumps({"busy": busy}), "application/json")
        else:
            # Only a followed redirect comes here: record it under ?login=.
            login = urllib.parse.parse_qs(url.query).get("login", [""])[0]
            with LOCK:
                RECORDS.setdefault(login, []).append({
                    "method": "GET", "path": url.path, "version": self.request_version,
                    "headers": [[k, v] for k, v in self.headers.items()], "body": ""})
            self.send_text(404, "not found", "text/plain")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        raw = self.rfile.read(length) if length else b""
        url = urllib.parse.urlparse(self.path)
        if url.path == "/control/account":
            cfg = json.loads(raw.decode("utf-8"))
            cfg.setdefault("password", "secret")
            cfg["sends"] = 0
            cfg["statuses"] = 0
            cfg["ids"] = {}
            with LOCK:
                if cfg.get("keep_ids") and cfg["login"] in ACCOUNTS:
                    cfg["ids"] = ACCOUNTS[cfg["login"]]["ids"]
                ACCOUNTS[cfg["login"]] = cfg
                RECORDS[cfg["login"]] = []
            self.send_text(200, "ok", "text/plain")
            return
        if url.path == "/control/stop":
            self.send_text(200, "bye", "text/plain")
            threading.Thread(target=self.server.shutdown, daemon=True).start()
            return
        self.gateway(url, raw)

    def gateway(self, url, raw):
        text = raw.decode("utf-8", "replace")
        xml = text[4:] if text.startswith("XML=") else text
        login = tag(xml, "username") or ""
        with LOCK:
            BUSY[login] = BUSY.get(login, 0) + 1
        try:
            self.carry_out(url, raw, xml, login)
        finally:
            with LOCK:
                BUSY[login] -= 1

    def carry_out(self, url, raw, xml, login):
        self.operation = tag(xml, "operation")
        with LOCK:
            acc = ACCOUNTS.get(login)
        self.account = acc
        with LOCK:
            RECORDS.setdefault(login, []).append({
                "method": self.command, "path": url.path, "version": self.request_version,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": base64.b64encode(raw).decode("ascii")})
        if acc is None:
            self.send_text(200, response(-1))
            return
        if acc.get("redirect"):
            self.send_text(302, "", extra={"Location": acc["redirect"]})
            return
        if acc.get("delay_ms") and (not acc.get("delay_ops") or self.operation in acc["delay_ops"]):
            with LOCK:
                acc["delayed"] = acc.get("delayed", 0) + 1
                skip = acc["delayed"] <= acc.get("delay_skip", 0)
            if not skip:
                time.sleep(acc["delay_ms"] / 1000.0)
        with LOCK:
            queued = acc.get("answers") or []
            canned = queued.pop(0) if queued else None
        if canned is not None:
            if acc.get("hang_ms"):
                time.sleep(acc["hang_ms"] / 1000.0)
            self.send_text(200, canned)
            return
        if acc.get("hang_ms"):
            time.sleep(acc["hang_ms"] / 1000.0)
        if tag(xml, "password") != acc["password"]:
            self.send_text(200, response(-1))
            return
        op = tag(xml, "operation")
        if op == "BALANCE":
            self.send_text(200, response(0, acc.get("balance", "100")))
        elif op in ("SEND", "GETPRICE"):
            self.send_or_price(acc, op, xml)
        elif op == "GETSTATUS":
            self.status(acc, xml)
        else:
            self.send_text(200, response(-2))

    def send_or_price(self, acc, op, xml):
        m = re.search(r"<text><!\[CDATA\[(.*?)\]\]></text>", xml, re.S)
        if tag(xml, "sender") is None or m is None or tag(xml, "numbers") is None:
            self.send_text(200, response(-2))
            return
        numbers = re.findall(r'<number(?: messageID="([^"]*)")?>([^<]*)</number>', xml)
        price = float(acc.get("price", "0.5")) * parts_of(m.group(1)) * len(numbers)
        credits = ("%.4f" % price).rstrip("0").rstrip(".")
        named = acc.get("credits_for", {})
        if acc.get("credits_for_ops") and op not in acc["credits_for_ops"]:
            named = {}
        for p in [p for _, p in numbers] + ["*"]:
            if p in named:
                credits = named[p]
                break
        if op == "GETPRICE":
            self.send_text(200, response(0, credits))
            return
        with LOCK:
            acc["sends"] += 1
            n = acc["sends"]
        phones = [p for _, p in numbers]
        if any(p in acc.get("drop", []) for p in phones):
            self.close_connection = True
            self.connection.shutdown(2)
            return
        code = acc.get("refuse_sends", {}).get(str(n))
        for p in phones:
            if code is None and p in acc.get("refuse", {}):
                code = acc["refuse"][p]
        if code is not None:
            self.send_text(200, response(code))
            return
        with LOCK:
            for mid, _ in numbers:
                if mid:
                    acc["ids"][mid] = time.strftime("%Y-%m-%d %H:%M:%S")
        self.send_text(200, response(len(numbers), credits))

    def status(self, acc, xml):
        ids = re.findall(r"<messageid>([^<]*)</messageid>", xml)
        words = acc.get("status_words", {})
        with LOCK:
            acc["statuses"] += 1
            n = acc["statuses"]
        code = acc.get("refuse_status", {}).get(str(n))
        if code is not None:
            self.send_text(200, response(code))
            return
        out = ['<?xml version="1.0" encoding="UTF-8"?>', "<deliveryreport>"]
        with LOCK:
            for mid in ids:
                sent = acc["ids"].get(mid)
                word = words.get(mid, acc.get("status_word", "DELIVERED"))
                if sent is None:
                    out.append('<message id="%s" sentdate="0000-00-00 00:00:00" donedate="0000-00-00 00:00:00" '
                               'status=""/>' % mid)
                else:
                    out.append('<message id="%s" sentdate="%s" donedate="%s" status="%s"/>' % (mid, sent, sent, word))
        out.append("</deliveryreport>")
        self.send_text(200, "\r\n".join(out) + "\r\n")


class Server(ThreadingHTTPServer):
    # Tests at once, each polling its record, and the client's bare probe
    # connections: a short accept queue would drop connections under load.
    request_queue_size = 128
    daemon_threads = True


def main():
    import os
    import ssl
    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ports = [str(server.server_address[1])]
    if len(sys.argv) > 3:
        tls = Server(("127.0.0.1", 0), Handler)
        tls.daemon_threads = True
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[2], sys.argv[3])
        # The handshake runs in the request's own thread, not in the accept
        # loop: a client that stalls or refuses the certificate must not hold
        # up the connections behind it.
        tls.socket = ctx.wrap_socket(tls.socket, server_side=True, do_handshake_on_connect=False)
        ports.append(str(tls.server_address[1]))
        threading.Thread(target=tls.serve_forever, daemon=True).start()
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(" ".join(ports) + "\n")
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
