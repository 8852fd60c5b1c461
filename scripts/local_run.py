#!/usr/bin/env python3
"""What `make run` does after the build.

When an installed configuration (the "config.json" beside the build's program) or the user's own
configuration names real services, the program is opened as it is and no stand-in starts.
Otherwise this starts the loopback stand-ins the tests use (the user pool with a demo account,
and the backend: key service, uploads, telemetry, update feed) as child processes, writes the run
configuration beside the local-run program ("<build>/local-run/program/config.json", its
installation-folder configuration; the user's own files are never touched), writes the sample data set under
"<build>/sample-data" on the first run, prints once what it started, and opens the local-run
program against them, with data and settings folders of its own ("<build>/local-run/profile").
The stand-ins end with the program.

    scripts/local_run.py BUILD [--no-open] [--run-dir DIR]

--no-open (or TABULO_RUN_NO_OPEN=1) starts everything but the program, prints one JSON line
{"program": path, "args": [...], "env": {...}, ...} and serves until it gets SIGTERM or SIGINT or
its standard input closes; the end-to-end test opens the program itself from that line.
--run-dir puts the local-run program and its configuration in another folder (a link to the
built program is made in its "program" folder).

The program runs from a folder of its own, "<run dir>/program", which an update replaces as a
whole: the stand-ins' state and the profile stay beside it. The backend stand-in serves its update
feed from "<run dir>/stand-ins/update-feed" (empty: nothing newer is offered), and packages made by
scripts/release-package.sh with the run's own key ("<run dir>/stand-ins/update.key") and the
backend's "/updates" address are offered to the program (the summary prints the command).
"""
import argparse
import base64
import ctypes
import json
import os
import secrets
import shutil
import signal
import ssl
import subprocess
import sys
import threading
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import sample_data  # noqa: E402

APP_ID = "com.kestrowvantel.tabulo"
# One user across runs (its "sub" too): the uploads the page records are this user's in every run.
DEMO_USER = {"username": "demo", "password": "Demo-pass-1", "groups": ["Demo-Users"], "email": "demo@example.org",
             "sub": "0d3e6f5a-7c1b-4e2d-9a58-6b4f2c1d8e07"}
LOOPBACK_HOSTS = {"127.0.0.1", "localhost", "::1"}


# ---------------------------------------------------------------- is a deployment configured?

def service_addresses(config):
    """The service addresses a program configuration names (api endpoints)."""
    api = config.get("api") if isinstance(config, dict) else None
    if not isinstance(api, dict):
        return []
    return [v for k in ("uploadEndpoint", "kmsEndpoint") if isinstance(v := api.get(k), str) and v.strip()]


def names_real_services(config):
    """True when the configuration names a service address that is not on this machine."""
    for address in service_addresses(config):
        try:
            host = urlsplit(address.strip()).hostname
        except ValueError:
            return True
        if host not in LOOPBACK_HOSTS:
            return True
    return False


def user_config_file(environ):
    base = environ.get("XDG_CONFIG_HOME") or (os.path.join(environ["HOME"], ".config") if environ.get("HOME") else "")
    return os.path.join(base, APP_ID, "config.json") if base else None


def deployment_config(build, environ):
    """The configuration file that names real services (installed copy first, as the program
    reads them), or None."""
    for path in (os.path.join(build, "config.json"), user_config_file(environ)):
        if not path or not os.path.isfile(path):
            continue
        try:
            with open(path, encoding="utf-8") as f:
                config = json.load(f)
        except (OSError, ValueError) as e:
            print(f"make run: {path} cannot be read ({e}); it is not used to decide on stand-ins", file=sys.stderr)
            continue
        if names_real_services(config):
            return path
    return None


# ---------------------------------------------------------------- children

