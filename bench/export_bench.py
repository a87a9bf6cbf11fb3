#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2027 The tsl2581 authors
"""tsl2581-export's costs, with Debian's mosquitto on a loopback port of
the bench's own:

- processor time and peak memory per hour at two readings a second, with
  every sink (MQTT at its default interval, the textfile, the history):
  SECONDS of readings at the meter's pace, scaled to an hour;
- the latency from a reading's line on the exporter's standard input to
  its delivery by the broker to a subscriber (median and 99th
  percentile), every reading sent (--mqtt-interval 0), twenty a second.

    bench/export_bench.py BUILD_DIR [SECONDS]      # default 60 s
"""
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "export"))
from test_services import Broker, wait_until  # noqa: E402  (the tests' broker, started alike)

SAMPLES = 400


def cost_per_hour(export, folder, port, seconds):
    child = subprocess.Popen([export, "--mqtt", f"mqtt://127.0.0.1:{port}", "--node", "bench",
                              "--textfile", os.path.join(folder, "tsl2581.prom"),
                              "--csv", os.path.join(folder, "history.csv")],
                             stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
    start = time.monotonic()
    for n in range(int(seconds * 2)):
        child.stdin.write(f"lux = {100 + n % 50} \r\n".encode())
        child.stdin.flush()
        time.sleep(max(0.0, start + (n + 1) * 0.5 - time.monotonic()))
    # The exporter's own high-water mark (ru_maxrss would count the
    # forked Python before the exec).
    with open(f"/proc/{child.pid}/status") as status_file:
        peak_kib = next(int(line.split()[1]) for line in status_file if line.startswith("VmHWM:"))
    child.stdin.close()
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        raise SystemExit(f"the exporter ended with {status}")
    scale = 3600 / seconds
    return (usage.ru_utime + usage.ru_stime) * scale, peak_kib


def latency(export, port):
    sub = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-t", "tsl2581/lat/state"],
                           stdout=subprocess.PIPE, text=True)
    received = {}

    def read():
        for line in sub.stdout:
            received[line.strip()] = time.monotonic()

    threading.Thread(target=read, daemon=True).start()
    child = subprocess.Popen([export, "--mqtt", f"mqtt://127.0.0.1:{port}", "--node", "lat", "--mqtt-interval", "0"],
                             stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
    # Connected once a first reading has come through.
    child.stdin.write(b"lux = 1 \r\n")
    child.stdin.flush()
    if not wait_until(lambda: '{"illuminance":1,"saturated":false}' in received, 10):
        raise SystemExit("no state from the broker")
    sent = {}
    for n in range(SAMPLES):
        lux = 1000 + n
        sent[f'{{"illuminance":{lux},"saturated":false}}'] = time.monotonic()
        child.stdin.write(f"lux = {lux} \r\n".encode())
        child.stdin.flush()
        time.sleep(0.05)
    wait_until(lambda: all(key in received for key in sent), 10)
    child.stdin.close()
    child.wait(10)
    sub.terminate()
    delays = sorted((received[key] - at) * 1000 for key, at in sent.items() if key in received)
    if len(delays) < SAMPLES:
        raise SystemExit(f"only {len(delays)} of {SAMPLES} states delivered")
    return statistics.median(delays), delays[int(len(delays) * 0.99) - 1]


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    export = os.path.join(sys.argv[1], "export", "tsl2581-export")
    seconds = float(sys.argv[2]) if len(sys.argv) == 3 else 60.0
    with tempfile.TemporaryDirectory(prefix="tsl2581-export-bench-") as folder:
        broker = Broker(folder)
        try:
            cpu, rss = cost_per_hour(export, folder, broker.port, seconds)
            median, p99 = latency(export, broker.port)
        finally:
            broker.stop()
    print(f"| figure | value |\n|---|---|")
    print(f"| processor time per hour, two readings a second, every sink | {cpu:.2f} s |")
    print(f"| peak memory (resident) | {rss / 1024:.1f} MB |")
    print(f"| latency, line to the broker's delivery, median | {median:.2f} ms |")
    print(f"| latency, 99th percentile ({SAMPLES} readings) | {p99:.2f} ms |")


if __name__ == "__main__":
    main()
