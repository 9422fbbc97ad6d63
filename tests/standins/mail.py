#!/usr/bin/python3
"""A small SMTP server that plays the platform's mail server in tests and local
runs: implicit TLS (TLS from the first byte, no STARTTLS) with a self-signed
certificate made at start, AUTH PLAIN with one fixed account, and every
accepted message kept as files in a folder. Run with Debian's python3
(python3-aiosmtpd, python3-cryptography).

The certificate (cert.pem, for 127.0.0.1 only) and its key (key.pem)
are written into --state-dir; clients trust cert.pem as their CA file.

Each accepted message becomes two files in --maildir (emptied at start), named by arrival
(<nanoseconds since the epoch, 20 digits>-<sequence, 6 digits>, so that names
sort by arrival):
  NAME.eml    the message exactly as received (after SMTP dot-unstuffing)
  NAME.json   written after NAME.eml, so its presence means the message is
              complete:
              {"envelope_from": "...", "envelope_to": ["..."],
               "headers": [["Name", "value as sent, unfolded"], ...],
               "subject": "decoded", "from": {"name": "decoded", "address": "..."},
               "to": {"name": "...", "address": "..."},
               "html": "the text/html part, transfer encoding and charset decoded",
               "defects": ["what a strict reader would object to", ...]}
The parsed view comes from Python's own mail parser, so it checks the sender's
encoding independently of the sender's code. That parser forgives a few things
that other readers do not; "defects" adds those: an encoded word that is not
whole characters on its own or is longer than 75 characters, and a line longer
than 998 characters.

Mail from a session that has not authenticated is refused with 530. Logging is
limited to errors, so no password ever reaches the output.
"""
import argparse
import base64
import datetime
import email
import email.policy
import hmac
import ipaddress
import itertools
import json
import logging
import os
import quopri
import re
import signal
import ssl
import sys
import threading
import time
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


def make_certificate(state_dir):
    """Writes a fresh self-signed certificate and key; returns their paths."""
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "mail stand-in")])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder()
            .subject_name(name).issuer_name(name)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(minutes=5))
            .not_valid_after(now + datetime.timedelta(days=365))
            # The address clients use, and nothing else, so that a test can try another name.
            .add_extension(x509.SubjectAlternativeName([
                x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .sign(key, hashes.SHA256()))
    cert_path = os.path.join(state_dir, "cert.pem")
    key_path = os.path.join(state_dir, "key.pem")
    fd = os.open(key_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    return cert_path, key_path


def write_atomically(path, data):
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


def unfold(value):
    return re.sub(r"\r?\n(?=[ \t])", "", value)


ENCODED_WORD = re.compile(r"=\?([^?]+)\?([BbQq])\?([^?]*)\?=")


def strict_defects(msg, raw_headers, raw):
    found = ["%s: %s" % (part.get_content_type(), type(d).__name__) for part in msg.walk() for d in part.defects]
    found += ["%s: %s" % (name, type(d).__name__) for name in msg.keys() for d in msg[name].defects]
    for name, value in raw_headers:
        for number, match in enumerate(ENCODED_WORD.finditer(value), 1):
            charset, encoding, text = match.groups()
            if len(match.group(0)) > 75:
                found.append("%s: encoded word %d is longer than 75 characters" % (name, number))
            try:
                data = (base64.b64decode(text, validate=True) if encoding in "Bb"
                        else quopri.decodestring(text.encode("ascii"), header=True))
                data.decode(charset)
            except (ValueError, LookupError):  # UnicodeError and binascii.Error are ValueErrors
                found.append("%s: encoded word %d is not whole %s characters" % (name, number, charset))
    if any(len(line) > 998 for line in raw.split(b"\r\n")):
        found.append("a line is longer than 998 characters")
    return found


def parsed_view(raw):
    """What a mail reader shows of the message: decoded subject, addresses and HTML."""
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    raw_headers = [[k, unfold(v)] for k, v in email.message_from_bytes(raw, policy=email.policy.compat32).items()]
    view = {"headers": raw_headers, "subject": str(msg.get("Subject", ""))}
    for field in ("from", "to"):
        header = msg.get(field)
        address = header.addresses[0] if header is not None and header.addresses else None
        view[field] = {"name": address.display_name if address else "",
                       "address": address.addr_spec if address else ""}
    body = msg.get_body(preferencelist=("html",))
    view["html"] = (body.get_payload(decode=True) or b"").decode(body.get_content_charset() or "utf-8",
                                                                  "replace") if body else ""
    view["defects"] = strict_defects(msg, raw_headers, raw)
    return view


class Maildir:
    def __init__(self, path):
        self.path = path
        self.sequence = itertools.count()
        self.lock = threading.Lock()
        os.makedirs(path, exist_ok=True)
        for name in os.listdir(path):  # each start begins empty, like the state of the other stand-ins
            os.remove(os.path.join(path, name))

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            name = "%020d-%06d" % (time.time_ns(), next(self.sequence))
        raw = envelope.original_content
        record = {"envelope_from": envelope.mail_from, "envelope_to": list(envelope.rcpt_tos),
                  "headers": [], "subject": "", "from": {"name": "", "address": ""},
                  "to": {"name": "", "address": ""}, "html": "", "defects": []}
        try:
            record.update(parsed_view(raw))
        except Exception as error:  # a message no reader can show is a finding, not a crash
            record["defects"].append("unreadable: %s" % error)
        write_atomically(os.path.join(self.path, name + ".eml"), raw)
        write_atomically(os.path.join(self.path, name + ".json"),
                         json.dumps(record, ensure_ascii=False, indent=1).encode())
        return "250 2.0.0 Message accepted for delivery"


class Authenticator:
    def __init__(self, username, password):
        self.username = username.encode()
        self.password = password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and hmac.compare_digest(auth_data.login, self.username)
              and hmac.compare_digest(auth_data.password, self.password))
        return AuthResult(success=ok, handled=False)


class MailController(Controller):
    def _trigger_server(self):
        # Port 0 lets the system choose; the controller's readiness probe needs the real one.
        self.port = self.server.sockets[0].getsockname()[1]
        super()._trigger_server()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--port-file", help="write the port here once listening")
    parser.add_argument("--state-dir", required=True, help="the certificate and its key go here")
    parser.add_argument("--maildir", required=True, help="accepted messages go here")
    parser.add_argument("--username", required=True)
    parser.add_argument("--password", required=True)
    args = parser.parse_args()

    # aiosmtpd logs every command line at info level, AUTH included.
    logging.basicConfig(level=logging.ERROR)
    # It warns about AUTH without STARTTLS, not knowing that the connection is TLS throughout.
    warnings.filterwarnings("ignore", message="Requiring AUTH while not requiring TLS")
    os.makedirs(args.state_dir, exist_ok=True)
    cert_path, key_path = make_certificate(args.state_dir)
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(cert_path, key_path)

    controller = MailController(
        Maildir(args.maildir), hostname="127.0.0.1", port=args.port, ssl_context=tls,
        server_hostname="localhost", authenticator=Authenticator(args.username, args.password),
        auth_required=True, auth_require_tls=False,  # aiosmtpd counts only STARTTLS as TLS
        auth_exclude_mechanism=["LOGIN"])
    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    controller.start()
    if args.port_file:
        # Renamed into place so that a reader never sees a half-written file.
        write_atomically(args.port_file, b"%d\n" % controller.port)
    print("mail stand-in listening on 127.0.0.1:%d" % controller.port, flush=True)
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    sys.exit(main())
