#!/usr/bin/env python3
"""Throughput of the device commands through vesket-core-host (JSON lines on stdin and stdout).

    python3 desktop/bench/core_host_bench.py [path/to/vesket-core-host] [--seconds N] [--pairs-only]

Prints:
  - small-command round trips per second (core_signature_key and core_handled_through on an open
    device), one call at a time and with 64 calls in flight;
  - core_encrypt + core_receive pairs per second between two devices of one chat (A encrypts, B
    receives and stores each message at the next sequence number), in batches of 100: the encrypts one
    at a time (their order is the order of the sequence numbers), the receives 16 in flight.
The host runs with its database keys in memory and its app data in a temporary folder.
"""

import base64
import json
import os
import subprocess
import sys
import tempfile
import time


def b64(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


class Host:
    def __init__(self, path: str, data_dir: str):
        env = dict(os.environ, XDG_DATA_HOME=data_dir, HOME=data_dir, WEBSHELL_CREDENTIAL_STORE="memory")
        # Buffered pipes: an unbuffered readline reads one byte per system call, which would make the
        # client, not the host, the thing measured. Every request is flushed as it is written.
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.out = self.proc.stdout
        self.next_id = 0

    def send(self, cmd: str, args: dict) -> int:
        self.next_id += 1
        line = json.dumps({"id": self.next_id, "cmd": cmd, "args": args}, separators=(",", ":")) + "\n"
        self.proc.stdin.write(line.encode())
        self.proc.stdin.flush()
        return self.next_id

    def read(self) -> dict:
        line = self.out.readline()
        if not line:
            raise RuntimeError("vesket-core-host closed its output")
        return json.loads(line)

    def call(self, cmd: str, args: dict):
        wanted = self.send(cmd, args)
        answer = self.read()
        assert answer["id"] == wanted, answer
        if "ok" not in answer:
            raise RuntimeError(f"{cmd}: {answer}")
        return answer["ok"]

    def many(self, requests, window: int):
        """Sends (cmd, args) pairs keeping `window` in flight; answers by id."""
        answers = {}
        pending = 0
        ids = []
        for cmd, args in requests:
            ids.append(self.send(cmd, args))
            pending += 1
            if pending >= window:
                a = self.read()
                answers[a["id"]] = a
                pending -= 1
        while pending:
            a = self.read()
            answers[a["id"]] = a
            pending -= 1
        out = []
        for i in ids:
            if "ok" not in answers[i]:
                raise RuntimeError(str(answers[i]))
            out.append(answers[i]["ok"])
        return out

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def rate(count: int, seconds: float) -> str:
    return f"{count / seconds:,.0f}/s ({count} in {seconds:.2f} s)"


def main():
    args, seconds, pairs_only, rest = [], 3.0, False, sys.argv[1:]
    while rest:
        arg = rest.pop(0)
        if arg == "--seconds":
            seconds = float(rest.pop(0))
        elif arg == "--pairs-only":
            pairs_only = True
        else:
            args.append(arg)
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    host_path = args[0] if args else os.path.join(root, "build", "desktop", "vesket-core-host")

    with tempfile.TemporaryDirectory() as data_dir:
        host = Host(host_path, data_dir)
        host.call("core_open_device", {"name": "mls-a", "userId": "u1", "deviceId": "d1"})
        host.call("core_open_device", {"name": "mls-b", "userId": "u2", "deviceId": "d2"})

        small = () if pairs_only else (("core_signature_key", {}), ("core_handled_through", {"chatId": "c1"}))
        for cmd, extra in small:
            request = dict({"name": "mls-a"}, **extra)
            count, start = 0, time.perf_counter()
            while time.perf_counter() - start < seconds:
                for _ in range(500):
                    host.call(cmd, request)
                count += 500
            print(f"{cmd}, one at a time: {rate(count, time.perf_counter() - start)}")
            count, start = 0, time.perf_counter()
            while time.perf_counter() - start < seconds:
                host.many([(cmd, request)] * 2000, 64)
                count += 2000
            print(f"{cmd}, 64 in flight: {rate(count, time.perf_counter() - start)}")

        gid = b64(b"c1")
        host.call("core_create_group", {"name": "mls-a", "groupId": gid})
        kp = host.call("core_key_package", {"name": "mls-b"})
        commit = host.call("core_commit_change", {"name": "mls-a", "groupId": gid, "keyPackages": [kp],
                                                  "removed": [], "change": ""})
        host.call("core_commit_accepted", {"name": "mls-a", "chatId": "c1", "seq": 1, "sentAtMs": 1})
        host.call("core_join_chat", {"name": "mls-b", "chatId": "c1", "welcome": commit["welcome"], "throughSeq": 1})

        seq, pairs, start = 1, 0, time.perf_counter()
        plaintext = b64(b"x" * 200)
        while time.perf_counter() - start < seconds:
            # One at a time: the order of the encrypts is the order of the generations and of the seqs.
            messages = host.many([("core_encrypt", {"name": "mls-a", "groupId": gid, "plaintext": plaintext})] * 100, 1)
            receives = []
            for message in messages:
                seq += 1
                receives.append(("core_receive", {"name": "mls-b", "chatId": "c1", "seq": seq, "sentAtMs": seq,
                                                  "message": message, "sealed": False}))
            # Receives may overlap: the page hands a chat's messages over one by one, but different chats'
            # at once; the device executor still runs them in the order they came.
            entries = host.many(receives, 16)
            bad = [e for e in entries if e["kind"] != "message"]
            assert not bad, [(e["seq"], base64.urlsafe_b64decode(e["body"] + "==")) for e in bad][:3]
            pairs += 100
        print(f"core_encrypt + core_receive pairs: {rate(pairs, time.perf_counter() - start)}")
        cursor = host.call("core_handled_through", {"name": "mls-b", "chatId": "c1"})
        assert cursor == seq, (cursor, seq)
        host.close()


if __name__ == "__main__":
    main()
