#!/usr/bin/python3
"""SMTP server for the tests, on loopback only.

Run with Debian's interpreter (/usr/bin/python3): it needs python3-aiosmtpd
and python3-cryptography.

    smtp_peer.py --dir DIR [--reply-delay-ms N] [--slow-workers N]

Makes a private CA and server certificates under DIR, listens on free ports
of 127.0.0.1 and, once every listener is up, writes DIR/peer.env with
shell-style lines (QZ_TEST_SMTP_*=value) that name them.  Runs until it gets
SIGTERM or SIGINT.

Listeners:
  PORT          plain SMTP
  TLS_PORT      implicit TLS, certificate for "localhost" and 127.0.0.1
  WRONGNAME_PORT implicit TLS, certificate for "mail.example.invalid" only
  SILENT_PORT   accepts and never says a word (no greeting)
  STARTTLS_PORT plain SMTP that offers STARTTLS and refuses every command
                but EHLO/HELO/NOOP/RSET/QUIT before it with
                "530 Must issue a STARTTLS command first" (as port 587)
  SLOW_PORT, SLOW_TLS_PORT  like PORT and TLS_PORT, every reply delayed by
                --reply-delay-ms (as over a network): once per reply, so the
                lines of a multi-line reply come together.  Served by
                --slow-workers processes (default 4) so that many sessions
                run side by side as against a real server, none waiting for
                another's turn on one interpreter

AUTH LOGIN (also without TLS) accepts USER with PASSWORD, made up per run;
a client need not log in.

Scripted behaviour per address: the file DIR/rules/<address in lower case>
holds lines "<STEP> <action>", STEP one of MAIL (looked up by the sender),
RCPT or END (by the recipient; END is the reply after the message data).
The action is a reply ("550 5.1.1 No such user"), "stall" (never answer),
"close" (drop the connection), "delay <ms>" (then go on) or "drip <ms>"
(a reply that never ends: one byte every <ms>, lines "250-slow", until the
client goes).  The files are read at every command, so a test writes them
before it sends.

AUTH: the session's transcript notes the login name tried ("# login NAME";
never the password), so a test with a login of its own counts its attempts.

Records:
  DIR/transcripts/<n>.log  one per session: "C: " client lines and "S: "
      server lines, written before the reply goes out; AUTH data is shown
      as <auth data>, message data as <message of N bytes>.
  DIR/messages/<recipient>/<n>.eml  every accepted message as received
      (dot-stuffing undone), written before the final reply.
"""
import argparse
import asyncio
import datetime
import ipaddress
import multiprocessing
import os
import secrets
import signal
import socket
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

HOST = "127.0.0.1"
warnings.filterwarnings("ignore", category=DeprecationWarning)


def _name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def _write_key(path, key):
    with open(path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM,
                                  serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    os.chmod(path, 0o600)


def _write_cert(path, cert):
    with open(path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))


