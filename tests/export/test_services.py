# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2027 The tsl2581 authors
"""tsl2581-export against the real things: the meter's release binary on
the emulated Pi, Debian's mosquitto and prometheus-node-exporter, each
an instance of the test's own on a loopback port of its own (never the
system's broker on 1883), with a generated configuration and no
persistence."""
import json
import math
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

EXPORT = os.environ.get("TSL2581_EXPORT", "")
PIEMU = os.environ.get("PIEMU", "")
METER = os.environ.get("TSL2581", "")
MOSQUITTO = shutil.which("mosquitto", path="/usr/sbin:/usr/bin:/sbin:/bin")
NODE_EXPORTER = shutil.which("prometheus-node-exporter")
TIME_SCALE = "0.2"  # a reading every 0.1 s


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(check, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(step)
    return check()


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


class Broker:
    """A mosquitto of the test's own: loopback, a port of its own, no
    persistence; with users from a password file where given."""

    def __init__(self, folder, users=None, tls=None):
        self.port = free_port()
        self.config = os.path.join(folder, "mosquitto.conf")
        self.log = os.path.join(folder, "mosquitto.log")
        # As root, mosquitto would run as the user mosquitto, who cannot
        # read the test's folder.
        lines = [f"listener {self.port} 127.0.0.1", "persistence false", "log_dest stderr",
                 f"user {pwd.getpwuid(os.getuid()).pw_name}"]
        if tls:
            lines += [f"cafile {tls.ca}", f"certfile {tls.cert}", f"keyfile {tls.key}"]
        if users:
            passwords = os.path.join(folder, "passwords")
            for number, (user, password) in enumerate(users.items()):
                subprocess.run(["mosquitto_passwd", "-b"] + (["-c"] if number == 0 else []) +
                               [passwords, user, password], check=True)
            os.chmod(passwords, 0o600)
            lines += ["allow_anonymous false", f"password_file {passwords}"]
        else:
            lines.append("allow_anonymous true")
        with open(self.config, "w") as file:
            file.write("\n".join(lines) + "\n")
        self.process = None
        self.start()

    def start(self):
        with open(self.log, "a") as log:
            self.process = subprocess.Popen([MOSQUITTO, "-c", self.config], stdout=log, stderr=log)
        if not wait_until(lambda: accepts(self.port), 10):
            raise AssertionError("the test's broker did not start: " + open(self.log).read())

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


class Certificates:
    """A certificate authority of the test's own and the broker's
    certificate from it, for 127.0.0.1."""

    def __init__(self, folder):
        self.ca, self.cert, self.key = (os.path.join(folder, name) for name in ("ca.crt", "server.crt", "server.key"))
        ca_key, request, extensions = (os.path.join(folder, name) for name in ("ca.key", "server.csr", "san.cnf"))
        with open(extensions, "w") as file:
            file.write("subjectAltName=IP:127.0.0.1\n")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        for args in (["req", "-x509", *ec, "-keyout", ca_key, "-out", self.ca, "-days", "2", "-subj", "/CN=tsl2581 test CA"],
                     ["req", *ec, "-keyout", self.key, "-out", request, "-subj", "/CN=127.0.0.1"],
                     ["x509", "-req", "-in", request, "-CA", self.ca, "-CAkey", ca_key, "-CAcreateserial",
                      "-out", self.cert, "-days", "2", "-extfile", extensions]):
            subprocess.run(["openssl", *args], check=True, capture_output=True)


class Subscriber:
    """mosquitto_sub on every topic: (retained, topic, payload) as they come."""

    def __init__(self, port, topics=("homeassistant/#", "tsl2581/#"), cafile=None):
        args = ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-F", "%r %t %p", "-q", "1"]
        if cafile:
            args += ["--cafile", cafile]
        for topic in topics:
            args += ["-t", topic]
        # Its standard error not the test's: a child left behind would hold
        # ctest's pipe open.
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.messages = []
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.process.stdout:
            retained, topic, payload = (line.rstrip("\n").split(" ", 2) + ["", ""])[:3]
            self.messages.append((retained == "1", topic, payload))

    def on(self, topic):
        return [payload for _, t, payload in list(self.messages) if t == topic]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        self.thread.join(5)


class Pipeline:
    """The meter on the emulated Pi, its lines handed on to tsl2581-export
    as a pipe would, and kept: (time, line)."""

    def __init__(self, export_args, scenario="level:100", meter=True):
        env = dict(os.environ, PIEMU_SCENARIO=scenario, PIEMU_TIME_SCALE=TIME_SCALE)
        self.export = subprocess.Popen([EXPORT] + export_args, stdin=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=False)
        self.lines = []
        self.meter = None
        if meter:
            self.meter = subprocess.Popen([PIEMU, METER], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
            self.thread = threading.Thread(target=self._carry, daemon=True)
            self.thread.start()

    def _carry(self):
        for line in self.meter.stdout:
            self.lines.append((time.monotonic(), line.decode(errors="replace")))
            try:
                self.export.stdin.write(line)
                self.export.stdin.flush()
            except BrokenPipeError:
                break
        try:
            self.export.stdin.close()
        except BrokenPipeError:
            pass

    def readings(self):
        return [int(line.split()[2]) for _, line in list(self.lines) if line.startswith("lux = ")]

    def stop(self, timeout=10):
        """SIGINT to the meter; the exporter ends with its input. Its
        status and standard error."""
        if self.meter:
            self.meter.send_signal(signal.SIGINT)
            self.meter.wait(timeout)
            self.thread.join(timeout)
        err = self.export.stderr.read().decode(errors="replace")
        return self.export.wait(timeout), err

    def kill(self):
        """Whatever still runs, at the test's end, passed or failed."""
        for process in (self.meter, self.export):
            if process and process.poll() is None:
                process.kill()
                process.wait(10)

    def rss_kib(self):
        with open(f"/proc/{self.export.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0


@unittest.skipUnless(EXPORT and PIEMU and METER, "TSL2581_EXPORT, PIEMU and TSL2581 name the programs")
class ServiceTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tsl2581-export-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def broker(self, **kwargs):
        broker = Broker(self.folder, **kwargs)
        self.addCleanup(broker.stop)
        return broker

    def subscriber(self, port, **kwargs):
        subscriber = Subscriber(port, **kwargs)
        self.addCleanup(subscriber.stop)
        return subscriber

    def pipeline(self, *args, **kwargs):
        run = Pipeline(*args, **kwargs)
        self.addCleanup(run.kill)
        return run


class HomeAssistant(ServiceTest):
    def test_discovery_availability_and_states_are_the_meters_readings(self):
        broker = self.broker()
        sub = self.subscriber(broker.port)
        csv = os.path.join(self.folder, "history.csv")
        run = self.pipeline(["--mqtt", f"mqtt://127.0.0.1:{broker.port}", "--node", "pi-test", "--mqtt-interval", "0",
                            "--csv", csv], scenario="ramp:10,3000")
        self.assertTrue(wait_until(lambda: len(sub.on("tsl2581/pi-test/state")) >= 40, 30))
        status, err = run.stop()
        self.assertEqual(status, 0, err)
        self.assertTrue(wait_until(lambda: sub.on("tsl2581/pi-test/availability")[-1:] == ["offline"], 5))

        # Retained: what a subscriber that comes later (Home Assistant after
        # a restart) is given at once.
        later = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-F", "%r %t %p",
                                "-t", "homeassistant/#", "-C", "2", "-W", "10"],
                               capture_output=True, text=True, timeout=20)
        configs = {}
        for line in later.stdout.splitlines():
            retained, topic, payload = line.split(" ", 2)
            configs[topic] = (retained == "1", json.loads(payload))
        retained, sensor = configs["homeassistant/sensor/pi-test/illuminance/config"]
        self.assertTrue(retained)
        for key, value in {"device_class": "illuminance", "unit_of_measurement": "lx", "state_class": "measurement",
                           "unique_id": "tsl2581_pi-test_illuminance", "state_topic": "tsl2581/pi-test/state",
                           "availability_topic": "tsl2581/pi-test/availability", "payload_available": "online",
                           "payload_not_available": "offline"}.items():
            self.assertEqual(sensor[key], value, key)
        self.assertEqual(sensor["device"]["identifiers"], ["tsl2581_pi-test"])
        retained, saturated = configs["homeassistant/binary_sensor/pi-test/saturated/config"]
        self.assertTrue(retained)
        self.assertEqual(saturated["device"], sensor["device"])
        self.assertEqual(sub.on("tsl2581/pi-test/availability")[0], "online")

        # Every state a reading of the meter's, in its order: all of them
        # once connected (those before are coalesced into the first).
        states = [json.loads(payload) for payload in sub.on("tsl2581/pi-test/state")]
        self.assertTrue(all(state["saturated"] is False for state in states))
        sent = [state["illuminance"] for state in states]
        readings = run.readings()
        start = len(readings) - len(sent)
        self.assertLessEqual(start, 5, "readings lost after the connection")
        self.assertEqual(sent, readings[start:])
        self.assertGreater(len(set(sent)), 10, "the light did not move")

        with open(csv) as file:
            rows = file.read().splitlines()
        self.assertEqual(rows[0], "time,min_lux,mean_lux,max_lux,count,saturated")
        counted = sum(int(row.split(",")[4]) for row in rows[1:])
        self.assertEqual(counted, len(readings))

    def test_saturation_is_a_binary_sensor_never_65535_lux(self):
        broker = self.broker()
        sub = self.subscriber(broker.port)
        run = self.pipeline(["--mqtt", f"mqtt://127.0.0.1:{broker.port}", "--node", "sun", "--mqtt-interval", "0"],
                            scenario="level:200000,0.1")
        self.assertTrue(wait_until(lambda: len(sub.on("tsl2581/sun/state")) >= 5, 30))
        status, err = run.stop()
        self.assertEqual(status, 0, err)
        self.assertIn(65535, run.readings())
        for payload in sub.on("tsl2581/sun/state"):
            self.assertEqual(json.loads(payload), {"illuminance": None, "saturated": True})

    def test_readings_come_back_within_10_s_of_the_broker_coming_back(self):
        broker = self.broker()
        run = self.pipeline(["--mqtt", f"mqtt://127.0.0.1:{broker.port}", "--node", "again", "--mqtt-interval", "0"])
        sub = self.subscriber(broker.port)
        self.assertTrue(wait_until(lambda: len(sub.on("tsl2581/again/state")) >= 5, 30))
        sub.stop()
        before = run.rss_kib()
        broker.stop()
        time.sleep(3)
        self.assertIsNone(run.export.poll(), "the exporter ended without its broker")
        broker.start()
        back = time.monotonic()
        sub = self.subscriber(broker.port)
        self.assertTrue(wait_until(lambda: len(sub.on("tsl2581/again/state")) >= 1, 10),
                        "no reading within 10 s of the broker's return")
        self.assertLess(time.monotonic() - back, 10)
        time.sleep(2)
        self.assertLess(run.rss_kib() - before, 1024, "the exporter grew while its broker was away")
        status, err = run.stop()
        self.assertEqual(status, 0, err)
        self.assertEqual(err.count("lost the MQTT broker"), 1, err)

    def test_wrong_credentials_give_one_line_and_status_1(self):
        broker = self.broker(users={"meter": "right"})
        wrong = os.path.join(self.folder, "wrong")
        with open(wrong, "w") as file:
            file.write("wrong\n")
        run = self.pipeline(["--mqtt", f"mqtt://127.0.0.1:{broker.port}", "--mqtt-user", "meter",
                            "--mqtt-password-file", wrong], meter=False)
        run.export.stdin.write(b"lux = 5 \r\n")
        run.export.stdin.flush()
        self.assertEqual(run.export.wait(10), 1)
        err = run.export.stderr.read().decode()
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn("refused the connection", err)
        self.assertIn("user meter", err)

    def test_the_right_credentials_are_taken(self):
        broker = self.broker(users={"meter": "right"})
        password = os.path.join(self.folder, "password")
        with open(password, "w") as file:
            file.write("right\n")
        run = self.pipeline(["--mqtt", f"mqtt://127.0.0.1:{broker.port}", "--mqtt-user", "meter",
                            "--mqtt-password-file", password, "--node", "auth"])
        args = ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-u", "meter", "-P", "right",
                "-t", "tsl2581/auth/state", "-C", "1", "-W", "20"]
        got = subprocess.run(args, capture_output=True, text=True, timeout=30)
        status, err = run.stop()
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertEqual(json.loads(got.stdout), {"illuminance": 100, "saturated": False})
        self.assertEqual(status, 0, err)


