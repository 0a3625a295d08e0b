"""The goals that `make bench` checks, and the tables it prints.

Nothing here runs a program: compare.py measures, this module turns the
samples of one run into ratios, weighs each against its limit and lays the
tables out as aligned text or as Markdown. bench/goals_test.py tests it.
"""
import math
import statistics
from collections import namedtuple

# One timed run of one tool. status is "ok", "timeout", "failed: ..." or
# "skipped: ..."; only an "ok" sample has a meaningful time. cpu is the
# user and system time of the tool and its children: the wall time less
# what it spent waiting, for the device or for a core.
Sample = namedtuple("Sample", "seconds peak_kib sent status cpu", defaults=(None,))

# Cases and tools, as compare.py names them in its results.
SMALL = "small"
BIG = "big"
SPARSE = "sparse"
SELECTOR = "selector"

PTY = "traxo, 80x50 display on a terminal"
PLAIN = "traxo, output not a terminal"
CP_R = "cp -r"
LOOP = "block loop of 64000 bytes"
DD = "dd bs=64000"
CP = "cp"
CP_SPARSE = "cp (keeps holes)"
SELECTOR_RUN = "traxo -FFILES.BBS, Esc on standard input"
FIND = 'find -printf "%s %T@"'

MIB = 1 << 20
GIB = 1 << 30


def ok_seconds(samples):
    return [s.seconds for s in samples if s.status == "ok"]


def counted_seconds(samples):
    """The times of a tool's runs that ended or were stopped, a run stopped
    at the time limit counting as endless."""
    return [math.inf if s.status == "timeout" else s.seconds for s in samples if s.status in ("ok", "timeout")]


def median_seconds(samples):
    """The median of counted_seconds; None when no run counts."""
    times = counted_seconds(samples)
    return statistics.median(times) if times else None


def mean_seconds(samples):
    """The mean of counted_seconds; None when no run counts. A ratio of two
    tools is the ratio of their means, their total times over the same runs:
    a case's times fall in two clusters some 20 % apart (on a virtual
    machine, from run to run), and a median then jumps between them where a
    mean moves by a run's share."""
    times = counted_seconds(samples)
    return statistics.fmean(times) if times else None


def trouble(samples):
    """Why a tool's runs give no time: the first status that is not "ok"."""
    for s in samples:
        if s.status != "ok":
            return s.status
    return "not run"


def paired_ratios(a, b):
    """The ratio of the two tools in each round where both ran to the end:
    they ran next to each other, so load that changes between rounds shows
    here as spread rather than as a shift of one tool."""
    return [x.seconds / y.seconds for x, y in zip(a, b)
            if x.status == "ok" and y.status == "ok" and y.seconds > 0]


def spread_text(ratios):
    if len(ratios) < 2:
        return ""
    return f"{min(ratios):.2f}-{max(ratios):.2f}"


# What a goal measured: value is None when it could not be measured, and
# then text says why; cpu, for a ratio, the same ratio of CPU times.
Measured = namedtuple("Measured", "value text spread cpu", defaults=("",))


def mean_cpu(samples):
    times = [s.cpu for s in samples if s.status == "ok" and s.cpu is not None]
    return statistics.fmean(times) if times else None


def measure_ratio(results, case, a, b):
    sa, sb = results.get((case, a)), results.get((case, b))
    if not sa or not sb:
        return Measured(None, "not run", "")
    ma, mb = mean_seconds(sa), mean_seconds(sb)
    if mb is None or mb == math.inf or mb <= 0:
        return Measured(None, f"{b}: {trouble(sb)}", "")
    if ma is None:
        return Measured(None, f"{a}: {trouble(sa)}", "")
    if ma == math.inf:
        return Measured(math.inf, f"{a} stopped at the time limit", spread_text(paired_ratios(sa, sb)))
    value = ma / mb
    ca, cb = mean_cpu(sa), mean_cpu(sb)
    cpu = f"{ca / cb:.3f}x" if ca is not None and cb else ""
    # Three places, so that a ratio just over its limit does not print as
    # the limit itself.
    return Measured(value, f"{value:.3f}x", spread_text(paired_ratios(sa, sb)), cpu)


def measure_seconds(results, case, tool, limit_seconds):
    samples = results.get((case, tool))
    if not samples:
        return Measured(None, "not run", "")
    m = median_seconds(samples)
    if m is None:
        return Measured(None, trouble(samples), "")
    if m == math.inf:
        return Measured(m, f"over {limit_seconds:g} s (stopped)", "")
    times = ok_seconds(samples)
    spread = f"{min(times):.3f}-{max(times):.3f} s" if len(times) > 1 else ""
    return Measured(m, f"{m:.3f} s", spread)


def measure_peak_mib(results, case, tools):
    peaks = [s.peak_kib for tool in tools for s in results.get((case, tool), ())
             if s.status == "ok" and s.peak_kib is not None]
    if not peaks:
        return Measured(None, "not measured", "")
    value = max(peaks) / 1024
    return Measured(value, f"{value:.1f} MiB", "")