def _end_with_parent():
    """Runs in each child before it starts: it gets SIGTERM when this script ends, however it ends."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Children:
    """The stand-ins started so far; stopped in reverse order."""

    def __init__(self):
        self.procs = []

    def start(self, name, argv, log_path, env=None):
        log = open(log_path, "ab")
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, env=env,
                                preexec_fn=_end_with_parent)
        self.procs.append((name, proc, log))
        line = proc.stdout.readline().decode("utf-8", "replace").strip()
        if not line:
            proc.wait(timeout=5)
            raise RuntimeError(f"the {name} did not start (exit {proc.returncode}); see {log_path}")
        # Later output (codes the user pool "sends") goes on to the log, read on a thread of its own.
        threading.Thread(target=self._copy, args=(proc.stdout, log), daemon=True).start()
        return line

    @staticmethod
    def _copy(stream, log):
        for chunk in iter(lambda: stream.readline(), b""):
            log.write(chunk)
            log.flush()

    def stop(self):
        for _, proc, log in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            log.close()
        self.procs.clear()


# ---------------------------------------------------------------- configuration files

def write_json(path, value, mode=0o600):
    temp = path + ".tmp"
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=2)
    os.replace(temp, path)


def system_anchors():
    paths = ssl.get_default_verify_paths()
    for candidate in (paths.cafile, paths.openssl_cafile, "/etc/ssl/certs/ca-certificates.crt"):
        if candidate and os.path.isfile(candidate):
            return candidate
    return None


def run_configs(pool, backend):
    """The program's configuration ("config.json") and the page's web configuration."""
    with open(os.path.join(ROOT, "web", "config", "config.json"), encoding="utf-8") as f:
        base = json.load(f)
    native = json.loads(json.dumps(base))
    native["aws"]["region"] = "eu-west-2"
    native["aws"]["cognito"] = {"userPoolId": pool["poolId"], "userPoolClientId": pool["clientId"]}
    native["aws"]["s3"] = {"bucketName": "stand-in-bucket"}
    native["api"] = {"uploadEndpoint": backend["url"], "kmsEndpoint": backend["url"]}
    native.pop("telemetry", None)
    web = json.loads(json.dumps(native))
    web["aws"]["cognito"]["userPoolEndpoint"] = pool["url"]
    web["telemetry"] = {"enabled": True, "endpoint": backend["url"], "hmacKey": secrets.token_hex(32)}
    return native, web


def update_settings(state, backend_url):
    """The built-in services' settings with the updater asking the backend stand-in's feed, under
    a minisign key made for the local run (kept for later runs). None without minisign: the
    updater then keeps the built-in settings."""
    minisign = shutil.which("minisign")
    public, secret = os.path.join(state, "update.pub"), os.path.join(state, "update.key")
    if not minisign:
        return None
    if not (os.path.isfile(public) and os.path.isfile(secret)):
        made = subprocess.run([minisign, "-G", "-f", "-W", "-p", public, "-s", secret], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if made.returncode != 0:
            print(f"make run: no update key ({made.stderr.decode(errors='replace').strip()}); the updater keeps its settings",
                  file=sys.stderr)
            return None
    with open(public, "rb") as f:
        pubkey = base64.b64encode(f.read()).decode()
    settings = {"fs": {"requireLiteralLeadingDot": False},
                "updater": {"endpoints": [backend_url + "/latest.json"], "pubkey": pubkey}, "dialog": None}
    path = os.path.join(state, "service-settings.json")
    write_json(path, settings)
    return path


def link_program(built, run_dir):
    """The local-run program in the "program" folder of `run_dir`: its installation folder is the
    folder it runs from, which an update replaces as a whole."""
    os.makedirs(os.path.join(run_dir, "program"), exist_ok=True)
    target = os.path.join(run_dir, "program", "tabulo")
    if os.path.abspath(built) == os.path.abspath(target):
        return target
    if os.path.lexists(target):
        os.unlink(target)
    try:
        os.link(built, target)
    except OSError:
        shutil.copy2(built, target)
    return target


# ---------------------------------------------------------------- the run

def kept_issuer(path):
    """The user pool's issuer of an earlier run, or None."""
    try:
        with open(path, encoding="utf-8") as f:
            issuer = json.load(f).get("issuer")
    except (OSError, ValueError, AttributeError):
        return None
    return issuer if isinstance(issuer, str) and issuer else None


