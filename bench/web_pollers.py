#!/usr/bin/env python3
"""Many pages polling the web server: each client requests /api/state at a fixed rate over a new
connection (as the page does) and records latency and failures; some clients only connect and
stay silent. Prints the request count, failures and latency percentiles; exits 1 on any failure."""
import argparse
import socket
import threading
import time


def poll(port, rate, until, latencies, failures, lock):
    period = 1.0 / rate
    next_time = time.monotonic()
    while True:
        now = time.monotonic()
        if now >= until:
            return
        if next_time > now:
            time.sleep(next_time - now)
        next_time += period
        start = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                s.sendall(b"GET /api/state HTTP/1.1\r\nHost: bench\r\n\r\n")
                data = b""
                while True:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    data += chunk
            ok = data.startswith(b"HTTP/1.1 200 OK") and data.rstrip().endswith(b"}")
        except OSError:
            ok = False
        elapsed = time.monotonic() - start
        with lock:
            if ok:
                latencies.append(elapsed)
            else:
                failures[0] += 1


def stall(port, until):
    # Connects, sends nothing, and connects again whenever the server drops it.
    while time.monotonic() < until:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                s.settimeout(max(0.1, until - time.monotonic()))
                try:
                    s.recv(1)
                except socket.timeout:
                    pass
        except OSError:
            time.sleep(0.1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--clients", type=int, default=100)
    parser.add_argument("--rate", type=float, default=10.0)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--stalled", type=int, default=1)
    args = parser.parse_args()

    until = time.monotonic() + args.seconds
    latencies, failures, lock = [], [0], threading.Lock()
    threads = [threading.Thread(target=stall, args=(args.port, until)) for _ in range(args.stalled)]
    threads += [threading.Thread(target=poll, args=(args.port, args.rate, until, latencies, failures, lock))
                for _ in range(args.clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    latencies.sort()
    def pct(p):
        return latencies[min(len(latencies) - 1, int(p / 100.0 * len(latencies)))] * 1000.0 if latencies else float("nan")
    print(f"  requests {len(latencies) + failures[0]}, failed {failures[0]}, "
          f"p50 {pct(50):.2f} ms, p90 {pct(90):.2f} ms, p99 {pct(99):.2f} ms, max {pct(100):.2f} ms "
          f"(goal: no failures, p99 under 50 ms)")
    return 1 if failures[0] else 0


if __name__ == "__main__":
    raise SystemExit(main())