def measure_sent_per_gib(results, case, tool, gib):
    samples = [s for s in results.get((case, tool), ()) if s.status == "ok"]
    if not samples or gib <= 0:
        return Measured(None, "not run", "")
    value = statistics.median(s.sent for s in samples) / gib
    return Measured(value, f"{value / 1e6:.3f} MB", "")


# A check of one property, filled in by compare.py: value is True, False or
# None (not checked), text what was seen.
Check = namedtuple("Check", "value text")


def sparse_allocation_check(copy_bytes, source_bytes, runs, fs_block):
    """The copy's allocation within two file system blocks per data run of
    the source's: a run's first and last block may be filled out."""
    allowed = source_bytes + 2 * fs_block * max(runs, 1)
    text = f"{copy_bytes // 1024} KiB (source {source_bytes // 1024} KiB)"
    return Check(copy_bytes <= allowed, text), f"<= {allowed // 1024} KiB"


# A goal: the issue that asks for it, its name, how it is measured (a
# function of the results, or the key of a check that compare.py made), and
# the limit (op "<=" or "<"; None for a figure shown beside the goals) in
# unit (for a check: what it wants, until the check says it more exactly).
Goal = namedtuple("Goal", "issue name measure op limit unit")

Row = namedtuple("Row", "issue name measured wanted verdict spread cpu")

MET, NOT_MET, NOT_MEASURED, SHOWN = "met", "NOT MET", "not measured", "-"


def judge(value, op, limit):
    if op is None:
        return SHOWN
    if value is None:
        return NOT_MEASURED
    met = value <= limit if op == "<=" else value < limit
    return MET if met else NOT_MET


def wanted_text(op, limit, unit):
    if op is None:
        return "-"
    if unit == "x":
        return f"{op} {limit:.2f}x"
    if unit == "MB":
        return f"{op} {limit / 1e6:g} MB"
    return f"{op} {limit:g} {unit}"


def goal_rows(goals, results, checks):
    rows = []
    for g in goals:
        if callable(g.measure):
            m = g.measure(results)
            rows.append(Row(g.issue, g.name, m.text, wanted_text(g.op, g.limit, g.unit),
                            judge(m.value, g.op, g.limit), m.spread, m.cpu))
        else:
            check, wanted = checks.get(g.measure, (Check(None, "not checked"), g.unit))
            verdict = NOT_MEASURED if check.value is None else (MET if check.value else NOT_MET)
            rows.append(Row(g.issue, g.name, check.text, wanted, verdict, "", ""))
    return rows


def issue_goals(files, size_mib, sparse_gib, selector_files, limit_seconds, cases=(SMALL, BIG, SPARSE, SELECTOR)):
    """Every goal of issues 12 and 14 that one run of compare.py measures,
    those of the cases asked for."""
    gib = size_mib / 1024
    small = f"{files:,} files of 4 KiB"
    big = "1 GiB file" if size_mib == 1024 else f"{size_mib} MiB file"
    sparse = f"{sparse_gib} GiB sparse"

    def ratio(case, a, b):
        return lambda r: measure_ratio(r, case, a, b)

    def seconds(case, tool):
        return lambda r: measure_seconds(r, case, tool, limit_seconds)

    goals = {
        SMALL: [
            Goal("14", f"{small}: not a terminal / cp -r", ratio(SMALL, PLAIN, CP_R), "<=", 0.95, "x"),
            Goal("14", f"{small}: 80x50 terminal / cp -r", ratio(SMALL, PTY, CP_R), "<=", 1.00, "x"),
            Goal("14", f"{small}: block loop / cp -r (the room)", ratio(SMALL, LOOP, CP_R), None, None, "x"),
            Goal("12", f"{small}: terminal / not a terminal", ratio(SMALL, PTY, PLAIN), "<=", 1.10, "x"),
        ],
        BIG: [
            Goal("14", f"{big}: terminal / not a terminal", ratio(BIG, PTY, PLAIN), "<=", 1.02, "x"),
            Goal("14", f"{big}: not a terminal / block loop", ratio(BIG, PLAIN, LOOP), "<=", 1.02, "x"),
            Goal("14", f"{big}: terminal / block loop", ratio(BIG, PTY, LOOP), "<=", 1.02, "x"),
            Goal("14", f"{big}: dd bs=64000 / block loop (the peer)", ratio(BIG, DD, LOOP), None, None, "x"),
            Goal("12", f"{big}: terminal / not a terminal", ratio(BIG, PTY, PLAIN), "<=", 1.05, "x"),
            Goal("12", f"{big}: terminal output a GiB", lambda r: measure_sent_per_gib(r, BIG, PTY, gib),
                 "<", 2e6, "MB"),
        ],
        SPARSE: [
            Goal("14", f"{sparse}, 1 MiB data: traxo copy time", seconds(SPARSE, PLAIN), "<", 1.0, "s"),
            Goal("14", f"{sparse}: copy byte-identical (cmp)", "sparse identical", None, None, "identical"),
            Goal("14", f"{sparse}: copy's allocation (du)", "sparse allocation", None, None,
                 "source + 2 blocks a run"),
            Goal("14", f"{sparse}: cp keeping holes (the peer)", seconds(SPARSE, CP_SPARSE), None, None, "s"),
        ],
        SELECTOR: [
            Goal("14", f"selector ready on {selector_files:,} files (whole run)", seconds(SELECTOR, SELECTOR_RUN),
                 "<=", 0.15, "s"),
            Goal("14", "selector / find -printf over the same directory", ratio(SELECTOR, SELECTOR_RUN, FIND),
                 "<", 1.00, "x"),
        ],
    }
    memory = Goal("14", f"peak memory, {small} (either traxo run)",
                  lambda r: measure_peak_mib(r, SMALL, (PLAIN, PTY)), "<", 16, "MiB")
    listed = [goal for case in (SMALL, BIG, SPARSE, SELECTOR) if case in cases for goal in goals[case]]
    return listed + ([memory] if SMALL in cases else [])