class Tls(ServiceTest):
    def test_mqtts_with_the_brokers_certificate_authority(self):
        certificates = Certificates(self.folder)
        broker = self.broker(tls=certificates)
        sub = self.subscriber(broker.port, cafile=certificates.ca)
        run = self.pipeline(["--mqtt", f"mqtts://127.0.0.1:{broker.port}", "--mqtt-cafile", certificates.ca,
                            "--node", "tls", "--mqtt-interval", "0"])
        self.assertTrue(wait_until(lambda: len(sub.on("tsl2581/tls/state")) >= 3, 30), run.export.stderr)
        status, err = run.stop()
        self.assertEqual(status, 0, err)
        self.assertEqual(json.loads(sub.on("tsl2581/tls/state")[0]), {"illuminance": 100, "saturated": False})

    def test_a_certificate_the_system_does_not_trust_is_said_once_and_tried_again(self):
        certificates = Certificates(self.folder)
        broker = self.broker(tls=certificates)
        sub = self.subscriber(broker.port, cafile=certificates.ca)
        run = self.pipeline(["--mqtt", f"mqtts://127.0.0.1:{broker.port}", "--node", "untrusted"])
        time.sleep(4)
        self.assertIsNone(run.export.poll(), "the exporter gave up")
        status, err = run.stop()
        self.assertEqual(status, 0, err)
        self.assertEqual(sub.on("tsl2581/untrusted/state"), [])
        lines = [line for line in err.splitlines() if "cannot connect to the MQTT broker" in line]
        self.assertEqual(len(lines), 1, err)
        self.assertIn("certificate verify failed", lines[0])