def make_certificates(folder):
    """A CA and two server certificates signed by it."""
    os.makedirs(folder, exist_ok=True)
    now = datetime.datetime.utcnow()
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = (x509.CertificateBuilder()
          .subject_name(_name("qz test CA")).issuer_name(_name("qz test CA"))
          .public_key(ca_key.public_key())
          .serial_number(x509.random_serial_number())
          .not_valid_before(now - datetime.timedelta(days=1))
          .not_valid_after(now + datetime.timedelta(days=30))
          .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
          .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False,
                                       key_encipherment=False, data_encipherment=False,
                                       key_agreement=False, key_cert_sign=True, crl_sign=True,
                                       encipher_only=False, decipher_only=False), critical=True)
          .add_extension(x509.SubjectKeyIdentifier.from_public_key(ca_key.public_key()),
                         critical=False)
          .sign(ca_key, hashes.SHA256()))
    _write_cert(os.path.join(folder, "ca.pem"), ca)

    def leaf(stem, sans):
        key = ec.generate_private_key(ec.SECP256R1())
        cert = (x509.CertificateBuilder()
                .subject_name(_name("qz test server")).issuer_name(ca.subject)
                .public_key(key.public_key())
                .serial_number(x509.random_serial_number())
                .not_valid_before(now - datetime.timedelta(days=1))
                .not_valid_after(now + datetime.timedelta(days=30))
                .add_extension(x509.SubjectAlternativeName(sans), critical=False)
                .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]),
                               critical=False)
                .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
                    ca_key.public_key()), critical=False)
                .sign(ca_key, hashes.SHA256()))
        _write_cert(os.path.join(folder, stem + ".pem"), cert)
        _write_key(os.path.join(folder, stem + ".key"), key)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(os.path.join(folder, stem + ".pem"),
                            os.path.join(folder, stem + ".key"))
        return ctx

    good = leaf("server", [x509.DNSName("localhost"),
                           x509.IPAddress(ipaddress.ip_address("127.0.0.1"))])
    wrong = leaf("wrongname", [x509.DNSName("mail.example.invalid")])
    return os.path.join(folder, "ca.pem"), good, wrong


class SharedCounter:
    """1, 2, 3 ... across the peer's processes (made before they fork)."""

    def __init__(self):
        self.value = multiprocessing.Value("q", 0)

    def __iter__(self):
        return self

    def __next__(self):
        with self.value.get_lock():
            self.value.value += 1
            return self.value.value


class Peer:
    def __init__(self, folder, user, password):
        self.folder = folder
        self.user = user.encode()
        self.password = password.encode()
        self.sessions = SharedCounter()
        self.messages = SharedCounter()
        for sub in ("rules", "transcripts", "messages"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)

    @staticmethod
    def _safe(address):
        address = (address or "").strip().lower()
        return "".join(c if (c.isalnum() or c in "@.-_+") else "_" for c in address) or "_"

    def rules_for(self, address, step):
        path = os.path.join(self.folder, "rules", self._safe(address))
        try:
            with open(path, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except OSError:
            return []
        out = []
        for line in lines:
            head, _, action = line.strip().partition(" ")
            if head.upper() == step:
                out.append(action.strip())
        return out

    async def apply(self, server, address, step):
        """None to go on, or the reply to give."""
        for action in self.rules_for(address, step):
            word = action.split(" ", 1)[0].lower()
            if word == "stall":
                server.note("# stalled at " + step)
                await asyncio.sleep(24 * 3600)
            elif word == "close":
                server.note("# closed at " + step)
                server.transport.close()
                return "421 closing"
            elif word == "delay":
                await asyncio.sleep(int(action.split()[1]) / 1000.0)
            elif word == "drip":
                pause = int(action.split()[1]) / 1000.0
                server.note("# dripping at " + step)
                transport = server.transport
                while transport is not None and not transport.is_closing():
                    for byte in b"250-slow\r\n":
                        if transport.is_closing():
                            break
                        transport.write(bytes([byte]))
                        await asyncio.sleep(pause)
                server.note("# drip ended at " + step)
                return "421 closing"
            elif action:
                return action
        return None

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword):
            server.note("# login " + auth_data.login.decode("utf-8", "replace"))
        ok = (isinstance(auth_data, LoginPassword)
              and secrets.compare_digest(auth_data.login, self.user)
              and secrets.compare_digest(auth_data.password, self.password))
        return AuthResult(success=ok, handled=False)

    def store(self, envelope):
        number = next(self.messages)
        for rcpt in envelope.rcpt_tos:
            folder = os.path.join(self.folder, "messages", self._safe(rcpt))
            os.makedirs(folder, exist_ok=True)
            path = os.path.join(folder, "%06d.eml" % number)
            with open(path + ".tmp", "wb") as f:
                f.write(envelope.original_content)
            os.replace(path + ".tmp", path)


