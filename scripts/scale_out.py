"""Two service processes behind nginx, checked through the proxy. Started by scripts/scale-out,
which gives it (environment) SCALE_DSN, an empty database; SCALE_WORK, a folder of its own;
SCALE_STOPS, how many rounds of stops the rolling restart makes; SCALE_SERVER, the server binary
(default build/server); and the outside services' variables of scripts/test (KEYCLOAK_*, SMTP_*,
S3_*).

Every request goes through the proxy. nginx answers each with the process that served it
(X-Upstream); with one nginx worker, round robin alternates, and a check that needs two processes
says which process each step must reach and fails when the proxy sent it elsewhere."""

import http.client
import json
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DSN = os.environ["SCALE_DSN"]
WORK = os.environ["SCALE_WORK"]
STOPS = int(os.environ.get("SCALE_STOPS", "1"))
SERVER = os.environ.get("SCALE_SERVER") or os.path.join(ROOT, "build", "server")  # another build, to compare
PASSWORD = "Scale-out-1"
ADMIN = "scale-admin-" + uuid.uuid4().hex[:6]  # the stand-in may outlive one run

results = []  # (name, ok, detail)


def say(text):
    print("==> " + text, file=sys.stderr, flush=True)


def check(name, ok, detail=""):
    results.append((name, bool(ok), detail))
    print(("ok    " if ok else "FAIL  ") + name + ("" if ok or not detail else ": " + detail), flush=True)
    return ok


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def psql(sql, *values):
    """Runs SQL (with :'v1', :'v2' ... bound to values) and answers the rows as lists of text."""
    args = ["psql", "-qtAX", "-v", "ON_ERROR_STOP=1", "-F", "\t", DSN]
    for i, v in enumerate(values, 1):
        args += ["-v", "v%d=%s" % (i, v)]
    out = subprocess.run(args, input=sql, capture_output=True, text=True, check=True).stdout
    return [line.split("\t") for line in out.splitlines() if line]


# --- configuration ----------------------------------------------------------------------------

def configure(text, values):
    """config.toml with `values` ({(section, key): toml value}) put in place of the keys' lines."""
    out, section = [], None
    for line in text.splitlines():
        m = re.match(r"\s*\[([^\]]+)\]", line)
        if m:
            section = m.group(1).strip().lower()
        m = re.match(r"\s*([A-Za-z0-9_-]+)\s*=", line)
        if m and (section, m.group(1).lower()) in values:
            line = "%s = %s" % (m.group(1), values[(section, m.group(1).lower())])
        out.append(line)
    return "\n".join(out) + "\n"


def q(text):
    return json.dumps(text)