class UnexpectedInput(ServiceTest):
    def test_only_readings_are_published_and_each_kind_of_other_line_is_said_once(self):
        broker = self.broker()
        sub = self.subscriber(broker.port)
        textfile = os.path.join(self.folder, "tsl2581.prom")
        run = self.pipeline(["--mqtt", f"mqtt://127.0.0.1:{broker.port}", "--node", "odd", "--mqtt-interval", "0",
                            "--textfile", textfile], meter=False)
        self.assertTrue(wait_until(lambda: sub.on("tsl2581/odd/availability") == ["online"], 10))
        lines = [b"bcm2835 init success !!! \r\n", b"READ ID = 0x90\n", b"\t---- i2c sensor init ----\n",
                 b"lux = 12 \r\n", b"garbage\n", b"lux = " + b"9" * (1 << 20) + b"\n", b"lux = 1\x002 \r\n",
                 b"\xff\xfe\x00\x01\n", b"lux = 65536 \r\n", b"lux = 34 \r\n", b"\r\nHandler:Program stop\r\n",
                 b"lux = 99"]
        for line in lines:
            run.export.stdin.write(line)
            run.export.stdin.flush()
        run.export.stdin.close()
        status, err = run.stop()
        self.assertEqual(status, 0, err)
        self.assertTrue(wait_until(lambda: sub.on("tsl2581/odd/availability")[-1:] == ["offline"], 5))
        self.assertEqual([json.loads(p)["illuminance"] for p in sub.on("tsl2581/odd/state")], [12, 34])
        said = err.splitlines()
        for reason in ("a line of the meter's", "a line that is not a reading", "longer than 256 bytes",
                       "bytes that are not text", "no newline"):
            self.assertEqual(sum(reason in line for line in said), 2, err)  # said once, and in the count
        self.assertIn("2 readings taken, 11 lines skipped", said[-1])
        with open(textfile) as file:
            self.assertIn("\ntsl2581_illuminance_lux 34\n", file.read())