class Handler:
    def __init__(self, peer):
        self.peer = peer

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        reply = await self.peer.apply(server, address, "MAIL")
        if reply:
            return reply
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        reply = await self.peer.apply(server, address, "RCPT")
        if reply:
            return reply
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        for rcpt in envelope.rcpt_tos:
            reply = await self.peer.apply(server, rcpt, "END")
            if reply:
                return reply
        self.peer.store(envelope)
        return "250 2.0.0 OK queued"


class RecordingReader:
    """The session's reader, writing each client line to the transcript."""

    def __init__(self, reader, server):
        self._reader = reader
        self._server = server

    def _record(self, line):
        s = self._server
        if s.in_data:
            if line in (b".\r\n", b".\n"):
                s.in_data = False
                s.note("C: <message of %d bytes>" % s.data_bytes)
                s.note("C: .")
            else:
                s.data_bytes += len(line)
        elif s.in_auth:
            s.note("C: <auth data>")
        else:
            text = line.rstrip(b"\r\n").decode("utf-8", "replace")
            words = text.split()
            if words and words[0].upper() == "AUTH" and len(words) > 2:
                text = " ".join(words[:2]) + " <auth data>"
            s.note("C: " + text)

    async def readuntil(self, separator=b"\n"):
        line = await self._reader.readuntil(separator)
        self._record(line)
        return line

    async def readline(self):
        line = await self._reader.readline()
        if line:
            self._record(line)
        return line

    def __getattr__(self, name):
        return getattr(self._reader, name)


class PeerSMTP(SMTP):
    def __init__(self, handler, peer, listener, delay, **kwargs):
        super().__init__(handler, **kwargs)
        self.peer = peer
        self.listener = listener
        self.delay = delay
        self.in_data = False
        self.in_auth = False
        self.data_bytes = 0
        self.tfile = None
        self.continued = False  # the last line sent was not the reply's last

    def note(self, text):
        if self.tfile:
            self.tfile.write(text + "\n")
            self.tfile.flush()

    def connection_made(self, transport):
        if self.tfile is None:
            number = next(self.peer.sessions)
            path = os.path.join(self.peer.folder, "transcripts", "%06d.log" % number)
            self.tfile = open(path, "w", encoding="utf-8")
            self.note("# session %d on %s" % (number, self.listener))
        super().connection_made(transport)

    def connection_lost(self, error):
        self.note("# closed")
        if self.tfile:
            self.tfile.close()
            self.tfile = None
        super().connection_lost(error)

    def _client_connected_cb(self, reader, writer):
        super()._client_connected_cb(RecordingReader(reader, self), writer)

    async def push(self, status):
        text = status if isinstance(status, str) else status.decode("utf-8", "replace")
        # A reply is delayed once, before its first line ("250-..." lines
        # continue it); asyncio.sleep lets the other sessions run meanwhile.
        if self.delay and not self.continued:
            await asyncio.sleep(self.delay)
        self.continued = len(text) > 3 and text[3] == "-"
        self.note("S: " + text)
        self.in_auth = text.startswith("334")
        if text.startswith("354"):
            self.in_data = True
            self.data_bytes = 0
        await super().push(status)


async def silent_client(reader, writer):
    try:
        while await reader.read(4096):
            pass
    finally:
        writer.close()


def listening_socket():
    sock = socket.create_server((HOST, 0), backlog=128)
    sock.setblocking(False)
    return sock


def make_factory(peer, loop):
    handler = Handler(peer)

    def factory(listener, delay=0.0, **extra):
        return lambda: PeerSMTP(handler, peer, listener, delay, hostname="qz-test-peer",
                                auth_require_tls=False, authenticator=peer.authenticate,
                                enable_SMTPUTF8=False, loop=loop, **extra)
    return factory