def start_stand_ins(build, run_dir, children):
    state = os.path.join(run_dir, "stand-ins")
    os.makedirs(state, exist_ok=True)
    os.chmod(state, 0o700)

    # The pool keeps its signing key and its issuer from one run to the next: the sign-in the page
    # kept from an earlier run is still taken by the backend, not refused as another pool's token.
    signing_key = os.path.join(state, "user-pool-signing-key.pem")
    identity_file = os.path.join(state, "user-pool-identity.json")
    pool_config = {"poolId": "eu-west-2_LocalRun", "clientId": "localrun0webclient000000", "users": [DEMO_USER]}
    issuer = kept_issuer(identity_file) if os.path.isfile(signing_key) else None
    if issuer:
        pool_config["issuer"] = issuer
    elif os.path.lexists(signing_key):
        os.unlink(signing_key)
    users_file = os.path.join(state, "user-pool.json")
    write_json(users_file, pool_config)
    # The pool's token-verifying key goes to the backend, which takes only the pool's identity tokens.
    pool_key = os.path.join(state, "user-pool-key.pem")
    if os.path.lexists(pool_key):
        os.unlink(pool_key)
    node = shutil.which("node") or "node"
    pool = json.loads(children.start("user-pool stand-in", [node, os.path.join(ROOT, "tests", "support", "user_pool", "main.cjs"),
                                                            "--config", users_file, "--key-file", signing_key,
                                                            "--public-key-file", pool_key],
                                     os.path.join(state, "user-pool.log")))
    if not os.path.isfile(pool_key) or not pool.get("issuer"):
        raise RuntimeError("the user-pool stand-in gave no token-signing key")
    if pool["issuer"] != issuer:
        write_json(identity_file, {"issuer": pool["issuer"]})

    backend_program = os.path.join(build, "backend_stand_in")
    if not os.access(backend_program, os.X_OK):
        raise RuntimeError(f"{backend_program} is missing: build with the test suites on (KV_TESTS=ON)")
    feed = os.path.join(state, "update-feed")
    os.makedirs(feed, exist_ok=True)
    backend = json.loads(children.start("backend stand-in", [backend_program, "--data-dir", os.path.join(state, "backend"),
                                                             "--token-key", pool_key, "--token-issuer", pool["issuer"],
                                                             "--token-audience", pool["clientId"], "--update-feed", feed],
                                        os.path.join(state, "backend.log")))
    return state, pool, backend


def prepare(build, run_dir, children):
    """Starts the stand-ins and writes everything the local-run program needs; answers the
    program's command line, its environment additions and a summary for the user."""
    built = os.path.join(build, "local-run", "tabulo")
    if not os.access(built, os.X_OK):
        raise RuntimeError(f"{built} is missing: run `make build` first")
    os.makedirs(run_dir, exist_ok=True)
    program = link_program(built, run_dir)
    state, pool, backend = start_stand_ins(build, run_dir, children)

    native, web = run_configs(pool, backend)
    write_json(os.path.join(os.path.dirname(program), "config.json"), native)
    web_file = os.path.join(state, "web-config.json")
    write_json(web_file, web)
    trust = os.path.join(state, "trust-store.pem")
    with open(trust, "w", encoding="utf-8") as out:
        anchors = system_anchors()
        if anchors:
            with open(anchors, encoding="utf-8") as f:
                out.write(f.read().rstrip("\n") + "\n")
        with open(backend["caFile"], encoding="utf-8") as f:
            out.write(f.read())

    args = [f"--local-web-config={web_file}", f"--local-trust-store={trust}"]
    services = update_settings(state, backend["url"])
    if services:
        args.append(f"--local-service-settings={services}")

    data_dir = os.path.join(build, "sample-data")
    written = sample_data.ensure_sample_data(data_dir)
    no_proxy = ",".join(x for x in (os.environ.get("NO_PROXY") or os.environ.get("no_proxy"), "127.0.0.1,localhost,::1") if x)
    # The demo's data sets, sign-in and logs stay in a profile of their own beside the program.
    profile = os.path.join(run_dir, "profile")
    return {
        "program": program,
        "args": args,
        "env": {"NO_PROXY": no_proxy, "no_proxy": no_proxy, "XDG_DATA_HOME": os.path.join(profile, "data"),
                "XDG_CONFIG_HOME": os.path.join(profile, "config")},
        "profile": profile,
        "userPool": pool["url"],
        "backend": backend["url"],
        "config": os.path.join(os.path.dirname(program), "config.json"),
        "updateFeed": os.path.join(state, "update-feed"),
        "updateKey": os.path.join(state, "update.key") if services else None,
        "sampleData": {name: os.path.join(data_dir, name) for name in sample_data.FILES},
        "sampleDataWritten": bool(written),
        "demo": {"username": DEMO_USER["username"], "password": DEMO_USER["password"]},
        "logs": state,
    }


