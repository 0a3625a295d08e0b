#!/usr/bin/env python3
"""TRAXO side by side with its peers in one run, and each goal beside what
the run measured.

Each round runs every tool of every case once; the cases take turns at
going first, and within a case each round starts one tool further on. Before
each timed run the last run's output is deleted, the case's sources are read
so that they stand in the page cache, and a sync writes back what is dirty,
so no tool pays for another's write-back. The 1 GiB case runs each of its
tools three times a round (--big-runs): its limits are 2 %, a single run of
it varies by 10 % and more. The tables give each tool's median and mean over
its runs, and each goal of issues 12 and 14 with its limit and whether this
run met it; a goal's ratio is that of two tools' means (see goals.py).

  python3 bench/compare.py BUILD_DIR [--rounds 7] [--cases small,big,sparse,selector]
                           [--size-mib 1024] [--big-runs 3] [--files 10000] [--selector-files 100000]
                           [--time-limit 60] [--work DIR] [--markdown]

The verified copies (--cases verify) are not among the goals and not run by
default: they flush every copy to the device.
"""
import argparse
import fcntl
import os
import platform
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import goals as g  # noqa: E402

# GNU time runs each tool and writes the tool's own peak memory: a child
# forked from this Python process would start its peak at Python's size.
TIME = shutil.which("time") or "/usr/bin/time"
HAVE_TIME = os.access(TIME, os.X_OK)
# Free space kept on the bench's file system beyond what a run may write.
RESERVE = 2 * g.GIB


class Runner:
    """Runs one tool at a time in a session of its own, so that a run over
    the time limit is stopped with everything it started."""

    def __init__(self, work, limit):
        self.peak_file = os.path.join(work, "peak.txt")
        self.limit = limit

    def _argv(self, argv):
        return [TIME, "-f", "%M", "-o", self.peak_file] + argv if HAVE_TIME else argv

    def _peak_kib(self):
        if not HAVE_TIME:
            return None
        try:
            with open(self.peak_file) as f:
                return int(f.read().split()[-1])
        except (OSError, ValueError, IndexError):
            return None

    def _wait(self, proc, start):
        stopped = []

        def stop():
            stopped.append(True)
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

        timer = threading.Timer(self.limit, stop)
        timer.start()
        try:
            _, status, usage = os.wait4(proc.pid, 0)
        except BaseException:
            # Ctrl-C reaches this process only: the tool, in a session of
            # its own, would go on writing into the directory being removed.
            stop()
            os.waitpid(proc.pid, 0)
            raise
        finally:
            timer.cancel()
        seconds = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        # The launcher's usage includes the tool's, which it waited for.
        cpu = usage.ru_utime + usage.ru_stime
        if stopped:
            return seconds, cpu, "timeout"
        if proc.returncode != 0:
            return seconds, cpu, f"failed: exit {proc.returncode}"
        return seconds, cpu, "ok"

    def plain(self, argv, stdin_data=None):
        """argv with no terminal: output to /dev/null, stdin_data on a pipe."""
        if os.path.exists(self.peak_file):
            os.unlink(self.peak_file)
        start = time.perf_counter()
        proc = subprocess.Popen(self._argv(argv), stdin=subprocess.PIPE if stdin_data else subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        if stdin_data:
            try:
                proc.stdin.write(stdin_data)
                proc.stdin.close()
            except BrokenPipeError:
                pass
        seconds, cpu, status = self._wait(proc, start)
        return g.Sample(seconds, self._peak_kib(), 0, status, cpu)

    def pty(self, argv, rows=50, cols=80):
        """argv on a pseudo-terminal of rows x cols whose output is read as
        fast as it comes; the sample counts the bytes it sent."""
        if os.path.exists(self.peak_file):
            os.unlink(self.peak_file)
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
        proc = subprocess.Popen(self._argv(argv), stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
                                env=dict(os.environ, TERM="xterm-256color", COLORTERM="truecolor"))
        seconds, cpu, status = self._wait(proc, start)
        os.close(slave)
        reader.join(timeout=5)
        os.close(master)
        return g.Sample(seconds, self._peak_kib(), received[0], status, cpu)


def free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


def data_runs(path):
    """The data runs [start, end) of a file, by SEEK_DATA and SEEK_HOLE."""
    runs = []
    with open(path, "rb") as f:
        fd, size, at = f.fileno(), os.fstat(f.fileno()).st_size, 0
        while at < size:
            try:
                start = os.lseek(fd, at, os.SEEK_DATA)
            except OSError:
                break
            end = os.lseek(fd, start, os.SEEK_HOLE)
            runs.append((start, end))
            at = end
    return runs


def read_ranges(path, ranges):
    with open(path, "rb") as f:
        for start, end in ranges:
            f.seek(start)
            while start < end:
                chunk = f.read(min(end - start, 1 << 20))
                if not chunk:
                    break
                start += len(chunk)


def warm_file(path):
    read_ranges(path, [(0, os.path.getsize(path))])


def warm_files(directory):
    for entry in os.scandir(directory):
        warm_file(entry.path)


def warm_listing(directory, listing):
    """The directory's entries and their inodes in the cache, and the
    description file read."""
    for entry in os.scandir(directory):
        entry.stat()
    warm_file(os.path.join(directory, listing))


def warm_sparse(path):
    """The data in the cache and the holes not: a copier that reads a hole
    finds no page of it cached in any round, and no 10 GiB of zero pages
    stay in memory."""
    fd = os.open(path, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)
    read_ranges(path, data_runs(path))


def drop_cache(path):
    """Flushes a file, or each file of a directory, to the device and drops
    its cached pages, so the next read comes from the device."""
    paths = [path]
    if os.path.isdir(path):
        paths = [os.path.join(path, n) for n in os.listdir(path)]
    for p in paths:
        fd = os.open(p, os.O_RDONLY)
        os.fdatasync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)