async def serve_slow(peer, delay, good_ctx, slow, slow_tls, parent_gone):
    """A worker process: the slow listeners, until the first process ends."""
    loop = asyncio.get_running_loop()
    factory = make_factory(peer, loop)
    servers = [await loop.create_server(factory("slow", delay), sock=slow),
               await loop.create_server(factory("slow-tls", delay), sock=slow_tls, ssl=good_ctx)]
    stop = asyncio.Event()
    loop.add_reader(parent_gone, stop.set)
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    for server in servers:
        server.close()


async def serve(peer, good_ctx, wrong_ctx, slow, slow_tls, env_lines, env_file):
    loop = asyncio.get_running_loop()
    factory = make_factory(peer, loop)
    servers = {
        "PORT": await loop.create_server(factory("plain"), HOST, 0),
        "TLS_PORT": await loop.create_server(factory("tls"), HOST, 0, ssl=good_ctx),
        "WRONGNAME_PORT": await loop.create_server(factory("wrongname"), HOST, 0, ssl=wrong_ctx),
        "SILENT_PORT": await asyncio.start_server(silent_client, HOST, 0),
        "STARTTLS_PORT": await loop.create_server(
            factory("starttls", tls_context=good_ctx, require_starttls=True), HOST, 0),
    }
    lines = list(env_lines)
    for key, server in servers.items():
        lines.append("QZ_TEST_SMTP_%s=%d" % (key, server.sockets[0].getsockname()[1]))
    lines.append("QZ_TEST_SMTP_SLOW_PORT=%d" % slow.getsockname()[1])
    lines.append("QZ_TEST_SMTP_SLOW_TLS_PORT=%d" % slow_tls.getsockname()[1])
    with open(env_file + ".tmp", "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(env_file + ".tmp", 0o600)
    os.replace(env_file + ".tmp", env_file)

    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    for server in servers.values():
        server.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--reply-delay-ms", type=int, default=10)
    ap.add_argument("--slow-workers", type=int, default=4,
                    help="processes serving the slow ports (sessions there run side by side "
                         "as with a server on another machine, not on one interpreter's core)")
    args = ap.parse_args()
    folder = os.path.abspath(args.dir)
    os.makedirs(folder, exist_ok=True)
    env_file = os.path.join(folder, "peer.env")
    if os.path.exists(env_file):
        os.remove(env_file)

    ca_file, good_ctx, wrong_ctx = make_certificates(os.path.join(folder, "tls"))
    user = "qz-test"
    password = secrets.token_urlsafe(12)
    peer = Peer(folder, user, password)
    delay = max(args.reply_delay_ms, 0) / 1000.0
    env_lines = ["QZ_TEST_SMTP_HOST=" + HOST,
                 "QZ_TEST_SMTP_DIR=" + folder,
                 "QZ_TEST_SMTP_CA=" + ca_file,
                 "QZ_TEST_SMTP_USER=" + user,
                 "QZ_TEST_SMTP_PASSWORD=" + password,
                 "QZ_TEST_SMTP_REPLY_DELAY_MS=%d" % args.reply_delay_ms]

    # The slow listeners are served by worker processes that share the
    # listening sockets; a worker ends when this process does (its end of
    # the pipe reads end-of-file).
    slow, slow_tls = listening_socket(), listening_socket()
    parent_gone, alive = os.pipe()
    workers = []
    for _ in range(max(args.slow_workers, 1)):
        pid = os.fork()
        if pid == 0:
            os.close(alive)
            try:
                asyncio.run(serve_slow(peer, delay, good_ctx, slow, slow_tls, parent_gone))
            finally:
                os._exit(0)
        workers.append(pid)
    os.close(parent_gone)
    try:
        asyncio.run(serve(peer, good_ctx, wrong_ctx, slow, slow_tls, env_lines, env_file))
    finally:
        os.close(alive)
        for pid in workers:
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        for pid in workers:
            try:
                os.waitpid(pid, 0)
            except OSError:
                pass


if __name__ == "__main__":
    if sys.version_info < (3, 7):
        sys.exit("python 3.7 or later needed")
    main()
