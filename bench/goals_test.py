"""Tests of the bench's goal table: ratios, verdicts, the parsing of the
machine's mount table, and the two layouts of a table. No program is timed."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import goals as g  # noqa: E402


def ok(*seconds):
    return [g.Sample(s, 2048, 0, "ok") for s in seconds]


def samples(*items):
    """Seconds for runs that ended, or a status for those that did not."""
    return [g.Sample(0.0, None, 0, x) if isinstance(x, str) else g.Sample(x, 2048, 0, "ok") for x in items]


class RatioVerdicts(unittest.TestCase):
    def test_a_ratio_of_means_is_weighed_against_its_limit(self):
        # (numerator runs, reference runs, op, limit, measured text, verdict)
        cases = [
            (ok(0.9, 0.5, 1.0), ok(1.0, 1.0, 1.0), "<=", 0.95, "0.800x", g.MET),
            # Times in two clusters: the medians fall in different ones
            # (1.217x), the means a run's share apart.
            (ok(0.45, 0.46, 0.56, 0.57, 0.58), ok(0.44, 0.45, 0.46, 0.57, 0.58), "<=", 1.02, "1.048x",
             g.NOT_MET),
            (ok(1.0, 1.0, 1.0), ok(1.0, 1.0, 1.0), "<=", 1.00, "1.000x", g.MET),
            (ok(1.0, 1.0, 1.0), ok(1.0, 1.0, 1.0), "<", 1.00, "1.000x", g.NOT_MET),
            (ok(1.1, 1.2, 1.3), ok(1.0, 1.0, 1.0), "<=", 1.02, "1.200x", g.NOT_MET),
            (ok(1.021), ok(1.0), "<=", 1.02, "1.021x", g.NOT_MET),
            (samples(1.0, "timeout", "timeout"), ok(1.0, 1.0, 1.0), "<=", 1.02,
             "a stopped at the time limit", g.NOT_MET),
            (ok(1.0, 1.0), samples("failed: exit 1", "failed: exit 1"), "<=", 1.02, "b: failed: exit 1",
             g.NOT_MEASURED),
            (samples("skipped: 1.0 GiB free"), ok(1.0), "<", 1.0, "a: skipped: 1.0 GiB free", g.NOT_MEASURED),
        ]
        for a, b, op, limit, text, verdict in cases:
            with self.subTest(text=text, op=op):
                m = g.measure_ratio({("c", "a"): a, ("c", "b"): b}, "c", "a", "b")
                self.assertEqual(m.text, text)
                self.assertEqual(g.judge(m.value, op, limit), verdict)

    def test_a_tool_that_did_not_run_leaves_its_goal_unmeasured(self):
        m = g.measure_ratio({("c", "a"): ok(1.0)}, "c", "a", "b")
        self.assertIsNone(m.value)
        self.assertEqual(g.judge(m.value, "<=", 1.0), g.NOT_MEASURED)

    def test_the_range_pairs_the_runs_of_one_round(self):
        # Round 2's numerator was stopped: its pair gives no ratio.
        a = samples(1.0, "timeout", 3.0, 1.5)
        b = samples(2.0, 1.0, 2.0, 1.0)
        self.assertEqual(g.paired_ratios(a, b), [0.5, 1.5, 1.5])
        self.assertEqual(g.measure_ratio({("c", "a"): a, ("c", "b"): b}, "c", "a", "b").spread, "0.50-1.50")

    def test_the_cpu_ratio_beside_the_wall_ratio(self):
        a = [g.Sample(1.0, None, 0, "ok", 0.30), g.Sample(1.2, None, 0, "ok", 0.36), g.Sample(1.4, None, 0, "ok", 0.33)]
        b = [g.Sample(1.0, None, 0, "ok", 0.30), g.Sample(1.0, None, 0, "ok", 0.30), g.Sample(1.0, None, 0, "ok")]
        m = g.measure_ratio({("c", "a"): a, ("c", "b"): b}, "c", "a", "b")
        self.assertEqual((m.text, m.cpu), ("1.200x", "1.100x"))
        self.assertEqual(g.measure_ratio({("c", "a"): ok(1.0), ("c", "b"): ok(1.0)}, "c", "a", "b").cpu, "")

    def test_a_single_round_shows_no_range(self):
        self.assertEqual(g.measure_ratio({("c", "a"): ok(1.0), ("c", "b"): ok(2.0)}, "c", "a", "b").spread, "")


class SecondsAndOtherFigures(unittest.TestCase):
    def test_a_run_stopped_at_the_limit_counts_as_endless_in_the_median(self):
        cases = [
            (samples(0.5, 0.7, "timeout"), "0.700 s", g.MET),
            (samples(0.5, "timeout", "timeout"), "over 60 s (stopped)", g.NOT_MET),
            (samples("failed: exit 3", 0.2), "0.200 s", g.MET),
            (samples("skipped: 0.5 GiB free"), "skipped: 0.5 GiB free", g.NOT_MEASURED),
        ]
        for runs, text, verdict in cases:
            with self.subTest(text=text):
                m = g.measure_seconds({("s", "t"): runs}, "s", "t", 60)
                self.assertEqual(m.text, text)
                self.assertEqual(g.judge(m.value, "<", 1.0), verdict)

    def test_peak_memory_is_the_highest_of_every_listed_tool(self):
        results = {("s", "a"): [g.Sample(1, 4096, 0, "ok"), g.Sample(1, 20000, 0, "failed: exit 1")],
                   ("s", "b"): [g.Sample(1, 17408, 0, "ok")], ("s", "c"): [g.Sample(1, 90000, 0, "ok")]}
        m = g.measure_peak_mib(results, "s", ("a", "b"))
        self.assertEqual(m.text, "17.0 MiB")
        self.assertEqual(g.judge(m.value, "<", 16), g.NOT_MET)
        self.assertIsNone(g.measure_peak_mib({("s", "a"): [g.Sample(1, None, 0, "ok")]}, "s", ("a",)).value)

    def test_terminal_bytes_are_scaled_to_a_gib(self):
        results = {("b", "t"): [g.Sample(1, 1, 300000, "ok"), g.Sample(1, 1, 500000, "ok"),
                                g.Sample(1, 1, 9000000, "timeout")]}
        m = g.measure_sent_per_gib(results, "b", "t", 0.25)
        self.assertEqual(m.value, 1.6e6)
        self.assertEqual(g.judge(m.value, "<", 2e6), g.MET)

    def test_the_sparse_allocation_allows_two_blocks_a_run(self):
        source = 1036 * 1024
        for copy, met in [(source, True), (source + 8 * 4096, True), (source + 8 * 4096 + 1, False),
                          (10 << 30, False)]:
            with self.subTest(copy=copy):
                check, wanted = g.sparse_allocation_check(copy, source, 4, 4096)
                self.assertEqual(check.value, met)
                self.assertEqual(wanted, "<= 1068 KiB")


class GoalRows(unittest.TestCase):
    def full_results(self, seconds):
        """Every tool that a goal names, each with runs of the given time."""
        tools = {g.SMALL: (g.PTY, g.PLAIN, g.CP_R, g.LOOP), g.BIG: (g.PTY, g.PLAIN, g.LOOP, g.DD),
                 g.SPARSE: (g.PLAIN, g.CP_SPARSE), g.SELECTOR: (g.SELECTOR_RUN, g.FIND)}
        return {(case, tool): ok(seconds, seconds) for case, names in tools.items() for tool in names}

    def test_every_goal_is_measured_when_every_tool_ran(self):
        checks = {"sparse identical": (g.Check(True, "identical"), "identical"),
                  "sparse allocation": g.sparse_allocation_check(4096, 4096, 1, 4096)}
        rows = g.goal_rows(g.issue_goals(10000, 1024, 10, 100000, 60), self.full_results(0.1), checks)
        self.assertEqual([r for r in rows if r.verdict == g.NOT_MEASURED], [])

    def test_only_the_goals_of_the_cases_asked_for(self):
        names = [goal.name for goal in g.issue_goals(10000, 1024, 10, 100000, 60, [g.SPARSE, g.SELECTOR])]
        self.assertTrue(names)
        self.assertTrue(all("sparse" in name or "selector" in name for name in names), names)
        names = [goal.name for goal in g.issue_goals(10000, 1024, 10, 100000, 60, [g.SMALL])]
        self.assertIn("peak memory, 10,000 files of 4 KiB (either traxo run)", names)

    def test_checks_give_their_own_verdict(self):
        goals = [g.Goal("14", "identical", "sparse identical", None, None, "the same bytes")]
        for value, verdict in [(True, g.MET), (False, g.NOT_MET), (None, g.NOT_MEASURED)]:
            with self.subTest(value=value):
                row, = g.goal_rows(goals, {}, {"sparse identical": (g.Check(value, "seen"), "identical")})
                self.assertEqual((row.measured, row.wanted, row.verdict), ("seen", "identical", verdict))
        row, = g.goal_rows(goals, {}, {})
        self.assertEqual((row.measured, row.wanted, row.verdict), ("not checked", "the same bytes", g.NOT_MEASURED))

    def test_a_figure_shown_beside_the_goals_has_no_verdict(self):
        goals = [g.Goal("14", "peer", lambda r: g.measure_ratio(r, "c", "a", "b"), None, None, "x")]
        row, = g.goal_rows(goals, {("c", "a"): ok(3.0), ("c", "b"): ok(1.0)}, {})
        self.assertEqual((row.measured, row.wanted, row.verdict), ("3.000x", "-", g.SHOWN))


class Tables(unittest.TestCase):
    def test_markdown_and_text_layouts(self):
        headers, rows = ["case", "s"], [["long case name", "1.0"], ["b", "22.50"]]
        self.assertEqual(g.render(headers, rows, True),
                         "| case | s |\n|---|---|\n| long case name | 1.0 |\n| b | 22.50 |")
        self.assertEqual(g.render(headers, rows, False).splitlines(),
                         ["case            s", "--------------  -----", "long case name  1.0", "b               22.50"])

    def test_the_tools_table_gives_ratios_to_the_reference_and_names_trouble(self):
        results = {("c", "a"): [g.Sample(2.0, 3072, 40000, "ok", 1.5), g.Sample(2.0, 2048, 40000, "ok", 1.5),
                                g.Sample(5.0, 2048, 40000, "ok", 3.0)],
                   ("c", "ref"): [g.Sample(1.0, 1024, 0, "ok")],
                   ("c", "x"): samples("timeout")}
        text = g.tools_table([("c", "Case", "a"), ("c", "Case", "ref"), ("c", "Case", "x")], results,
                             {"c": "ref"}, True).splitlines()
        self.assertEqual(text[2:], ["| Case | a | 2.000 | 3.000 | 2.000-5.000 | 3.00x | 2.000 | 3.0 | 0.040 MB |",
                                    "| Case | ref (reference) | 1.000 | 1.000 | 1.000-1.000 | 1.00x | - | 1.0 | - |",
                                    "| Case | x | timeout |  |  |  |  |  |  |"])


MOUNTINFO = """\
22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw
30 22 0:26 / /tmp rw,nosuid shared:5 - tmpfs tmpfs rw,size=1024k
31 22 0:27 / /work rw shared:6 - xfs /dev/vdb rw
32 22 0:28 / /mnt/my\\040disk rw shared:7 - btrfs /dev/vdc rw
33 30 0:29 / /tmp rw shared:8 - ext4 /dev/vdd rw
"""


class Machine(unittest.TestCase):
    def test_the_mount_that_holds_a_path(self):
        cases = [
            ("/work/wt/build", ("xfs", "/dev/vdb", "/work")),
            ("/work", ("xfs", "/dev/vdb", "/work")),
            ("/workspace/x", ("ext4", "/dev/vda", "/")),
            ("/mnt/my disk/bench", ("btrfs", "/dev/vdc", "/mnt/my disk")),
            # A later mount on the same point hides the earlier one.
            ("/tmp/traxo-bench.1", ("ext4", "/dev/vdd", "/tmp")),
        ]
        for path, mount in cases:
            with self.subTest(path=path):
                self.assertEqual(g.file_system_of(path, MOUNTINFO), mount)

    def test_the_cpu_model_line(self):
        self.assertEqual(g.cpu_model("processor\t: 0\nmodel name\t: AMD EPYC 7B13\nflags\t: fpu\n"), "AMD EPYC 7B13")
        self.assertEqual(g.cpu_model("processor\t: 0\n"), "unknown CPU")


if __name__ == "__main__":
    unittest.main()
