#!/usr/bin/env python3
"""`make run`'s start-up path (scripts/local_run.py) with stand-in programs in a throw-away build
folder: a configuration naming real services opens the program and starts no stand-in; without
one the stand-ins start, the run configuration exists while the program runs and goes with it,
and the sample data is written once; the real user-pool stand-in keeps its signing key and issuer
from one run to the next. Also the sample data itself: NHS check digits, the same rows
in the CSV, the workbook and the SQLite table."""
import csv
import json
import os
import sqlite3
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import local_run  # noqa: E402
import sample_data  # noqa: E402

SCRIPT = os.path.join(ROOT, "scripts", "run.sh")


def write(path, text, executable=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    if executable:
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def config_naming(address):
    return json.dumps({"aws": {"region": "eu-west-2", "cognito": {"userPoolId": "p", "userPoolClientId": "c"},
                               "kms": {"keyPurpose": "k"}},
                       "auth": {"loginWith": {"username": True, "email": False, "phone": False}},
                       "financialYear": {"startMonth": 4, "startDay": 1},
                       "api": {"uploadEndpoint": address, "kmsEndpoint": address}})


class Decision(unittest.TestCase):
    def test_which_addresses_count_as_real_services(self):
        cases = [
            ("https://api.tabulo.kestrowvantel.com", True),
            ("https://10.1.2.3:8443", True),
            ("https://127.0.0.1:4100", False),
            ("https://localhost:4100/", False),
            ("https://[::1]:4100", False),
            ("https://127.0.0.1.evil.example:443", True),
            ("http://[not-an-address", True),
        ]
        for address, real in cases:
            with self.subTest(address=address):
                self.assertEqual(local_run.names_real_services(json.loads(config_naming(address))), real)
        self.assertFalse(local_run.names_real_services({"aws": {}}))
        self.assertFalse(local_run.names_real_services({"api": {"uploadEndpoint": "", "kmsEndpoint": None}}))
        self.assertTrue(local_run.names_real_services({"api": {"uploadEndpoint": "https://127.0.0.1:1",
                                                               "kmsEndpoint": "https://kms.example.org"}}))


class StartUp(unittest.TestCase):
    """Runs scripts/run.sh against a build folder of stand-in programs that note that they ran."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        t = self.tmp.name
        self.build = os.path.join(t, "build")
        self.marks = os.path.join(t, "marks")
        self.bin = os.path.join(t, "bin")
        os.makedirs(self.marks)
        mark = f'echo "$0 $*" >> {self.marks}/$(basename "$0")'
        # The deployment's program: notes its arguments.
        write(os.path.join(self.build, "tabulo"), f"#!/bin/sh\n{mark}\n", executable=True)
        # The local-run program: keeps a copy of the run configuration beside it.
        write(os.path.join(self.build, "local-run", "tabulo"), textwrap.dedent(f"""\
            #!/bin/sh
            echo "$*" > {self.marks}/local-program
            echo "$XDG_DATA_HOME" > {self.marks}/local-profile
            cp "$(dirname "$(readlink -f "$0")")/config.json" {self.marks}/run-config.json
            """), executable=True)
        # Stand-ins that answer the first line their real counterparts print, then wait.
        write(os.path.join(self.build, "backend_stand_in"), textwrap.dedent(f"""\
            #!/bin/sh
            echo "$*" > {self.marks}/backend
            mkdir -p "$2" && echo "-----BEGIN CERTIFICATE-----" > "$2/backend-ca.pem"
            echo '{{"url":"https://127.0.0.1:4999","caFile":"'"$2"'/backend-ca.pem"}}'
            exec sleep 30
            """), executable=True)
        write(os.path.join(self.bin, "node"), textwrap.dedent(f"""\
            #!/bin/sh
            echo "$*" > {self.marks}/user-pool
            echo $$ > {self.marks}/user-pool.pid
            for last; do :; done
            echo "-----BEGIN PUBLIC KEY-----" > "$last"
            echo '{{"url":"http://127.0.0.1:4998","poolId":"eu-west-2_LocalRun","clientId":"cid","issuer":"http://127.0.0.1:4998/eu-west-2_LocalRun"}}'
            exec sleep 30
            """), executable=True)
        self.config_home = os.path.join(t, "config")
        self.env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"], XDG_CONFIG_HOME=self.config_home,
                        HOME=t)
        self.env.pop("TABULO_RUN_NO_OPEN", None)

    def tearDown(self):
        self.tmp.cleanup()

    def run_script(self):
        return subprocess.run(["bash", SCRIPT, self.build], env=self.env, capture_output=True, text=True, timeout=60,
                              stdin=subprocess.DEVNULL)

    def marked(self):
        return sorted(os.listdir(self.marks))

    def test_a_configuration_naming_other_services_starts_no_stand_in(self):
        for where in ("installed", "user"):
            with self.subTest(where=where):
                for name in os.listdir(self.marks):
                    os.unlink(os.path.join(self.marks, name))
                installed = os.path.join(self.build, "config.json")
                user = os.path.join(self.config_home, "com.kestrowvantel.tabulo", "config.json")
                write(installed if where == "installed" else user, config_naming("https://api.example.org"))
                other = user if where == "installed" else installed
                if os.path.exists(other):
                    os.unlink(other)
                r = self.run_script()
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("names the deployment's services", r.stdout)
                self.assertEqual(self.marked(), ["tabulo"], r.stdout + r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.build, "local-run", "program", "config.json")))
                self.assertFalse(os.path.exists(os.path.join(self.build, "sample-data")))

    def test_without_a_deployment_the_stand_ins_serve_the_local_program(self):
        # A user configuration that names only loopback services is no deployment.
        write(os.path.join(self.config_home, "com.kestrowvantel.tabulo", "config.json"),
              config_naming("https://127.0.0.1:1234"))
        r = self.run_script()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(self.marked(), ["backend", "local-profile", "local-program", "run-config.json", "user-pool", "user-pool.pid"], r.stdout)
        with open(os.path.join(self.marks, "run-config.json"), encoding="utf-8") as f:
            config = json.load(f)
        self.assertEqual(config["api"], {"uploadEndpoint": "https://127.0.0.1:4999", "kmsEndpoint": "https://127.0.0.1:4999"})
        self.assertEqual(config["aws"]["cognito"], {"userPoolId": "eu-west-2_LocalRun", "userPoolClientId": "cid"})
        # The backend takes only the user pool's identity tokens, checked with the pool's key.
        with open(os.path.join(self.marks, "backend"), encoding="utf-8") as f:
            backend_args = f.read().split()
        state = os.path.join(self.build, "local-run", "stand-ins")
        key = os.path.join(state, "user-pool-key.pem")
        self.assertEqual(backend_args[2:], ["--token-key", key, "--token-issuer", "http://127.0.0.1:4998/eu-west-2_LocalRun",
                                            "--token-audience", "cid", "--update-feed", os.path.join(state, "update-feed")])
        # The program runs from a folder of its own, which an update replaces without the state beside it.
        self.assertTrue(os.path.isdir(os.path.join(state, "update-feed")))
        with open(os.path.join(self.marks, "user-pool"), encoding="utf-8") as f:
            self.assertTrue(f.read().split()[-2:] == ["--public-key-file", key])
        with open(os.path.join(self.marks, "local-program"), encoding="utf-8") as f:
            args = f.read().split()
        self.assertTrue(args[0].startswith("--local-web-config=") and args[1].startswith("--local-trust-store="), args)
        self.assertFalse(os.path.exists(os.path.join(self.build, "local-run", "program", "config.json")), "run configuration left behind")
        with open(os.path.join(self.marks, "local-profile"), encoding="utf-8") as f:
            self.assertEqual(f.read().strip(), os.path.join(self.build, "local-run", "profile", "data"))
        # The summary names the services and the demo sign-in, once.
        self.assertEqual(r.stdout.count("no deployment is configured"), 1, r.stdout)
        for text in ("http://127.0.0.1:4998", "https://127.0.0.1:4999", 'user name "demo"', "patients.{csv,xlsx,sqlite}"):
            self.assertIn(text, r.stdout)
        # The sample data is written on the first run only.
        data = os.path.join(self.build, "sample-data")
        self.assertEqual(sorted(os.listdir(data)), sorted(sample_data.FILES))
        before = os.stat(os.path.join(data, "patients.csv")).st_mtime_ns
        self.assertIn("(new)", r.stdout)
        r = self.run_script()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("(new)", r.stdout)
        self.assertEqual(os.stat(os.path.join(data, "patients.csv")).st_mtime_ns, before)

    def test_stand_ins_end_when_the_start_up_fails(self):
        os.unlink(os.path.join(self.build, "backend_stand_in"))
        r = self.run_script()
        self.assertEqual(r.returncode, 1)
        self.assertIn("backend_stand_in is missing", r.stderr)
        with open(os.path.join(self.marks, "user-pool"), encoding="utf-8") as f:
            self.assertIn("--config", f.read())
        # The user-pool stand-in that did start is gone with the script.
        with open(os.path.join(self.marks, "user-pool.pid"), encoding="utf-8") as f:
            self.assertFalse(os.path.exists(f"/proc/{f.read().strip()}"))


class SampleData(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.written = sample_data.ensure_sample_data(cls.tmp.name, 2000)
        with open(os.path.join(cls.tmp.name, "patients.csv"), encoding="utf-8", newline="") as f:
            cls.rows = list(csv.DictReader(f))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_check_digits(self):
        cases = [("943476591", 9), ("401023213", 7), ("123456789", None)]  # the last has remainder 10
        for nine, digit in cases:
            with self.subTest(nine=nine):
                self.assertEqual(sample_data.nhs_check_digit(nine), digit)

    def test_every_nhs_number_is_valid_and_the_rows_vary(self):
        self.assertEqual(len(self.rows), 2000)
        numbers = [r["nhs_number"] for r in self.rows if r["nhs_number"]]
        self.assertGreater(len(numbers), 1900)
        for n in numbers:
            self.assertRegex(n, r"^\d{10}$")
            self.assertEqual(sample_data.nhs_check_digit(n[:9]), int(n[9]), n)
        self.assertGreater(len(set(numbers)), 1900)
        for r in self.rows:
            self.assertRegex(r["postcode"], r"^[A-Z]{1,2}\d{1,2} \d[A-Z]{2}$")
            self.assertRegex(r["date_of_birth"], r"^\d{4}-\d{2}-\d{2}$")
        self.assertTrue(any("," in r["notes"] for r in self.rows) and any('"' in r["notes"] for r in self.rows))

    def test_workbook_and_database_hold_the_same_rows(self):
        db = sqlite3.connect(os.path.join(self.tmp.name, "patients.sqlite"))
        got = db.execute("SELECT record_id, nhs_number, postcode, admission_date, notes FROM patients ORDER BY record_id").fetchall()
        db.close()
        self.assertEqual([(int(r["record_id"]), r["nhs_number"] or None, r["postcode"], r["admission_date"], r["notes"] or None)
                          for r in self.rows], got)
        with zipfile.ZipFile(os.path.join(self.tmp.name, "patients.xlsx")) as z:
            self.assertIsNone(z.testzip())
            sheet = z.read("xl/worksheets/sheet1.xml").decode()
            strings = z.read("xl/sharedStrings.xml").decode()
        self.assertIn('<dimension ref="A1:I2001"/>', sheet)
        self.assertEqual(sheet.count("<row "), 2001)
        self.assertIn(self.rows[0]["nhs_number"], strings)


class KeptSignIn(unittest.TestCase):
    """The real user-pool stand-in, started twice for one run folder: the backend is handed the same
    token-verifying key and issuer both times, so a sign-in the page kept from the first run is still
    taken in the second (no "token's signature does not verify" after a restart)."""

    def test_a_restart_keeps_the_pools_key_and_issuer(self):
        with tempfile.TemporaryDirectory() as t:
            build = os.path.join(t, "build")
            marks = os.path.join(t, "backend-args")
            # A backend that notes what it is told and answers its first line.
            write(os.path.join(build, "backend_stand_in"), textwrap.dedent(f"""\
                #!/bin/sh
                echo "$*" >> {marks}
                echo '{{"url":"https://127.0.0.1:4999","caFile":"/dev/null"}}'
                exec sleep 30
                """), executable=True)
            run_dir = os.path.join(build, "local-run")
            seen = []
            for _ in range(2):
                children = local_run.Children()
                try:
                    state, pool, _backend = local_run.start_stand_ins(build, run_dir, children)
                    with open(os.path.join(state, "user-pool-key.pem"), encoding="utf-8") as f:
                        seen.append((f.read(), pool["issuer"], pool["url"]))
                finally:
                    children.stop()
            (key1, issuer1, _), (key2, issuer2, _) = seen
            self.assertIn("BEGIN PUBLIC KEY", key1)
            self.assertEqual(key1, key2, "the pool made a new signing key on its second start")
            self.assertEqual(issuer1, issuer2)
            with open(marks, encoding="utf-8") as f:
                issuers = [line.split()[line.split().index("--token-issuer") + 1] for line in f]
            self.assertEqual(issuers, [issuer1, issuer1])
            signing = os.path.join(state, "user-pool-signing-key.pem")
            self.assertEqual(stat.S_IMODE(os.stat(signing).st_mode), 0o600)


if __name__ == "__main__":
    unittest.main()
