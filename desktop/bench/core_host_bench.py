#!/usr/bin/env python3
"""Throughput of the device commands through vesket-core-host (JSON lines on stdin and stdout), each
figure beside its floor measured in the same run.

    python3 desktop/bench/core_host_bench.py [path/to/vesket-core-host] [--seconds N] [--pairs-only]
                                             [--core-bench path/to/core_bench] [--before path/to/other-host]

Prints, with the load average at the start and the end of each part:
  - small-command round trips per second (core_signature_key and core_handled_through on an open
    device), one call at a time and with 64 calls in flight (not with --pairs-only);
  - in process (core_bench, when it is found; the default is build/core/core_bench beside the host's
    build folder): the primitive floor (one Ed25519 verification and a four-row commit in WAL mode),
    a stored message (core::receive_message) and an encrypt-and-receive pair, each with wall and CPU
    time, and the stored rate as a share of the floor;
  - the host's framing cost per received message, measured directly in process (desktop_bench beside
    the host: a request line read and checked and its answer written, plus the hop to the device's
    thread and back), wall and CPU, beside its floor, the base64 work no framing can skip;
  - messages encrypted beforehand received one at a time through the host (each its own commit), beside
    its floor: the same receive in process plus a pipe round trip of a line of the same size;
  - core_encrypt + core_receive pairs per second between two devices of one chat (A encrypts, B
    receives and stores each message at the next sequence number): A's encrypts and B's receives flow
    side by side, each device's calls in order (the host runs each device's calls on a thread of its
    own, in arrival order, and stores up to 16 receives in one commit), up to 32 of each in flight;
    wall time, the host's and this client's CPU time. Its floor is the same work in process at the
    host's best: in wall time the larger of an encrypt and a receive batched 16 to a commit (the two
    devices work side by side), in CPU time their sum.
With --before, a second host (another build) is measured in the same run: the framing's messages and the
pairs' seconds are taken in rounds, the two hosts in turn (the first of a round changing each round), so
that both see the same load, and every host figure is printed for "before" and "after".
Each host runs with its database keys in memory and its app data in a temporary folder. The last lines
(after "figures:") hold one figure a line: name, value, wall, CPU, floor, load; scripts/bench-message-path
gathers them into its table.
"""

import base64
import json
import os
import subprocess
import sys
import tempfile
import time

TICK = os.sysconf("SC_CLK_TCK")
FIGURES = []