def render(headers, rows, markdown):
    """A table as Markdown, or as text in aligned columns."""
    rows = [[str(c) for c in row] for row in rows]
    if markdown:
        lines = ["| " + " | ".join(headers) + " |", "|" + "|".join("---" for _ in headers) + "|"]
        lines += ["| " + " | ".join(row) + " |" for row in rows]
        return "\n".join(lines)
    widths = [max([len(h)] + [len(row[i]) for row in rows]) for i, h in enumerate(headers)]

    def line(cells):
        return "  ".join(c.ljust(w) for c, w in zip(cells, widths)).rstrip()

    return "\n".join([line(headers), line(["-" * w for w in widths])] + [line(row) for row in rows])


def goals_table(rows, markdown):
    return render(["issue", "goal", "measured", "wanted", "verdict", "runs' range", "CPU time ratio"],
                  [[r.issue, r.name, r.measured, r.wanted, r.verdict, r.spread, r.cpu] for r in rows], markdown)


def tools_table(tools, results, references, markdown):
    """Each tool's median, mean, spread, ratio of means to its case's
    reference, mean CPU time, peak memory and the bytes it sent to its
    terminal. tools: (case, case title, tool) in the order they are listed."""
    rows = []
    for case, title, tool in tools:
        samples = results.get((case, tool), [])
        m, mean = median_seconds(samples), mean_seconds(samples)
        ref = references.get(case)
        ref_mean = mean_seconds(results.get((case, ref), [])) if ref else None
        label = tool + (" (reference)" if tool == ref else "")
        if m is None or m == math.inf or mean == math.inf:
            rows.append([title, label, trouble(samples), "", "", "", "", "", ""])
            continue
        times = ok_seconds(samples)
        ratio = f"{mean / ref_mean:.2f}x" if ref_mean and ref_mean != math.inf else "-"
        peaks = [s.peak_kib for s in samples if s.status == "ok" and s.peak_kib is not None]
        peak = f"{max(peaks) / 1024:.1f}" if peaks else "-"
        sent = statistics.median(s.sent for s in samples if s.status == "ok")
        cpu = mean_cpu(samples)
        rows.append([title, label, f"{m:.3f}", f"{mean:.3f}", f"{min(times):.3f}-{max(times):.3f}", ratio,
                     f"{cpu:.3f}" if cpu is not None else "-", peak, f"{sent / 1e6:.3f} MB" if sent else "-"])
    return render(["case", "tool", "median s", "mean s", "min-max s", "ratio", "CPU s", "peak MiB",
                   "terminal bytes"], rows, markdown)


def unescape_mount(field):
    """Mount points in /proc/self/mountinfo write space, tab, newline and
    backslash as three octal digits after a backslash."""
    out, i = [], 0
    while i < len(field):
        if field[i] == "\\" and i + 3 < len(field) and field[i + 1:i + 4].isdigit():
            out.append(chr(int(field[i + 1:i + 4], 8)))
            i += 4
        else:
            out.append(field[i])
            i += 1
    return "".join(out)


def file_system_of(path, mountinfo):
    """(file system type, source, mount point) of the mount that holds path
    (a resolved absolute path), from the text of /proc/self/mountinfo: the
    mount with the longest mount point that is path or one of its parents;
    the last such line wins, as a later mount hides an earlier one."""
    best = None
    for line in mountinfo.splitlines():
        left, sep, right = line.partition(" - ")
        fields, tail = left.split(), right.split()
        if not sep or len(fields) < 5 or len(tail) < 2:
            continue
        point = unescape_mount(fields[4])
        inside = path == point or point == "/" or path.startswith(point.rstrip("/") + "/")
        if inside and (best is None or len(point) >= len(best[2])):
            best = (tail[0], unescape_mount(tail[1]), point)
    return best


def cpu_model(cpuinfo):
    for line in cpuinfo.splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown CPU"