def make_big(work, size_mib):
    path = os.path.join(work, "big.dat")
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for i in range(size_mib):
            f.write(block[i % 7:] + block[:i % 7])
    return path


def make_small(work, name, files):
    path = os.path.join(work, name)
    os.mkdir(path)
    payload = os.urandom(4096)
    for i in range(files):
        with open(os.path.join(path, f"F{i:05d}.DAT"), "wb") as f:
            f.write(payload)
    return path


def make_sparse(work, size):
    """size bytes with 1 MiB of data in four runs: near the start, two in
    the middle off any block edge, and the last at the very end."""
    path = os.path.join(work, "sparse.dat")
    data = os.urandom(1 << 20)
    quarter = 1 << 18
    with open(path, "wb") as f:
        f.truncate(size)
        for k, at in enumerate([12345, size * 3 // 10 + 7, size * 7 // 10 + 65000, size - quarter]):
            f.seek(at)
            f.write(data[k * quarter:(k + 1) * quarter])
    return path


def make_listing(work, files):
    """A directory of empty files and a FILES.BBS with a description of each."""
    path = os.path.join(work, "many")
    os.mkdir(path)
    with open(os.path.join(path, "FILES.BBS"), "w", newline="") as listing:
        for i in range(files):
            name = f"F{i:06d}.TXT"
            open(os.path.join(path, name), "w").close()
            listing.write(f"{name}  Description of file number {i}\r\n")
    return path


def machine_lines(work):
    try:
        with open("/proc/cpuinfo") as f:
            cpu = g.cpu_model(f.read())
    except OSError:
        cpu = "unknown CPU"
    try:
        with open("/proc/self/mountinfo") as f:
            mount = g.file_system_of(os.path.realpath(work), f.read())
    except OSError:
        mount = None
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / g.GIB
    fs = f"{mount[0]} ({mount[1]} on {mount[2]})" if mount else "unknown file system"
    return [f"Machine: {cpu}, {os.cpu_count()} cores, {memory:.0f} GiB, {platform.machine()}, "
            f"Linux {platform.release()}",
            f"Bench directory: {os.path.dirname(work)}, {fs}"]


class Bench:
    """The data of one run in a fresh directory, the cases made on it, and
    the rounds that run them. A case is (title, warm-up, reference tool,
    [(tool, run)]); each run returns a Sample."""

    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.runner = Runner(work, args.time_limit)
        self.traxo = os.path.abspath(os.path.join(args.build, "traxo"))
        self.loop = os.path.abspath(os.path.join(args.build, "block_loop"))
        self.outputs = [os.path.join(work, name) for name in ("out", "out.dat")]
        self.plan = {}
        # Runs of each tool a round, where a case's limit is closer than a
        # single run's spread.
        self.runs_a_round = {}
        self.checks = {}
        self.notes = []
        self.facts = []  # what the goal table cannot say, printed after it
        self.big = None

    def clear_outputs(self):
        for path in self.outputs:
            if os.path.isdir(path):
                shutil.rmtree(path)
            elif os.path.lexists(path):
                os.unlink(path)

    def fresh(self, name):
        path = os.path.join(self.work, name)
        assert path in self.outputs and not os.path.lexists(path), path
        return path

    def fresh_dir(self):
        path = self.fresh("out")
        os.mkdir(path)
        return path

    def room(self, what, needed):
        """Whether the bench directory has needed bytes free; a note if not."""
        free = free_bytes(self.work)
        if free >= needed:
            return True
        self.notes.append(f"{what} skipped: {free / g.GIB:.1f} GiB free in {self.work}, "
                          f"it needs {needed / g.GIB:.1f} GiB.")
        return False

    def add_small(self):
        run, traxo, loop = self.runner, self.traxo, self.loop
        small = make_small(self.work, "small", self.args.files)
        names = "\n".join(sorted(os.listdir(small))).encode() + b"\n"
        pattern = os.path.join(small, "*.*")
        self.plan[g.SMALL] = (f"{self.args.files:,} files of 4 KiB", lambda: warm_files(small), g.CP_R, [
            (g.PTY, lambda: run.pty([traxo, pattern, self.fresh_dir()])),
            (g.PLAIN, lambda: run.plain([traxo, pattern, self.fresh_dir()])),
            (g.CP_R, lambda: run.plain(["cp", "-r", small, self.fresh("out")])),
            (g.LOOP, lambda: run.plain([loop, small, self.fresh_dir()], stdin_data=names)),
        ])

    def big_title(self):
        return "1 GiB file" if self.args.size_mib == 1024 else f"{self.args.size_mib} MiB file"

    def make_big(self):
        if self.room(f"The {self.big_title()} cases were", 2 * self.args.size_mib * g.MIB + RESERVE):
            self.big = make_big(self.work, self.args.size_mib)
        return self.big

    def add_big(self):
        run, traxo, loop, big = self.runner, self.traxo, self.loop, self.big
        self.runs_a_round[g.BIG] = self.args.big_runs
        self.plan[g.BIG] = (self.big_title(), lambda: warm_file(big), g.LOOP, [
            (g.PTY, lambda: run.pty([traxo, big, self.fresh_dir()])),
            (g.PLAIN, lambda: run.plain([traxo, big, self.fresh_dir()])),
            (g.LOOP, lambda: run.plain([loop, big, self.fresh("out.dat")])),
            (g.DD, lambda: run.plain(["dd", f"if={big}", f"of={self.fresh('out.dat')}", "bs=64000", "status=none"])),
            (g.CP + " --reflink=never", lambda: run.plain(["cp", "--reflink=never", big, self.fresh("out.dat")])),
        ])

    def add_sparse(self):
        run, traxo = self.runner, self.traxo
        size = self.args.sparse_gib * g.GIB
        # A copier that writes the holes out makes a copy as large as the file.
        needed = size + RESERVE
        if not self.room("The sparse case was", needed):
            return
        sparse = make_sparse(self.work, size)

        def guarded(go):
            """A run only while there is room for a full copy: other work may
            fill the disk during the bench."""
            free = free_bytes(self.work)
            if free < needed:
                return g.Sample(0.0, None, 0, f"skipped: {free / g.GIB:.1f} GiB free")
            return go()

        def traxo_sparse():
            sample = guarded(lambda: run.plain([traxo, sparse, self.fresh_dir()]))
            if sample.status == "ok" and "sparse identical" not in self.checks:
                check_sparse_copy(sparse, os.path.join(self.work, "out"), self.checks, self.args.time_limit * 5)
            return sample

        def cp_sparse():
            out = self.fresh("out.dat")
            sample = guarded(lambda: run.plain(["cp", sparse, out]))
            if sample.status == "ok" and not self.facts:
                self.facts.append(f"cp's copy of the sparse file has {os.stat(out).st_blocks // 2} KiB allocated "
                                  f"(the source {os.stat(sparse).st_blocks // 2} KiB).")
            return sample

        self.plan[g.SPARSE] = (f"{self.args.sparse_gib} GiB sparse file, 1 MiB data", lambda: warm_sparse(sparse),
                               g.CP_SPARSE, [(g.PLAIN, traxo_sparse), (g.CP_SPARSE, cp_sparse)])

    def add_selector(self):
        run, traxo = self.runner, self.traxo
        many = make_listing(self.work, self.args.selector_files)
        self.plan[g.SELECTOR] = (f"selector on {self.args.selector_files:,} files",
                                 lambda: warm_listing(many, "FILES.BBS"), g.FIND, [
            (g.SELECTOR_RUN, lambda: run.plain([traxo, os.path.join(many, "*.TXT"), self.fresh_dir(), "-FFILES.BBS"],
                                               stdin_data=b"\x1b")),
            (g.FIND, lambda: run.plain(["find", many, "-printf", "%s %T@\n"])),
            ("true (the cost of starting a program)", lambda: run.plain(["true"])),
        ])

    def add_verify(self):
        run, traxo, loop, big = self.runner, self.traxo, self.loop, self.big
        vsmall = make_small(self.work, "vsmall", self.args.verify_files)
        vnames = "\n".join(sorted(os.listdir(vsmall))).encode() + b"\n"

        def honest(copy_argv, compare_argv, out):
            start = time.perf_counter()
            first = run.plain(copy_argv)
            if first.status != "ok":
                return first
            drop_cache(out)
            second = run.plain(compare_argv)
            peaks = [p for p in (first.peak_kib, second.peak_kib) if p is not None]
            return g.Sample(time.perf_counter() - start, max(peaks) if peaks else None, 0, second.status,
                            first.cpu + second.cpu)

        def honest_big():
            out = self.fresh("out.dat")
            return honest(["cp", "--reflink=never", big, out], ["cmp", big, out], out)

        def honest_small():
            out = self.fresh("out")
            return honest(["cp", "-r", vsmall, out], ["diff", "-r", "-q", vsmall, out], out)

        self.plan["verify big"] = (self.big_title() + ", verified", lambda: warm_file(big),
                                   "cp, flush, drop cache, cmp", [
            ("traxo -V, 80x50 display on a terminal", lambda: run.pty([traxo, big, self.fresh_dir(), "-V"])),
            ("traxo -V, output not a terminal", lambda: run.plain([traxo, big, self.fresh_dir(), "-V"])),
            ("cp, flush, drop cache, cmp", honest_big),
            ("block loop --verify", lambda: run.plain([loop, "--verify", big, self.fresh("out.dat")])),
        ])
        self.plan["verify small"] = (f"{self.args.verify_files:,} files of 4 KiB, verified",
                                     lambda: warm_files(vsmall), "block loop --verify (flush per file)", [
            ("traxo -V, output not a terminal",
             lambda: run.plain([traxo, os.path.join(vsmall, "*.*"), self.fresh_dir(), "-V"])),
            ("block loop --verify (flush per file)",
             lambda: run.plain([loop, "--verify", vsmall, self.fresh_dir()], stdin_data=vnames)),
            ("cp -r, flush, drop cache, diff -r", honest_small),
        ])

    def run_rounds(self, rounds, began):
        """Each round: the cases in turn, the first one further on each
        round, and so the tools within each case; a case run several times
        a round starts one tool further on each time."""
        os.sync()
        results = {(case, tool): [] for case, (_, _, _, tools) in self.plan.items() for tool, _ in tools}
        order = list(self.plan)
        for r in range(rounds):
            first = r % len(order) if order else 0
            for case in order[first:] + order[:first]:
                _, warm, _, tools = self.plan[case]
                runs = self.runs_a_round.get(case, 1)
                for turn in range(r * runs, (r + 1) * runs):
                    for tool, run in tools[turn % len(tools):] + tools[:turn % len(tools)]:
                        done = results[(case, tool)]
                        if any(s.status == "timeout" for s in done):
                            # One run past the limit tells what more would.
                            done.append(g.Sample(0.0, None, 0, "timeout"))
                            continue
                        self.clear_outputs()
                        warm()
                        os.sync()
                        done.append(run())
            print(f"round {r + 1} of {rounds} done ({time.time() - began:.0f} s)", file=sys.stderr)
        self.clear_outputs()
        return results

    def report(self, results, began, load_before):
        args, md = self.args, self.args.markdown
        end = "  " if md else ""  # a Markdown line break
        for line in machine_lines(self.work):
            print(line + end)
        print(f"Run: {time.strftime('%Y-%m-%d %H:%M %Z')}, {args.rounds} rounds, {time.time() - began:.0f} s; "
              f"load average {load_before:.1f} at the start, {os.getloadavg()[0]:.1f} at the end." + end)
        big_runs = self.runs_a_round.get(g.BIG, 1)
        print("Each round runs every tool once, in turn" +
              (f" (the {self.big_title()}'s tools {big_runs} times)" if big_runs > 1 else "") +
              "; before each run the last output is deleted, the sources read into the cache and a sync made. "
              "A goal's ratio is that of two tools' mean times; the range is of single runs side by side."
              + ("" if HAVE_TIME else " GNU time is missing: no peak memory."))
        for note in self.notes:
            print(note)
        print()
        goals = g.issue_goals(args.files, args.size_mib, args.sparse_gib, args.selector_files, args.time_limit,
                              args.cases.split(","))
        rows = g.goal_rows(goals, results, self.checks)
        print(g.goals_table(rows, md))
        for fact in self.facts:
            print(fact)
        print()
        listed = [(case, title, tool) for case, (title, _, _, tools) in self.plan.items() for tool, _ in tools]
        references = {case: ref for case, (_, _, ref, _) in self.plan.items()}
        print(g.tools_table(listed, results, references, md))
        met = sum(row.verdict == g.MET for row in rows)
        judged = sum(row.verdict in (g.MET, g.NOT_MET) for row in rows)
        print()
        print(f"{met} of {judged} goals measured in this run are met.")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--cases", default="small,big,sparse,selector",
                        help="comma-separated: small, big, sparse, selector, verify")
    parser.add_argument("--size-mib", type=int, default=1024, help="the big file's size")
    parser.add_argument("--big-runs", type=int, default=3,
                        help="runs of each big-file tool a round: its limits (2 %%) are closer than one run's spread")
    parser.add_argument("--files", type=int, default=10000, help="the small files' count")
    parser.add_argument("--sparse-gib", type=int, default=10, help="the sparse file's size")
    parser.add_argument("--selector-files", type=int, default=100000)
    parser.add_argument("--verify-files", type=int, default=1000)
    parser.add_argument("--time-limit", type=float, default=60, help="seconds after which a run is stopped")
    parser.add_argument("--work", default=None, help="directory for the data (default: a temporary one)")
    parser.add_argument("--markdown", action="store_true", help="print the tables as Markdown")
    args = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)
    if args.rounds < 1 or args.big_runs < 1:
        parser.error("--rounds and --big-runs must be at least 1")
    cases = [c for c in args.cases.split(",") if c]
    unknown = set(cases) - {"small", "big", "sparse", "selector", "verify"}
    if unknown:
        parser.error(f"unknown cases: {', '.join(sorted(unknown))}")
    for program in ("traxo", "block_loop"):
        if not os.access(os.path.join(args.build, program), os.X_OK):
            sys.exit(f"compare.py: {args.build}/{program} is missing; run make build first")

    # A stop by kill goes the way of Ctrl-C: the running tool is stopped and
    # the data removed.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    began = time.time()
    load_before = os.getloadavg()[0]
    work = tempfile.mkdtemp(prefix="traxo-bench.", dir=args.work)
    try:
        bench = Bench(args, work)
        print("making the data...", file=sys.stderr)
        if "small" in cases:
            bench.add_small()
        if ("big" in cases or "verify" in cases) and bench.make_big():
            if "big" in cases:
                bench.add_big()
            if "verify" in cases:
                bench.add_verify()
        if "sparse" in cases:
            bench.add_sparse()
        if "selector" in cases:
            bench.add_selector()
        results = bench.run_rounds(args.rounds, began)
        bench.report(results, began, load_before)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check_sparse_copy(source, out_dir, checks, limit):
    """Compares the copy with the source byte for byte (cmp) and its
    allocation with the source's; outside the timed run."""
    copies = os.listdir(out_dir)
    if len(copies) != 1:
        checks["sparse identical"] = (g.Check(False, f"{len(copies)} files in the destination"), "yes")
        return
    copy = os.path.join(out_dir, copies[0])
    try:
        same = subprocess.run(["cmp", "-s", source, copy], timeout=limit).returncode == 0
        checks["sparse identical"] = (g.Check(same, "identical" if same else "DIFFERENT"), "identical")
    except subprocess.TimeoutExpired:
        checks["sparse identical"] = (g.Check(None, f"cmp stopped after {limit:g} s"), "identical")
    runs = data_runs(source)
    block = os.statvfs(source).f_bsize
    checks["sparse allocation"] = g.sparse_allocation_check(os.stat(copy).st_blocks * 512,
                                                            os.stat(source).st_blocks * 512, len(runs), block)


if __name__ == "__main__":
    main()