def b64(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def load() -> str:
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def process_cpu(pid: int) -> float:
    """User and system seconds of a running process."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def figure(name: str, value: str, wall: str, cpu: str, floor: str, at_load: str):
    FIGURES.append((name, value, wall, cpu, floor, at_load))


class Host:
    def __init__(self, path: str, data_dir: str):
        env = dict(os.environ, XDG_DATA_HOME=data_dir, HOME=data_dir, WEBSHELL_CREDENTIAL_STORE="memory")
        # Buffered pipes: an unbuffered readline reads one byte per system call, which would make the
        # client, not the host, the thing measured. Every request is flushed as it is written.
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.out = self.proc.stdout
        self.next_id = 0

    def cpu(self) -> float:
        return process_cpu(self.proc.pid)

    def send(self, cmd: str, args: dict, flush: bool = True) -> int:
        self.next_id += 1
        line = json.dumps({"id": self.next_id, "cmd": cmd, "args": args}, separators=(",", ":")) + "\n"
        self.proc.stdin.write(line.encode())
        if flush:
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


def us(seconds: float) -> str:
    return f"{seconds * 1e6:.0f} µs"


def in_process(core_bench: str):
    """Runs the in-process benchmarks; answers {name: (wall seconds, CPU seconds)} per item."""
    return google_bench(core_bench, ["BM_PrimitiveFloor/3", "BM_ReceiveApplicationMessage", "BM_EncryptAndReceive",
                                     "BM_Encrypt/200", "BM_ReceiveBatched/16/200"])


def google_bench(program: str, wanted, repetitions: int = 3):
    """Runs the named benchmarks of a benchmark program; answers {name: (wall seconds, CPU seconds)}, the
    least of `repetitions` runs of each: what the work costs when the machine's load lets it run freely,
    so that a floor stays below what it bounds."""
    out = subprocess.run(
        [program, "--benchmark_format=json", "--benchmark_filter=^(" + "|".join(wanted) + ")(/|$)",
         f"--benchmark_repetitions={repetitions}"],
        check=True, capture_output=True, text=True).stdout
    results = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        for w in wanted:
            if b["name"].startswith(w + "/") or b["name"] == w:
                scale = {"us": 1e-6, "ms": 1e-3, "ns": 1e-9}[b["time_unit"]]
                wall, cpu = b["real_time"] * scale, b["cpu_time"] * scale
                if w in results:
                    wall, cpu = min(wall, results[w][0]), min(cpu, results[w][1])
                results[w] = (wall, cpu)
    return results


def pipe_floor(line_size: int, count: int) -> float:
    """Seconds per round trip of a line of `line_size` bytes through `cat`, one at a time."""
    proc = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    line = b"x" * (line_size - 1) + b"\n"
    start = time.perf_counter()
    for _ in range(count):
        proc.stdin.write(line)
        proc.stdin.flush()
        proc.stdout.readline()
    seconds = (time.perf_counter() - start) / count
    proc.stdin.close()
    proc.wait()
    return seconds


def ready_chat(host: Host, chat: str, seq: int = 1):
    """Devices mls-a and mls-b in the chat's group; the cursor of both at `seq`."""
    gid = b64(chat.encode())
    host.call("core_create_group", {"name": "mls-a", "groupId": gid})
    kp = host.call("core_key_package", {"name": "mls-b"})
    commit = host.call("core_commit_change", {"name": "mls-a", "groupId": gid, "keyPackages": [kp],
                                              "removed": [], "change": ""})
    host.call("core_commit_accepted", {"name": "mls-a", "chatId": chat, "seq": seq, "sentAtMs": 1})
    host.call("core_join_chat", {"name": "mls-b", "chatId": chat, "welcome": commit["welcome"], "throughSeq": seq})
    return gid


def receive_args(chat: str, seq: int, message: str) -> dict:
    return {"name": "mls-b", "chatId": chat, "seq": seq, "sentAtMs": seq, "message": message, "sealed": False}


def labelled(name: str, label: str) -> str:
    return f"{name} ({label})" if label else name


def alternating(subjects, rounds: int):
    """(round, subject) in rounds whose order turns each time, so that neither host always goes first."""
    for r in range(rounds):
        for subject in (subjects if r % 2 == 0 else list(reversed(subjects))):
            yield r, subject


def direct_framing(programs):
    """The host's framing per message measured in process: line framing plus the device queue's hop."""
    for label, program in programs:
        if not program or not os.path.exists(program):
            print(f"no {program}: the host's framing is left out")
            continue
        at_load = load()
        got = google_bench(program, ["BM_HostLineFraming", "BM_DeviceQueueHop", "BM_HostFramingFloor"])
        wall = got["BM_HostLineFraming"][0] + got["BM_DeviceQueueHop"][0]
        cpu = got["BM_HostLineFraming"][1] + got["BM_DeviceQueueHop"][1]
        floor_wall, floor_cpu = got["BM_HostFramingFloor"]
        print(f"{labelled('host framing per received message, in process', label)}: {us(wall)} wall, {us(cpu)} CPU "
              f"(line {us(got['BM_HostLineFraming'][0])}, queue hop {us(got['BM_DeviceQueueHop'][0])}); "
              f"floor: the message decoded and the body encoded, {us(floor_wall)} (load {at_load} → {load()})")
        figure(labelled("host framing per received message (line + queue hop)", label), us(wall), us(wall), us(cpu),
               f"base64 decode + encode {us(floor_wall)} wall, {us(floor_cpu)} CPU", at_load)


def framing(hosts, native, count: int, rounds: int = 4):
    """Messages received one at a time through the host, beside the same receive in process plus a pipe round trip."""
    chat = "framing"
    subjects = []
    for label, host in hosts:
        gid = ready_chat(host, chat)
        plaintext = b64(b"x" * 200)
        messages = host.many([("core_encrypt", {"name": "mls-a", "groupId": gid, "plaintext": plaintext})] * count, 32)
        subjects.append({"label": label, "host": host, "messages": messages, "wall": 0.0, "cpu": 0.0, "client": 0.0})
    at_load = load()
    per_round = count // rounds
    for r, subject in alternating(subjects, rounds):
        host = subject["host"]
        cpu0, client0, start = host.cpu(), time.process_time(), time.perf_counter()
        for i in range(r * per_round, (r + 1) * per_round):
            entry = host.call("core_receive", receive_args(chat, i + 2, subject["messages"][i]))
            assert entry["kind"] == "message", entry
        subject["wall"] += time.perf_counter() - start
        subject["cpu"] += host.cpu() - cpu0
        subject["client"] += time.process_time() - client0
    done = per_round * rounds
    line = len(json.dumps({"id": 1, "cmd": "core_receive", "args": receive_args(chat, 2, subjects[0]["messages"][0])},
                          separators=(",", ":"))) + 1
    floor = pipe_floor(line, done)
    for subject in subjects:
        wall, host_cpu, client_cpu = subject["wall"] / done, subject["cpu"] / done, subject["client"] / done
        print(f"{labelled('received one at a time through the host', subject['label'])}: {us(wall)} wall, "
              f"host CPU {us(host_cpu)}, client CPU {us(client_cpu)} per message (load {at_load} → {load()})")
        if native:
            proc_wall, proc_cpu = native["BM_ReceiveApplicationMessage"]
            print(f"  floor: the receive in process ({us(proc_wall)} wall, {us(proc_cpu)} CPU) + a {line}-byte "
                  f"line through a pipe and back ({us(floor)}) = {us(proc_wall + floor)}")
            figure(labelled("received one at a time through the host", subject["label"]), f"{1 / wall:,.0f}/s",
                   us(wall), us(host_cpu + client_cpu),
                   f"receive in process + pipe round trip {us(proc_wall + floor)} ({us(proc_cpu)} CPU)", at_load)


def pair_slice(subject, seconds: float):
    """Pairs for `seconds`: A's encrypts and B's receives side by side, up to 32 encrypts in flight."""
    host, chat = subject["host"], subject["chat"]
    encrypt = ("core_encrypt", {"name": "mls-a", "groupId": subject["gid"], "plaintext": b64(b"x" * 200)})
    window = 32
    encrypts, received, in_flight = 0, 0, {}
    cpu0, client0, start = host.cpu(), time.process_time(), time.perf_counter()
    deadline = start + seconds
    # A's encrypts answer in their order (one device's calls run in arrival order), so each answer's
    # message is the next sequence number; its receive by B goes out as soon as it arrives.
    while True:
        while encrypts < window and time.perf_counter() < deadline:
            in_flight[host.send(*encrypt, flush=False)] = "encrypt"
            encrypts += 1
        host.proc.stdin.flush()
        if not in_flight:
            break
        answer = host.read()
        kind = in_flight.pop(answer["id"])
        if "ok" not in answer:
            raise RuntimeError(str(answer))
        if kind == "encrypt":
            encrypts -= 1
            subject["seq"] += 1
            in_flight[host.send("core_receive", receive_args(chat, subject["seq"], answer["ok"]))] = "receive"
        else:
            assert answer["ok"]["kind"] == "message", answer
            received += 1
    subject["wall"] += time.perf_counter() - start
    subject["cpu"] += host.cpu() - cpu0
    subject["client"] += time.process_time() - client0
    subject["pairs"] += received


def pairs(hosts, native, seconds: float, rounds: int = 4):
    subjects = []
    for label, host in hosts:
        chat = "c1"
        subjects.append({"label": label, "host": host, "chat": chat, "gid": ready_chat(host, chat), "seq": 1,
                         "wall": 0.0, "cpu": 0.0, "client": 0.0, "pairs": 0})
    at_load = load()
    for _, subject in alternating(subjects, rounds):
        pair_slice(subject, seconds / rounds)
    floor = ""
    if native:
        enc_wall, enc_cpu = native["BM_Encrypt/200"]
        recv_wall, recv_cpu = native["BM_ReceiveBatched/16/200"]
        floor_wall = max(enc_wall, recv_wall)
        floor = (f"in process, encrypt ∥ receive 16 a commit {1 / floor_wall:,.0f}/s ({us(floor_wall)} wall, "
                 f"{us(enc_cpu + recv_cpu)} CPU a pair)")
    for subject in subjects:
        host, count, wall = subject["host"], subject["pairs"], subject["wall"]
        cursor = host.call("core_handled_through", {"name": "mls-b", "chatId": subject["chat"]})
        assert cursor == subject["seq"], (cursor, subject["seq"])
        print(f"{labelled('core_encrypt + core_receive pairs', subject['label'])}: {rate(count, wall)}; "
              f"host CPU {us(subject['cpu'] / count)}, client CPU {us(subject['client'] / count)} per pair "
              f"(load {at_load} → {load()})")
        if floor:
            print(f"  floor: the same pair {floor}")
        figure(labelled("encrypt + receive pairs through the host", subject["label"]), f"{count / wall:,.0f}/s",
               us(wall / count), us(subject["cpu"] / count), floor, at_load)


def main():
    args, seconds, pairs_only, core_bench, before, rest = [], 3.0, False, None, None, sys.argv[1:]
    while rest:
        arg = rest.pop(0)
        if arg == "--seconds":
            seconds = float(rest.pop(0))
        elif arg == "--pairs-only":
            pairs_only = True
        elif arg == "--core-bench":
            core_bench = rest.pop(0)
        elif arg == "--before":
            before = rest.pop(0)
        else:
            args.append(arg)
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    host_path = args[0] if args else os.path.join(root, "build", "desktop", "vesket-core-host")
    if core_bench is None:
        core_bench = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(host_path))), "core", "core_bench")
    print(f"load at the start: {load()}")

    native = None
    if os.path.exists(core_bench):
        at_load = load()
        native = in_process(core_bench)
        floor_wall, floor_cpu = native["BM_PrimitiveFloor/3"]
        recv_wall, recv_cpu = native["BM_ReceiveApplicationMessage"]
        pair_wall, pair_cpu = native["BM_EncryptAndReceive"]
        print(f"in process (load {at_load} → {load()}):")
        print(f"  floor (Ed25519 verification + four-row commit in WAL mode): {1 / floor_wall:,.0f}/s "
              f"({us(floor_wall)} wall, {us(floor_cpu)} CPU)")
        enc_wall, enc_cpu = native["BM_Encrypt/200"]
        batched_wall, batched_cpu = native["BM_ReceiveBatched/16/200"]
        print(f"  stored message: {1 / recv_wall:,.0f}/s ({us(recv_wall)} wall, {us(recv_cpu)} CPU) = "
              f"{floor_wall / recv_wall:.0%} of the floor")
        print(f"  stored message, 16 a commit: {1 / batched_wall:,.0f}/s ({us(batched_wall)} wall, {us(batched_cpu)} CPU)")
        print(f"  encrypt: {1 / enc_wall:,.0f}/s ({us(enc_wall)} wall, {us(enc_cpu)} CPU)")
        print(f"  encrypt + receive pair, one after the other: {1 / pair_wall:,.0f}/s ({us(pair_wall)} wall, {us(pair_cpu)} CPU)")
        figure("stored in process", f"{1 / recv_wall:,.0f}/s = {floor_wall / recv_wall:.0%} of floor", us(recv_wall),
               us(recv_cpu), f"{1 / floor_wall:,.0f}/s ({us(floor_wall)} wall, {us(floor_cpu)} CPU)", at_load)
    else:
        print(f"no {core_bench}: the in-process figures and floors are left out")

    with tempfile.TemporaryDirectory() as data_dir, tempfile.TemporaryDirectory() as before_dir:
        hosts = [("before", Host(before, before_dir))] if before else []
        host = Host(host_path, data_dir)
        hosts.append(("after" if before else "", host))
        for _, h in hosts:
            h.call("core_open_device", {"name": "mls-a", "userId": "u1", "deviceId": "d1"})
            h.call("core_open_device", {"name": "mls-b", "userId": "u2", "deviceId": "d2"})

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

        build_of = lambda path: os.path.dirname(os.path.dirname(os.path.abspath(path)))  # noqa: E731
        direct_framing([(label, os.path.join(build_of(before if label == "before" else host_path), "desktop",
                                             "desktop_bench")) for label, _ in hosts])
        framing(hosts, native, 2000)
        pairs(hosts, native, seconds * len(hosts))
        for _, h in hosts:
            h.close()
    print(f"load at the end: {load()}")
    print("figures:")
    for row in FIGURES:
        print(" | ".join(row))


if __name__ == "__main__":
    main()