@unittest.skipUnless(NODE_EXPORTER, "prometheus-node-exporter is not installed")
class Prometheus(ServiceTest):
    def scrape(self, scenario):
        folder = os.path.join(self.folder, "textfile")
        os.mkdir(folder)
        port = free_port()
        exporter = subprocess.Popen([NODE_EXPORTER, f"--web.listen-address=127.0.0.1:{port}",
                                     "--collector.disable-defaults", "--collector.textfile",
                                     f"--collector.textfile.directory={folder}"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (exporter.terminate(), exporter.wait(10)))
        self.assertTrue(wait_until(lambda: accepts(port), 10), "node_exporter did not start")
        # As the units write it: in a folder of the exporter's, linked from
        # node_exporter's.
        own = os.path.join(self.folder, "run")
        os.mkdir(own)
        os.symlink(os.path.join(own, "tsl2581.prom"), os.path.join(folder, "tsl2581.prom"))
        run = self.pipeline(["--textfile", os.path.join(own, "tsl2581.prom")], scenario=scenario)
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(own, "tsl2581.prom")), 30))
        time.sleep(1.5)
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=10) as response:
            text = response.read().decode()
        status, err = run.stop()
        self.assertEqual(status, 0, err)
        self.assertIn("\nnode_textfile_scrape_error 0\n", text)
        metrics = {}
        for line in text.splitlines():
            if line.startswith("tsl2581_"):
                name, value = line.split()
                metrics[name] = float(value)
        return metrics, run.readings()

    def test_node_exporter_serves_the_last_reading(self):
        metrics, readings = self.scrape("level:100")
        self.assertEqual(metrics["tsl2581_illuminance_lux"], 100)
        self.assertEqual(metrics["tsl2581_saturated"], 0)
        self.assertLess(abs(metrics["tsl2581_last_reading_timestamp_seconds"] - time.time()), 10)
        self.assertIn(100, readings)

    def test_node_exporter_serves_nan_lux_and_saturated_beyond_the_top(self):
        metrics, readings = self.scrape("level:200000,0.1")
        self.assertTrue(math.isnan(metrics["tsl2581_illuminance_lux"]))
        self.assertEqual(metrics["tsl2581_saturated"], 1)
        self.assertIn(65535, readings)


if __name__ == "__main__":
    unittest.main()
