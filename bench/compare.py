#!/usr/bin/env python3
"""Copy speed and memory of TRAXO side by side with its peers, in one run.

Each round runs every tool once, in turn (each round starting one tool
further on; before each run the last one's output is deleted, then a sync),
on data made in a fresh temporary directory; the table gives each tool's
median wall time, its ratio to the reference of its case, its peak memory
and, for TRAXO on a terminal, the bytes it sent to the terminal.

  python3 bench/compare.py BUILD_DIR [--size-mib 1024] [--files 10000]
                           [--rounds 5] [--cases big,small,verify]
"""
import argparse
import fcntl
import os
import platform
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time


TIME = shutil.which("time") or "/usr/bin/time"
PEAK_FILE = os.path.join(tempfile.gettempdir(), f"traxo-bench-peak.{os.getpid()}")


def measured(argv):
    """argv under GNU time, which writes the child's own peak memory (KiB) to
    PEAK_FILE; a fork of this Python process would count Python's memory."""
    return [TIME, "-f", "%M", "-o", PEAK_FILE] + argv


def peak_kib(fallback):
    try:
        with open(PEAK_FILE) as f:
            return int(f.read().split()[-1])
    except (OSError, ValueError, IndexError):
        return fallback


def run_plain(argv, cwd=None, stdin_data=None):
    """Runs argv with no terminal; returns (seconds, peak KiB, 0)."""
    start = time.perf_counter()
    proc = subprocess.Popen(measured(argv), cwd=cwd, stdin=subprocess.PIPE if stdin_data else subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if stdin_data:
        proc.stdin.write(stdin_data)
        proc.stdin.close()
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError(f"{argv[0]} exited with {proc.returncode}")
    return seconds, peak_kib(usage.ru_maxrss), 0


def run_in_pty(argv, rows=50, cols=80, cwd=None):
    """Runs argv on a pseudo-terminal of rows x cols whose output is read as
    fast as it comes; returns (seconds, peak KiB, bytes sent)."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    received = [0]

    def drain():
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                return
            if not chunk:
                return
            received[0] += len(chunk)

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    start = time.perf_counter()
    proc = subprocess.Popen(measured(argv), cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                            start_new_session=True,
                            env=dict(os.environ, TERM="xterm-256color", COLORTERM="truecolor"))
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    os.close(slave)
    reader.join(timeout=5)
    os.close(master)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise RuntimeError(f"{argv[0]} exited with {code}")
    return seconds, peak_kib(usage.ru_maxrss), received[0]


def drop_cache(path):
    """Flushes a file or every file below a directory to the device and drops
    its cached pages, so the next read comes from the device."""
    paths = [path]
    if os.path.isdir(path):
        paths = [os.path.join(path, n) for n in os.listdir(path)]
    for p in paths:
        fd = os.open(p, os.O_RDONLY)
        os.fdatasync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)


def warm(path):
    """Reads a file or directory's files so they stand in the page cache."""
    paths = [path] if os.path.isfile(path) else [os.path.join(path, n) for n in os.listdir(path)]
    for p in paths:
        with open(p, "rb") as f:
            while f.read(1 << 20):
                pass


def make_data(work, size_mib, files):
    big = os.path.join(work, "big.dat")
    with open(big, "wb") as f:
        block = os.urandom(1 << 20)
        for i in range(size_mib):
            f.write(block[i % 7:] + block[:i % 7])
    small = os.path.join(work, "small")
    os.mkdir(small)
    payload = os.urandom(4096)
    for i in range(files):
        with open(os.path.join(small, f"F{i:05d}.DAT"), "wb") as f:
            f.write(payload)
    return big, small


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cases", default="big,small,verify")
    parser.add_argument("--work", default=None, help="directory for the data (default: a temp dir)")
    args = parser.parse_args()

    traxo = os.path.abspath(os.path.join(args.build, "traxo"))
    loop = os.path.abspath(os.path.join(args.build, "block_loop"))
    work = tempfile.mkdtemp(prefix="traxo-bench.", dir=args.work)
    try:
        big, small = make_data(work, args.size_mib, args.files)
        names = "\n".join(sorted(os.listdir(small))).encode() + b"\n"
        cases = set(args.cases.split(","))
        have = {tool: shutil.which(tool) is not None for tool in ("pv", "rsync")}

        outputs = [os.path.join(work, name) for name in ("out", "out.dat")]

        def clear_outputs():
            """Deletes what the last tool wrote; done before the sync, so
            freeing its blocks is not timed in the next tool's run."""
            for path in outputs:
                if os.path.isdir(path):
                    shutil.rmtree(path)
                elif os.path.lexists(path):
                    os.unlink(path)

        def fresh(name):
            path = os.path.join(work, name)
            assert path in outputs and not os.path.lexists(path), path
            return path

        def fresh_dir(name):
            path = fresh(name)
            os.mkdir(path)
            return path

        big_case = "1 GiB file" if args.size_mib == 1024 else f"{args.size_mib} MiB file"
        tools = []  # (case, label, reference?, callable)
        if "big" in cases:
            tools += [
                (big_case, "traxo, 80x50 display on a terminal", False,
                 lambda: run_in_pty([traxo, big, fresh_dir("out")])),
                (big_case, "traxo, output not a terminal", False,
                 lambda: run_plain([traxo, big, fresh_dir("out")])),
                (big_case, "dd bs=64000", True,
                 lambda: run_plain(["dd", f"if={big}", f"of={fresh('out.dat')}", "bs=64000", "status=none"])),
                (big_case, "block loop of 64000 bytes", False,
                 lambda: run_plain([loop, big, fresh("out.dat")])),
                (big_case, "cp --reflink=never", False,
                 lambda: run_plain(["cp", "--reflink=never", big, fresh("out.dat")])),
            ]
            if have["pv"]:
                tools.append((big_case, "pv", False,
                              lambda: run_in_pty(["sh", "-c", f"pv {big} > {fresh('out.dat')}"])))
            if have["rsync"]:
                tools.append((big_case, "rsync --whole-file", False,
                              lambda: run_plain(["rsync", "--whole-file", big, fresh("out.dat")])))
        if "small" in cases:
            tools += [
                (f"{args.files} files of 4 KiB", "traxo, 80x50 display on a terminal", False,
                 lambda: run_in_pty([traxo, os.path.join(small, "*.*"), fresh_dir("out")])),
                (f"{args.files} files of 4 KiB", "traxo, output not a terminal", False,
                 lambda: run_plain([traxo, os.path.join(small, "*.*"), fresh_dir("out")])),
                (f"{args.files} files of 4 KiB", "cp -r", True,
                 lambda: run_plain(["cp", "-r", small, fresh("out")])),
                (f"{args.files} files of 4 KiB", "block loop of 64000 bytes", False,
                 lambda: run_plain([loop, small, fresh_dir("out")], stdin_data=names)),
            ]
            if have["rsync"]:
                tools.append((f"{args.files} files of 4 KiB", "rsync -r --whole-file", False,
                              lambda: run_plain(["rsync", "-r", "--whole-file", small + "/", fresh_dir("out") + "/"])))
        if "verify" in cases:
            def honest(copy_argv, compare_argv, out):
                start = time.perf_counter()
                first = run_plain(copy_argv)
                drop_cache(out)
                second = run_plain(compare_argv)
                return (time.perf_counter() - start, max(first[1], second[1]), 0)

            def honest_big():
                out = fresh("out.dat")
                return honest(["cp", "--reflink=never", big, out], ["cmp", big, out], out)

            def honest_small():
                out = fresh("out")
                return honest(["cp", "-r", small, out], ["diff", "-r", "-q", small, out], out)

            tools += [
                (big_case + ", verified", "traxo -V, 80x50 display on a terminal", False,
                 lambda: run_in_pty([traxo, big, fresh_dir("out"), "-V"])),
                (big_case + ", verified", "traxo -V, output not a terminal", False,
                 lambda: run_plain([traxo, big, fresh_dir("out"), "-V"])),
                (big_case + ", verified", "cp, flush, drop cache, cmp", True, honest_big),
                (big_case + ", verified", "block loop --verify", False,
                 lambda: run_plain([loop, "--verify", big, fresh("out.dat")])),
                (f"{args.files} files of 4 KiB, verified", "traxo -V, output not a terminal", False,
                 lambda: run_plain([traxo, os.path.join(small, "*.*"), fresh_dir("out"), "-V"])),
                (f"{args.files} files of 4 KiB, verified", "block loop --verify (flush per file)", True,
                 lambda: run_plain([loop, "--verify", small, fresh_dir("out")], stdin_data=names)),
                (f"{args.files} files of 4 KiB, verified", "cp -r, flush, drop cache, diff -r", False,
                 honest_small),
            ]

        results = {i: [] for i in range(len(tools))}
        for round_number in range(args.rounds):
            warm(big)
            warm(small)
            # Each round starts one tool further on, so none always runs
            # right after the same one. The last one's output is deleted and
            # what it left to write back goes out before the next is timed,
            # not during its run.
            start = round_number % len(tools)
            for i in list(range(start, len(tools))) + list(range(start)):
                clear_outputs()
                os.sync()
                results[i].append(tools[i][3]())
            print(f"round {round_number + 1} of {args.rounds} done", file=sys.stderr)

        cpu = "unknown"
        try:
            with open("/proc/cpuinfo") as f:
                for line in f:
                    if line.startswith("model name"):
                        cpu = line.split(":", 1)[1].strip()
                        break
        except OSError:
            pass
        print(f"Machine: {platform.machine()}, {os.cpu_count()} cores, {cpu}, Linux {platform.release()}")
        print(f"Date: {time.strftime('%Y-%m-%d')}; {args.rounds} rounds, tools alternating, the last output"
              " deleted and a sync before each; medians.")
        print()
        print("| case | tool | median s | ratio | peak MiB | terminal bytes |")
        print("|---|---|---|---|---|---|")
        reference = {}
        for i, (case, label, is_ref, _) in enumerate(tools):
            if is_ref:
                reference[case] = statistics.median(r[0] for r in results[i])
        for i, (case, label, is_ref, _) in enumerate(tools):
            med = statistics.median(r[0] for r in results[i])
            peak = max(r[1] for r in results[i]) / 1024
            sent = statistics.median(r[2] for r in results[i])
            ratio = med / reference[case] if case in reference else float("nan")
            mark = " (reference)" if is_ref else ""
            sent_text = f"{sent / 1e6:.2f} MB" if sent else "-"
            print(f"| {case} | {label}{mark} | {med:.3f} | {ratio:.2f}x | {peak:.1f} | {sent_text} |")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
