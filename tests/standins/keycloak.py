#!/usr/bin/python3
"""A small OpenID identity server that plays the platform's identity server in
tests and local runs: password and refresh grants for one confidential client,
the realm's signing keys, and the part of the admin API the service calls.
State lives in memory. Run with Debian's python3 (python3-jwt,
python3-cryptography).

Besides the identity server's own paths it answers a few test-only ones:
  GET  /_test/realms/{realm}/users        every stored user, without passwords
  GET  /_test/realms/{realm}/users/{id}   one stored user, without its password
  POST /_test/reset                       drop every user but the admin accounts
"""
import argparse
import base64
import json
import os
import re
import secrets
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

import jwt
from cryptography.hazmat.primitives.asymmetric import rsa

ACCESS_LIFESPAN = 300
REFRESH_LIFESPAN = 1800
USER_FIELDS = ("username", "firstName", "lastName", "email", "enabled", "emailVerified", "groups")


def b64url_uint(value):
    raw = value.to_bytes((value.bit_length() + 7) // 8, "big")
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


class Realm:
    def __init__(self, name, client_id, client_secret):
        self.name = name
        self.client_id = client_id
        self.client_uuid = str(uuid.uuid4())
        self.client_secret = client_secret
        self.kid = secrets.token_urlsafe(16)
        self.key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        self.users = {}            # id -> stored user (representation + password fields)
        self.refresh_tokens = {}   # token -> {client_id, user_id, session_id, exp}
        self.sessions = {}         # id -> {user_id, start, last_access, ip}

    def jwks(self):
        numbers = self.key.public_key().public_numbers()
        return {"keys": [{"kid": self.kid, "kty": "RSA", "alg": "RS256", "use": "sig",
                          "n": b64url_uint(numbers.n), "e": b64url_uint(numbers.e)}]}

    def sign(self, claims):
        return jwt.encode(claims, self.key, algorithm="RS256", headers={"kid": self.kid})

    def find_user(self, field, value, skip_id=None):
        for user in self.users.values():
            if user["id"] != skip_id and value is not None and user.get(field) == value:
                return user
        return None


class State:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.realms = {name: Realm(name, args.client_id, args.client_secret) for name in args.realm}
        for realm in self.realms.values():
            admin = new_user({"username": args.admin_username, "enabled": True, "emailVerified": True})
            admin.update(admin=True, password=args.admin_password, temporary=False)
            realm.users[admin["id"]] = admin


def new_user(rep):
    user = {"id": str(uuid.uuid4()), "createdTimestamp": int(time.time() * 1000),
            "username": None, "firstName": None, "lastName": None, "email": None,
            "enabled": False, "emailVerified": False, "groups": [],
            "admin": False, "password": None, "temporary": False}
    apply_representation(user, rep)
    return user


def apply_representation(user, rep):
    for field in USER_FIELDS:
        if field in rep:
            user[field] = rep[field]
    # The identity server keeps user names and mail addresses in lower case.
    for field in ("username", "email"):
        if isinstance(user[field], str):
            user[field] = user[field].lower()
    for cred in rep.get("credentials") or []:
        if cred.get("type") == "password":
            user["password"] = cred.get("value")
            user["temporary"] = bool(cred.get("temporary", False))


def same_secret(given, stored):
    return given is not None and stored is not None and \
        secrets.compare_digest(given.encode(), stored.encode())


def public_view(user):
    view = {k: user[k] for k in ("id", "createdTimestamp") + USER_FIELDS}
    view["credentials"] = [{"type": "password", "temporary": user["temporary"]}] if user["password"] else []
    return view


class HttpError(Exception):
    def __init__(self, status, body):
        super().__init__(status)
        self.status = status
        self.body = body


ROUTES = []


def route(method, pattern):
    def register(fn):
        ROUTES.append((method, re.compile("^" + pattern + "$"), fn))
        return fn
    return register


class Handler(BaseHTTPRequestHandler):
    server_version = "identity-standin"
    state = None      # set in main
    log_file = None   # request lines (method and path only) go here when set

    def log_message(self, fmt, *args):
        if self.log_file:
            self.log_file.write("%s %s\n" % (self.log_date_time_string(), fmt % args))
            self.log_file.flush()

    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    def do_PUT(self):
        self.dispatch("PUT")

    def do_DELETE(self):
        self.dispatch("DELETE")

    def dispatch(self, method):
        url = urlsplit(self.path)
        self.query = parse_qs(url.query)
        length = int(self.headers.get("Content-Length") or 0)
        self.body = self.rfile.read(length) if length else b""
        try:
            for m, pattern, fn in ROUTES:
                match = pattern.match(url.path)
                if match and m == method:
                    with self.state.lock:
                        return fn(self, *match.groups())
            raise HttpError(404, {"error": "Not Found"})
        except HttpError as e:
            self.answer(e.status, e.body)
        except Exception as e:  # a fault of this program: say so instead of dropping the connection
            self.answer(500, {"error": "unknown_error", "error_description": type(e).__name__})

    # --- helpers -------------------------------------------------------------

    def answer(self, status, body=None, headers=None):
        data = b"" if body is None else json.dumps(body).encode()
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if body is not None:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def base(self):
        return "http://" + (self.headers.get("Host") or "%s:%d" % self.server.server_address[:2])

    def realm(self, name):
        realm = self.state.realms.get(name)
        if realm is None:
            raise HttpError(404, {"error": "Realm does not exist"})
        return realm

    def form(self):
        return {k: v[0] for k, v in parse_qs(self.body.decode("utf-8", "replace"), keep_blank_values=True).items()}

    def json_body(self):
        try:
            value = json.loads(self.body or b"null")
        except ValueError:
            raise HttpError(400, {"error": "unknown_error"})
        if not isinstance(value, dict):
            raise HttpError(400, {"error": "unknown_error"})
        return value

    def require_admin(self, realm):
        header = self.headers.get("Authorization") or ""
        if not header.startswith("Bearer "):
            raise HttpError(401, {"error": "HTTP 401 Unauthorized"})
        try:
            claims = jwt.decode(header[7:], realm.key.public_key(), algorithms=["RS256"],
                                options={"verify_aud": False})
        except jwt.PyJWTError:
            raise HttpError(401, {"error": "HTTP 401 Unauthorized"})
        user = realm.users.get(claims.get("sub"))
        if not user or not user["admin"] or not user["enabled"]:
            raise HttpError(401, {"error": "HTTP 401 Unauthorized"})

    def user_of(self, realm, user_id):
        user = realm.users.get(user_id)
        if user is None:
            raise HttpError(404, {"error": "User not found"})
        return user

    def issue(self, realm, user, session_id):
        now = int(time.time())
        base = self.base()
        common = {"iss": "%s/realms/%s" % (base, realm.name), "sub": user["id"], "iat": now,
                  "exp": now + ACCESS_LIFESPAN, "azp": realm.client_id, "session_state": session_id,
                  "sid": session_id, "preferred_username": user["username"], "email": user["email"],
                  "email_verified": user["emailVerified"], "given_name": user["firstName"],
                  "family_name": user["lastName"]}
        access = dict(common, jti=str(uuid.uuid4()), typ="Bearer", scope="openid profile email")
        identity = dict(common, jti=str(uuid.uuid4()), typ="ID", aud=realm.client_id)
        for stale in [t for t, v in realm.refresh_tokens.items() if v["exp"] <= now]:
            del realm.refresh_tokens[stale]
        refresh = secrets.token_urlsafe(32)
        realm.refresh_tokens[refresh] = {"client_id": realm.client_id, "user_id": user["id"],
                                         "session_id": session_id, "exp": now + REFRESH_LIFESPAN}
        realm.sessions[session_id]["last_access"] = now
        return {"access_token": realm.sign(access), "expires_in": ACCESS_LIFESPAN,
                "refresh_expires_in": REFRESH_LIFESPAN, "refresh_token": refresh,
                "token_type": "Bearer", "id_token": realm.sign(identity), "not-before-policy": 0,
                "session_state": session_id, "scope": "openid profile email",
                "extra_key": "dropped by careful clients"}

    def drop_user(self, realm, user_id):
        del realm.users[user_id]
        for sid in [s for s, v in realm.sessions.items() if v["user_id"] == user_id]:
            del realm.sessions[sid]
        for tok in [t for t, v in realm.refresh_tokens.items() if v["user_id"] == user_id]:
            del realm.refresh_tokens[tok]


# --- OpenID endpoints --------------------------------------------------------

@route("POST", r"/realms/([^/]+)/protocol/openid-connect/token")
def token(h, realm_name):
    realm = h.realm(realm_name)
    form = h.form()
    if form.get("client_id") != realm.client_id or not same_secret(form.get("client_secret"), realm.client_secret):
        raise HttpError(401, {"error": "unauthorized_client",
                              "error_description": "Invalid client or Invalid client credentials"})
    grant = form.get("grant_type")
    if grant == "password":
        user = realm.find_user("username", (form.get("username") or "").lower())
        if not user or not same_secret(form.get("password"), user["password"]):
            raise HttpError(401, {"error": "invalid_grant", "error_description": "Invalid user credentials"})
        if not user["enabled"]:
            raise HttpError(400, {"error": "invalid_grant", "error_description": "Account disabled"})
        if user["temporary"]:
            raise HttpError(400, {"error": "invalid_grant", "error_description": "Account is not fully set up"})
        session_id = str(uuid.uuid4())
        now = int(time.time())
        realm.sessions[session_id] = {"user_id": user["id"], "start": now, "last_access": now,
                                      "ip": h.client_address[0]}
        return h.answer(200, h.issue(realm, user, session_id))
    if grant == "refresh_token":
        held = realm.refresh_tokens.get(form.get("refresh_token", ""))
        if held is None or held["client_id"] != form.get("client_id"):
            raise HttpError(400, {"error": "invalid_grant", "error_description": "Invalid refresh token"})
        if held["exp"] <= time.time() or held["session_id"] not in realm.sessions:
            raise HttpError(400, {"error": "invalid_grant", "error_description": "Token is not active"})
        user = realm.users.get(held["user_id"])
        if not user or not user["enabled"]:
            raise HttpError(400, {"error": "invalid_grant", "error_description": "Account disabled"})
        return h.answer(200, h.issue(realm, user, held["session_id"]))
    raise HttpError(400, {"error": "unsupported_grant_type", "error_description": "Unsupported grant_type"})


@route("GET", r"/realms/([^/]+)/protocol/openid-connect/certs")
def certs(h, realm_name):
    h.answer(200, h.realm(realm_name).jwks())


# --- admin API ---------------------------------------------------------------

@route("POST", r"/admin/realms/([^/]+)/users")
def create_user(h, realm_name):
    realm = h.realm(realm_name)
    h.require_admin(realm)
    user = new_user(h.json_body())
    if not user["username"]:
        raise HttpError(400, {"errorMessage": "User name is missing"})
    if realm.find_user("username", user["username"]):
        raise HttpError(409, {"errorMessage": "User exists with same username"})
    if realm.find_user("email", user["email"]):
        raise HttpError(409, {"errorMessage": "User exists with same email"})
    realm.users[user["id"]] = user
    h.answer(201, headers={"Location": "%s/admin/realms/%s/users/%s" % (h.base(), realm.name, user["id"])})


@route("PUT", r"/admin/realms/([^/]+)/users/([^/]+)")
def update_user(h, realm_name, user_id):
    realm = h.realm(realm_name)
    h.require_admin(realm)
    user = h.user_of(realm, user_id)
    changed = dict(user)
    apply_representation(changed, h.json_body())
    if not changed["username"]:
        raise HttpError(400, {"errorMessage": "User name is missing"})
    if realm.find_user("username", changed["username"], skip_id=user_id):
        raise HttpError(409, {"errorMessage": "User exists with same username"})
    if realm.find_user("email", changed["email"], skip_id=user_id):
        raise HttpError(409, {"errorMessage": "User exists with same email"})
    realm.users[user_id] = changed
    h.answer(204)


@route("PUT", r"/admin/realms/([^/]+)/users/([^/]+)/reset-password")
def reset_password(h, realm_name, user_id):
    realm = h.realm(realm_name)
    h.require_admin(realm)
    user = h.user_of(realm, user_id)
    cred = h.json_body()
    if cred.get("type", "password") != "password" or not isinstance(cred.get("value"), str) or not cred["value"]:
        raise HttpError(400, {"error": "invalid_request", "error_description": "Missing password value"})
    user["password"] = cred["value"]
    user["temporary"] = bool(cred.get("temporary", False))
    h.answer(204)


@route("DELETE", r"/admin/realms/([^/]+)/users/([^/]+)")
def delete_user(h, realm_name, user_id):
    realm = h.realm(realm_name)
    h.require_admin(realm)
    h.user_of(realm, user_id)
    h.drop_user(realm, user_id)
    h.answer(204)


@route("GET", r"/admin/realms/([^/]+)/clients")
def find_clients(h, realm_name):
    realm = h.realm(realm_name)
    h.require_admin(realm)
    wanted = h.query.get("clientId", [None])[0]
    found = wanted is None or wanted == realm.client_id
    h.answer(200, [{"id": realm.client_uuid, "clientId": realm.client_id, "enabled": True}] if found else [])


@route("GET", r"/admin/realms/([^/]+)/clients/([^/]+)/user-sessions")
def user_sessions(h, realm_name, client_uuid):
    realm = h.realm(realm_name)
    h.require_admin(realm)
    if client_uuid != realm.client_uuid:
        raise HttpError(404, {"error": "Could not find client"})
    h.answer(200, [{"id": sid, "username": realm.users[s["user_id"]]["username"], "userId": s["user_id"],
                    "ipAddress": s["ip"], "start": s["start"] * 1000, "lastAccess": s["last_access"] * 1000,
                    "rememberMe": False, "clients": {realm.client_uuid: realm.client_id}}
                   for sid, s in realm.sessions.items()])


# --- test-only read-back -----------------------------------------------------

@route("GET", r"/_test/realms/([^/]+)/users")
def test_users(h, realm_name):
    h.answer(200, [public_view(u) for u in h.realm(realm_name).users.values()])


@route("GET", r"/_test/realms/([^/]+)/users/([^/]+)")
def test_user(h, realm_name, user_id):
    realm = h.realm(realm_name)
    h.answer(200, public_view(h.user_of(realm, user_id)))


@route("POST", r"/_test/reset")
def test_reset(h):
    for realm in h.state.realms.values():
        for user_id in [i for i, u in realm.users.items() if not u["admin"]]:
            h.drop_user(realm, user_id)
    h.answer(204)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--port-file", help="write the port here once listening")
    parser.add_argument("--log", help="append request lines (method and path) here")
    parser.add_argument("--realm", action="append", required=True, help="may be repeated")
    parser.add_argument("--client-id", required=True)
    parser.add_argument("--client-secret", required=True)
    parser.add_argument("--admin-username", required=True)
    parser.add_argument("--admin-password", required=True)
    args = parser.parse_args()

    Handler.state = State(args)
    Handler.log_file = open(args.log, "a") if args.log else None
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    port = server.server_address[1]
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write("%d\n" % port)
        # Renamed into place so that a reader never sees a half-written file.
        os.replace(args.port_file + ".tmp", args.port_file)
    print("identity stand-in listening on 127.0.0.1:%d" % port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