class Process:
    """One service process: its own configuration folder (APP_ROOT) and log."""

    def __init__(self, name, port):
        self.name, self.port = name, port
        self.root = os.path.join(WORK, name)
        os.makedirs(os.path.join(self.root, "config", "toml"), exist_ok=True)
        os.symlink(os.path.join(ROOT, "docs"), os.path.join(self.root, "docs"))
        with open(os.path.join(ROOT, "config", "toml", "config.toml")) as f:
            text = f.read()
        e = os.environ
        values = {
            ("app", "port"): q("127.0.0.1:%d" % port),
            ("app", "trusted-proxies"): '["127.0.0.1"]',
            ("db.postgres", "dsn"): q(DSN),
            ("db.postgres", "max-open-conns"): "8",
            ("logger", "level"): q("info"),
            ("keycloak", "endpoint"): q(e["KEYCLOAK_URL"]),
            ("keycloak", "realm"): q(e["KEYCLOAK_REALM"]),
            ("keycloak", "client-id"): q(e["KEYCLOAK_CLIENT_ID"]),
            ("keycloak", "client-secret"): q(e["KEYCLOAK_CLIENT_SECRET"]),
            ("keycloak", "admin-username"): q(e["KEYCLOAK_ADMIN_USERNAME"]),
            ("keycloak", "admin-password"): q(e["KEYCLOAK_ADMIN_PASSWORD"]),
            ("smtp", "host"): q(e["SMTP_HOST"]),
            ("smtp", "port"): e["SMTP_PORT"],
            ("smtp", "username"): q(e["SMTP_USERNAME"]),
            ("smtp", "password"): q(e["SMTP_PASSWORD"]),
            ("objectstorage.miniostorage", "endpoint"): q(e["S3_ENDPOINT"]),
            ("objectstorage.miniostorage", "access-key-id"): q(e["S3_ACCESS_KEY"]),
            ("objectstorage.miniostorage", "secret-access-key"): q(e["S3_SECRET_KEY"]),
            ("objectstorage.miniostorage", "location"): q(e["S3_LOCATION"]),
        }
        with open(os.path.join(self.root, "config", "toml", "config.toml"), "w") as f:
            f.write(configure(text, values))
        self.log = os.path.join(WORK, name + ".log")
        self.proc = None

    def start(self, *flags):
        env = dict(os.environ, APP_ROOT=self.root)
        log = open(self.log, "a")
        self.proc = subprocess.Popen([SERVER, *flags], env=env,
                                     stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        log.close()

    def wait_ready(self, limit=120):
        deadline = time.time() + limit
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise SystemExit("%s exited while starting (see %s)" % (self.name, self.log))
            try:
                c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
                c.request("GET", "/swagger/doc.json")
                r = c.getresponse()
                r.read()
                c.close()
                if r.status == 200 and psql("SELECT to_regclass('public.users') IS NOT NULL") == [["t"]]:
                    return
            except OSError:
                pass
            time.sleep(0.1)
        raise SystemExit("%s did not start within %d s" % (self.name, limit))

    def stop(self):
        """SIGTERM; answers the seconds until the process exited and its exit status."""
        began = time.time()
        self.proc.send_signal(signal.SIGTERM)
        status = self.proc.wait(timeout=60)
        return time.time() - began, status

    def lines(self):
        with open(self.log, errors="replace") as f:
            return f.read().splitlines()


class Proxy:
    def __init__(self, port, upstreams):
        self.port = port
        conf = os.path.join(WORK, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF % {"work": WORK, "port": port,
                                  "servers": "".join("    server 127.0.0.1:%d max_fails=0;\n" % p for p in upstreams)})
        self.proc = subprocess.Popen(["nginx", "-c", conf, "-p", WORK, "-e", os.path.join(WORK, "nginx-error.log")],
                                     stdin=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("nginx did not start")

    def stop(self):
        self.proc.send_signal(signal.SIGQUIT)
        self.proc.wait(timeout=30)


# What the README's "Several processes or machines" asks of a proxy; one worker, so that round
# robin alternates strictly.
NGINX_CONF = """daemon off;
worker_processes 1;
pid %(work)s/nginx.pid;
events { worker_connections 1024; }
http {
  access_log %(work)s/nginx-access.log;
  client_body_temp_path %(work)s/nginx-body;
  proxy_temp_path %(work)s/nginx-proxy;
  upstream publishing {
%(servers)s    keepalive 32;
    keepalive_timeout 50s;
  }
  server {
    listen 127.0.0.1:%(port)d;
    client_max_body_size 8m;
    location / {
      proxy_pass http://publishing;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host $host;
      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
      proxy_next_upstream error non_idempotent;
      add_header X-Upstream $upstream_addr always;
    }
  }
}
"""


# --- talking through the proxy ----------------------------------------------------------------

class Answer:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body
        self.upstream = headers.get("x-upstream", "")

    def json(self):
        try:
            return json.loads(self.body)
        except ValueError:
            return {}

    def message(self):
        m = self.json().get("messages") or [""]
        return m[0] if isinstance(m[0], str) else json.dumps(m[0])

    def __repr__(self):
        return "%d via %s: %s" % (self.status, self.upstream or "nginx", self.body[:200])


class Client:
    """A keep-alive client of the proxy."""

    def __init__(self, port, key=None):
        self.port, self.key = port, key
        self.conn = None

    def call(self, method, path, body=None, headers=None, content_type="application/json"):
        h = dict(headers or {})
        if self.key:
            h.setdefault("X-Client-Key", self.key)
        data = None
        if body is not None:
            data = body if isinstance(body, bytes) else json.dumps(body).encode()
            h["Content-Type"] = content_type
        for attempt in range(2):
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
            try:
                self.conn.request(method, path, body=data, headers=h)
                r = self.conn.getresponse()
                raw = r.read()
                return Answer(r.status, {k.lower(): v for k, v in r.getheaders()}, raw.decode("utf-8", "replace")
                              if not path.startswith("/articles/thumbnail/viewer/") else raw)
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
                # nginx closed an idle keep-alive connection: only then is sending again safe.
                self.conn.close()
                self.conn = None
                if attempt:
                    raise

    def close(self):
        if self.conn:
            self.conn.close()


class Route:
    """Sends each request to a chosen process through the proxy: round robin alternates, so a
    request that must reach the process that did not answer the last one is sent now, and one that
    must reach the same process again goes after a harmless request to the other."""

    def __init__(self, client, processes):
        self.client = client
        self.addresses = ["127.0.0.1:%d" % p.port for p in processes]
        self.last = None

    def to(self, index, method, path, body=None, headers=None, content_type="application/json"):
        want = self.addresses[index]
        if self.last == want or self.last is None:
            filler = self.client.call("GET", "/ping")
            self.last = filler.upstream
            if self.last == want:
                filler = self.client.call("GET", "/ping")
                self.last = filler.upstream
        a = self.client.call(method, path, body, headers, content_type)
        self.last = a.upstream
        if a.upstream != want:
            raise SystemExit("the proxy sent %s %s to %s, not %s" % (method, path, a.upstream, want))
        return a


def mails_to(address):
    folder = os.environ["SMTP_MAILDIR"]
    found = []
    for name in sorted(os.listdir(folder)):
        if name.endswith(".json"):
            with open(os.path.join(folder, name)) as f:
                m = json.load(f)
            if any(address in t for t in m.get("envelope_to", [])):
                found.append(m)
    return found


def code_in(address, digits):
    for _ in range(50):
        mails = mails_to(address)
        if mails:
            m = re.search(r"<b>([0-9]{%d})</b>" % digits, mails[-1]["html"])
            if m:
                return m.group(1)
        time.sleep(0.1)
    raise SystemExit("no code mailed to " + address)


# --- the checks ---------------------------------------------------------------------------------

def new_user(route, admin, level_id, name):
    a = route.to(0, "POST", "/users", {"username": name, "email": name + "@scale.test", "fullname": name,
                                       "userLevelId": level_id, "userRoleId": 1, "password": PASSWORD},
                 {"Authorization": admin})
    if a.status != 200:
        raise SystemExit("could not create user %s: %r" % (name, a))
    return a.json()["data"]["id"]


def login(route, index, user, password=PASSWORD):
    return route.to(index, "POST", "/users/login", {"username": user, "password": password})


def sessions(route, user):
    a = login(route, 0, user)
    ok = a.status == 200
    token = a.json().get("data", {}) if ok else {}
    b = route.to(1, "POST", "/users/login", {"refreshToken": token.get("refresh_token", "")})
    infos = [route.to(i, "GET", "/users/info", headers={"Authorization": "Bearer " + token.get("access_token", "")})
             for i in (0, 1)]
    check("sign-in on one process, refresh on the other", ok and b.status == 200, "%r / %r" % (a, b))
    check("the token names its user on both processes",
          all(i.status == 200 and i.json().get("data", {}).get("username") == user for i in infos), repr(infos))


def codes(route):
    email = "code-%s@scale.test" % uuid.uuid4().hex[:8]
    a = route.to(0, "POST", "/users/otp-request", {"email": email})
    code = code_in(email, 6)
    b = route.to(1, "POST", "/users/otp-validation", {"email": email, "otpCode": code})
    check("a code mailed by one process passes on the other", a.status == 200 and b.status == 200, "%r / %r" % (a, b))

    # Five wrong checks, alternating, void the code on both.
    email = "void-%s@scale.test" % uuid.uuid4().hex[:8]
    route.to(0, "POST", "/users/otp-request", {"email": email})
    code = code_in(email, 6)
    wrong = "000000" if code != "000000" else "000001"
    for i in range(5):
        route.to(i % 2, "POST", "/users/otp-validation", {"email": email, "otpCode": wrong})
    after = [route.to(i, "POST", "/users/otp-validation", {"email": email, "otpCode": code}) for i in (0, 1)]
    check("five wrong checks spread over both processes void the code",
          all(r.message() == "OTP is not valid" for r in after), repr(after))


def guess_limit(route, user):
    # Ten wrong passwords, five on each process: with counts per process neither would refuse.
    for i in range(10):
        login(route, i % 2, user, "wrong")
    after = [login(route, i, user) for i in (0, 1)]
    check("ten failed sign-ins from one address spread over both processes refuse the account from it on both",
          all(r.status == 429 and r.message() == "Too many failed attempts, try again later" for r in after),
          repr(after))


def tenant_end(route, platform):
    """`platform`: the bearer of a user of no tenant, who may end any tenant."""
    a = route.to(0, "POST", "/clients", {"name": "Ending tenant"}, {"Authorization": platform})
    tenant = a.json().get("data", {}).get("id", "")
    other = Client(route.client.port, tenant)
    seen = Route(other, [])
    seen.addresses, seen.last = route.addresses, None
    before = [seen.to(i, "GET", "/ping") for i in (0, 1)]  # both processes now know the key
    gone = seen.to(0, "DELETE", "/clients/" + tenant, headers={"Authorization": platform})
    next_one = seen.to(1, "GET", "/ping")
    then = seen.to(0, "GET", "/ping")
    other.close()
    check("a tenant ended through one process is refused by the other on its next request",
          all(b.status == 200 for b in before) and gone.status == 200 and next_one.status != 200 and then.status != 200,
          "%r / %r / %r / %r" % (before, gone, next_one, then))


def insert_article(key, author=None, title="Scale-out article"):
    return int(psql("INSERT INTO articles (title, slug, description, html_description, is_draft, client_id, "
                    "created_by_id, is_active) VALUES (:'v1', :'v2', 'Body', '<p>Body</p>', true, :'v3', "
                    "NULLIF(:'v4', '')::int, true) RETURNING id",
                    title, "scale-" + uuid.uuid4().hex, key, str(author or ""))[0][0])


def upload(route, key, admin):
    article = insert_article(key)
    content = os.urandom(3000)
    boundary = "scale" + uuid.uuid4().hex
    body = ("--%s\r\nContent-Disposition: form-data; name=\"files\"; filename=\"picture.png\"\r\n"
            "Content-Type: image/png\r\n\r\n" % boundary).encode() + content + ("\r\n--%s--\r\n" % boundary).encode()
    a = route.to(0, "POST", "/articles/thumbnail/%d" % article, body, {"Authorization": admin},
                 content_type="multipart/form-data; boundary=" + boundary)
    name = psql("SELECT thumbnail_name FROM articles WHERE id = :'v1'", article)[0][0]
    b = route.to(1, "GET", "/articles/thumbnail/viewer/" + name)
    check("a file uploaded through one process is served by the other",
          a.status == 200 and b.status == 200 and b.body == content, "%r / %d %d bytes" % (a, b.status, len(b.body)))


def approvals(route, admin, key, levels, users):
    author, mid, peer = users
    workflow = int(psql("INSERT INTO approval_workflows (name, is_default, is_active, client_id) "
                        "VALUES ('Scale-out workflow', false, true, :'v1') RETURNING id", key)[0][0])
    for order, level in enumerate(levels, 1):
        psql("INSERT INTO approval_workflow_steps (workflow_id, step_order, step_name, required_user_level_id, "
             "is_active, client_id) VALUES (:'v1', :'v2', :'v3', :'v4', true, :'v5')",
             workflow, order, "step %d" % order, level, key)
    article = insert_article(key, author[0])
    a = route.to(0, "POST", "/article-approval-flows/submit", {"articleId": article, "workflowId": workflow},
                 {"Authorization": author[1]})
    flow = a.json().get("data", {}).get("id")
    if a.status != 200 or not flow:
        return check("two approvals of one flow at once move it once", False, "submit: %r" % a)

    # The flow's row is held while both approvals arrive, one on each process; both then wait at
    # that row, and move when it is let go.
    holder = subprocess.Popen(["psql", "-qtAX", DSN], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    holder.stdin.write("BEGIN; SELECT id FROM article_approval_flows WHERE id = %d FOR UPDATE; \\echo held\n" % flow)
    holder.stdin.flush()
    while holder.stdout.readline().strip() != "held":
        pass
    answers = [None, None]
    route.to(1, "GET", "/ping")  # the next request goes to process 0, the one after to process 1

    def act(i, client):
        answers[i] = client.call("PUT", "/article-approval-flows/%d/approve" % flow, {"message": "fine"},
                                 {"Authorization": (mid, peer)[i][1]})

    clients = [Client(route.client.port, key) for _ in range(2)]
    threads = []
    for i in range(2):
        threads.append(threading.Thread(target=act, args=(i, clients[i])))
        threads[-1].start()
        while int(psql("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                       "AND wait_event_type = 'Lock'")[0][0]) < i + 1:
            time.sleep(0.02)
    holder.stdin.write("COMMIT;\n")
    holder.stdin.close()
    holder.wait()
    for t in threads:
        t.join()
    for c in clients:
        c.close()
    step, logs = psql("SELECT current_step, (SELECT count(*) FROM article_approval_step_logs "
                      "WHERE approval_flow_id = :'v1') FROM article_approval_flows WHERE id = :'v1'", flow)[0]
    wins = sum(1 for x in answers if x.status == 200)
    check("two approvals of one flow at once, on different processes, move it once",
          wins == 1 and step == "2" and logs == "1" and answers[0].upstream != answers[1].upstream,
          "step %s, %s step logs, %r" % (step, logs, answers))


def schedule(route, key, processes, admin):
    ids = [insert_article(key) for _ in range(10)]
    for i, article in enumerate(ids):
        route.to(i % 2, "POST", "/articles/publish-scheduling?id=%d&date=2000-01-01" % article,
                 headers={"Authorization": admin})
    # Both start at once, and each runs the publication job as it starts.
    for p in processes:
        p.proc.send_signal(signal.SIGTERM)
    for p in processes:
        p.proc.wait(timeout=60)
    for p in processes:
        p.start()
    for p in processes:
        p.wait_ready()
    for _ in range(100):
        left = psql("SELECT count(*) FROM articles WHERE id = ANY(:'v1'::int[]) AND publish_schedule IS NOT NULL",
                    "{%s}" % ",".join(map(str, ids)))[0][0]
        if left == "0":
            break
        time.sleep(0.1)
    # A process writes its log lines a moment after it makes them: read until every article is
    # there (or a few seconds went by), so a line on its way is not taken for one missing.
    for _ in range(50):
        published = {i: 0 for i in ids}
        for p in processes:
            for line in p.lines():
                m = re.search(r'"Successfully published Article ID : ([0-9]+)"', line)
                if m and int(m.group(1)) in published:
                    published[int(m.group(1))] += 1
        if all(n >= 1 for n in published.values()):
            break
        time.sleep(0.1)
    check("each due article is published once by the two schedulers",
          left == "0" and all(n == 1 for n in published.values()), "left %s, publications %r" % (left, published))


class Load:
    """Keep-alive clients of the proxy, each asking GET /ping, POST /activity-logs and, every
    fourth request, a sign-in (which waits on the identity server) in turn, every request marked
    in its query so that its audit row can be found."""

    def __init__(self, port, key, user, clients=8):
        self.port, self.key = port, key
        self.sign_in = json.dumps({"username": user, "password": PASSWORD})
        self.stop_flag = threading.Event()
        self.answers = {}  # marker -> status
        self.failures = []  # (marker, what went wrong)
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self.run, args=(c,)) for c in range(clients)]

    def run(self, c):
        conn, n = None, 0
        while not self.stop_flag.is_set():
            marker = "c=%d&n=%d" % (c, n)
            n += 1
            try:
                if conn is None:
                    conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
                if n % 2:
                    conn.request("GET", "/ping?" + marker, headers={"X-Client-Key": self.key})
                elif n % 4 == 0:
                    conn.request("POST", "/users/login?" + marker, headers={"Content-Type": "application/json"},
                                 body=self.sign_in)
                else:
                    conn.request("POST", "/activity-logs?" + marker, headers={"X-Client-Key": self.key,
                                                                            "Content-Type": "application/json"},
                                 body=json.dumps({"activityTypeId": 1, "url": "/scale-out"}))
                r = conn.getresponse()
                r.read()
                with self.lock:
                    self.answers[marker] = (r.status, r.getheader("X-Upstream"), time.time())
                if r.status != 200:
                    self.failures.append((marker, "status %d via %s" % (r.status, r.getheader("X-Upstream"))))
            except (OSError, http.client.HTTPException) as e:
                # The proxy itself never closes a connection with a request on it unanswered.
                self.failures.append((marker, "no answer: %s" % e))
                if conn:
                    conn.close()
                conn = None
        if conn:
            conn.close()

    def start(self):
        for t in self.threads:
            t.start()

    def finish(self):
        self.stop_flag.set()
        for t in self.threads:
            t.join()


def rolling_restart(key, user, proxy_port, processes):
    load = Load(proxy_port, key, user)
    load.start()
    time.sleep(1)
    stops = []
    for _ in range(STOPS):
        for p in processes:
            took, status = p.stop()
            stops.append(took)
            if status != 0:
                load.finish()
                return check("a rolling restart loses no answer and no audit row", False,
                             "%s exited with %s" % (p.name, status))
            p.start()
            p.wait_ready()
            time.sleep(0.5)
    time.sleep(0.5)
    load.finish()
    # Stopped, their audit writers have written every row.
    for p in processes:
        p.stop()
    rows = {}
    for (path,) in psql("SELECT path FROM audit_trails WHERE path ~ '^/(ping|activity-logs|users/login)[?]c='"):
        marker = path.split("?", 1)[1]
        rows[marker] = rows.get(marker, 0) + 1
    answered = set(load.answers)
    twice = [m for m, n in rows.items() if n > 1]
    rowless = sorted(answered - set(rows))
    unanswered = sorted(set(rows) - answered)
    print("     %d requests answered during %d stop(s); stops took %s s" %
          (len(answered), len(stops), " ".join("%.2f" % s for s in stops)), flush=True)
    if rowless:
        print("     answered without a row: %d, e.g. %r" % (len(rowless), [(m, load.answers[m]) for m in rowless[:10]]))
    check("a rolling restart under load: every request answered by the service, none twice, each with its "
          "audit row", not load.failures and not twice and not rowless and not unanswered and answered,
          "failures %r, processed twice %r, answered without a row %r, processed but not answered %r" %
          (load.failures[:5], twice[:5], rowless[:5], unanswered[:5]))
    return stops


def main():
    ports = [free_port(), free_port()]
    processes = [Process("a", ports[0]), Process("b", ports[1])]
    say("service processes on 127.0.0.1:%d and :%d" % tuple(ports))
    proxy = None
    try:
        processes[0].start("-migrate", "-seed")
        processes[0].wait_ready()
        processes[1].start()
        processes[1].wait_ready()
        proxy_port = free_port()
        proxy = Proxy(proxy_port, ports)
        say("nginx on 127.0.0.1:%d" % proxy_port)
        out = subprocess.run(["bash", os.path.join(ROOT, "scripts", "bootstrap")], capture_output=True, text=True,
                             env=dict(os.environ, BASE_URL="http://127.0.0.1:%d" % proxy_port, PG_DSN=DSN,
                                      BOOTSTRAP_USER=ADMIN, BOOTSTRAP_PASSWORD=PASSWORD))
        m = re.search(r"Tenant key \(send it as X-Client-Key\): (\S+)", out.stdout)
        if not m:
            raise SystemExit("bootstrap failed: " + out.stdout + out.stderr)
        key = m.group(1)
        client = Client(proxy_port, key)
        route = Route(client, processes)
        a = login(route, 0, ADMIN)
        admin = "Bearer " + a.json()["data"]["access_token"]
        admin_level = int(psql("SELECT user_level_id FROM users WHERE username = :'v1'", ADMIN)[0][0])
        editors = route.to(0, "POST", "/user-levels", {"name": "Editors", "aliasName": "editors", "levelNumber": 2,
                                                       "isActive": True}, {"Authorization": admin}).json()["data"]["id"]
        writers = route.to(0, "POST", "/user-levels", {"name": "Writers", "aliasName": "writers", "levelNumber": 3,
                                                       "isActive": True}, {"Authorization": admin}).json()["data"]["id"]
        people = {}
        for name, level in (("author", writers), ("mid", editors), ("peer", editors), ("guessed", writers),
                            ("platform", writers)):
            user = "scale-%s-%s" % (name, uuid.uuid4().hex[:6])
            uid = new_user(route, admin, level, user)
            if name == "platform":
                psql("UPDATE users SET client_id = NULL WHERE id = :'v1'", uid)
            token = login(route, 0, user).json()["data"]["access_token"]
            people[name] = (uid, "Bearer " + token, user)

        sessions(route, people["author"][2])
        codes(route)
        guess_limit(route, people["guessed"][2])
        tenant_end(route, people["platform"][1])
        upload(route, key, admin)
        approvals(route, admin, key, [editors, admin_level], [people["author"], people["mid"], people["peer"]])
        schedule(route, key, processes, admin)
        client.close()
        rolling_restart(key, people["author"][2], proxy_port, processes)
    finally:
        if proxy:
            proxy.stop()
        for p in processes:
            if p.proc and p.proc.poll() is None:
                try:
                    p.stop()
                except subprocess.TimeoutExpired:
                    p.proc.kill()
    failed = sum(1 for _, ok, _ in results if not ok)
    print("%d passed, %d failed" % (len(results) - failed, failed), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