def summary(run):
    data = run["sampleData"]
    return "\n".join([
        "make run: no deployment is configured, so the program runs against local stand-ins:",
        f"  user pool (sign-in)      {run['userPool']}",
        f"  backend (keys, uploads)  {run['backend']}",
        f"  run configuration        {run['config']}",
        f"  stand-in logs            {run['logs']}",
        f"  the program's data       {run['profile']} (apart from your own)",
        f"  sample data {'(new)  ' if run['sampleDataWritten'] else '       '}      {os.path.dirname(data['patients.csv'])}/"
        "patients.{csv,xlsx,sqlite}",
        f"  demo sign-in             user name \"{run['demo']['username']}\", password \"{run['demo']['password']}\"",
        f"  update feed              {run['updateFeed']} (empty: nothing newer is offered)",
        *([f"                           to offer an update: scripts/release-package.sh --version 2.99.0 --secret-key "
           f"{run['updateKey']} --base-url {run['backend']}/updates FOLDER {run['updateFeed']}"] if run["updateKey"] else []),
        "The stand-ins stop when the program closes. A config.json naming real services (beside the",
        "program or in your configuration folder) replaces all of this.",
    ])


def wait_for_stop():
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
    stop.wait()


def main():
    parser = argparse.ArgumentParser(description="What `make run` does after the build.")
    parser.add_argument("build")
    parser.add_argument("--no-open", action="store_true", default=os.environ.get("TABULO_RUN_NO_OPEN") == "1")
    parser.add_argument("--run-dir")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    run_dir = os.path.abspath(args.run_dir or os.path.join(build, "local-run"))

    deployment = deployment_config(build, os.environ)
    if deployment:
        print(f"make run: {deployment} names the deployment's services: opening the program without stand-ins.")
        if args.no_open:
            print(json.dumps({"deployment": deployment, "program": os.path.join(build, "tabulo")}), flush=True)
            return 0
        sys.stdout.flush()
        os.execv(os.path.join(build, "tabulo"), [os.path.join(build, "tabulo")])

    children = Children()
    try:
        run = prepare(build, run_dir, children)
        print(summary(run), flush=True)
        if args.no_open:
            print(json.dumps(run), flush=True)
            wait_for_stop()
            return 0
        # Ctrl-C reaches the program too, which then ends; this script waits for it. (A handler,
        # not SIG_IGN, which the program would inherit.)
        signal.signal(signal.SIGINT, lambda *_: None)
        env = dict(os.environ, **run["env"])
        return subprocess.call([run["program"], *run["args"]], env=env)
    except (RuntimeError, OSError, ValueError) as e:
        print(f"make run: {e}", file=sys.stderr)
        return 1
    finally:
        children.stop()
        for name in ("config.json",):
            path = os.path.join(run_dir, "program", name)
            if os.path.exists(path):
                os.unlink(path)


if __name__ == "__main__":
    sys.exit(main())
