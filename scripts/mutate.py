#!/usr/bin/env python3
"""Mutation run: plants one small fault at a time in the filter and in the codec's
container and codestream checks, rebuilds only what the fault changes, runs the tests
that use it, and says which faults no test noticed.

Each worker has its own copy of the sources and its own native build tree under
build/mutate, so several faults are built and tested at once. Run by scripts/mutate.sh.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

# What is mutated, what is rebuilt for it and what runs against it. Retarget here when
# the checks move: a file is mutated whole unless `only` names its functions, or
# `except` names the functions left alone; `first` names test runs that go before
# the group's, to catch most of a file's faults quickly, and `tests` the group's
# runs that reach the file at all.
SLOW_NCS_SUITES = ["Rewrites/*", "Photos/*", "CoarserSteps.*", "WideFile.*", "Threads.*",
                   "ViewTest.*", "Windows/*"]
CODEC_RUN = {
    "preset": "asan",
    "build": ["NCSEcwx", "NCSEcwCx", "ncs_tests", "reliability_tests"],
    # The quick suites first; the slow ones only for what they leave alive.
    "tests": ["ncs_tests:-" + ":".join(SLOW_NCS_SUITES), "ncs_tests:" + ":".join(SLOW_NCS_SUITES),
              "filter_integration_tests", "reliability_tests"],
}
# Each group is built in its preset's tree: both under AddressSanitizer and
# UndefinedBehaviorSanitizer, as the test run builds them too, so that a fault that
# reads or writes past a block or overflows a conversion is caught where it happens.
GROUPS = {
    "filter": {
        "preset": "asan",
        "build": ["ecw"],
        "tests": ["filter_unit_tests", "filter_sweep_tests", "filter_integration_tests",
                  "filter_mix_tests", "ecwhost_tests"],
    },
    "codec checks": CODEC_RUN,
    # The view's lines, the rows of tiles decoded for them, and the compressor's step
    # steering: built and tested as the checks are.
    "codec views and steering": CODEC_RUN,
}
TARGETS = [
    {"file": "Common/ecw.cpp", "group": "filter"},
    # The writer's side of the container (encoding, the lossy precision) is not a check.
    {"file": "platform/ncs/container.cpp", "group": "codec checks",
     "except": ["put16", "put32", "put64", "encodeHeader", "encodeIndex", "lossyPrecision"]},
    {"file": "platform/ncs/tile_codestream.cpp", "group": "codec checks",
     "except": ["putBig16", "putBig32", "firstLayerOnly", "sopOfPacket", "skipSegment"]},
    # Rows in parts, compared with whole rows, first.
    {"file": "platform/ncs/view_lines.cpp", "group": "codec views and steering",
     "first": ["reliability_tests:Views/RowsInParts.*"]},
    {"file": "platform/ncs/tile_decoder.cpp", "group": "codec views and steering",
     "first": ["reliability_tests:Views/RowsInParts.*"]},
    # The steering's own cases take milliseconds: they go first. Only the compressor
    # steers, and its sizes are the codec's tests' to check.
    {"file": "platform/ncs/step_steering.cpp", "group": "codec views and steering",
     "first": ["ncs_tests:StepSteering.*:Photos/SteeringCodings.*:Photos/ProbedSteering.*:"
               "Photos/ShortLastRow.*"],
     "tests": CODEC_RUN["tests"][:2]},
]
EQUIVALENTS = "scripts/mutate-equivalents.txt"
MAX_JOBS = 8

FILTER_CODES = ["FILTER_SUCCESS", "FILTER_ERR_NOMEM", "FILTER_ERR_COPY", "FILTER_ERR_READ",
                "FILTER_ERR_NONAME", "FILTER_ERR_FORMAT", "FILTER_ERR_SIZE", "FILTER_ERR_FACTOR",
                "FILTER_ERR_BPP", "FILTER_ERR_COMPRESS"]
NCS_CODES = ["NCS_SUCCESS", "NCS_ERR_CORRUPT", "NCS_ERR_TRUNCATED", "NCS_ERR_NOT_OURS"]
RELATIONAL = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}
ARITHMETIC = {"+": "-", "-": "+", "*": "/", "/": "*", "%": "*", "&&": "||", "||": "&&",
              "&": "|", "|": "&", "<<": ">>", ">>": "<<"}
BOOLEANS = {"true": "false", "false": "true", "NCS_TRUE": "NCS_FALSE", "NCS_FALSE": "NCS_TRUE"}


@dataclass
class Mutant:
    file: str
    line: int          # 1-based, of the first changed line
    change: str        # what was done, for people
    start: int         # character span replaced in the file's text
    end: int
    text: str
    key: str = ""      # stable identity for the list of equivalents
    outcome: str = ""
    detail: str = ""


# ---------------------------------------------------------------- reading the source

def mask(source):
    """The source with comments, string and character literals, preprocessor lines and
    what only Windows builds compile blanked (same length), so that operators are only
    found in code that the native trees build."""
    out = list(mask_windows_only(source))
    i, n = 0, len(source)
    line_start = True
    while i < n:
        c = source[i]
        if line_start and source[i:].lstrip(" \t").startswith("#"):
            j = source.find("\n", i)
            j = n if j < 0 else j
            for k in range(i, j):
                out[k] = " "
            i = j
            continue
        line_start = c == "\n"
        if source.startswith("//", i):
            j = source.find("\n", i)
            j = n if j < 0 else j
            for k in range(i, j):
                out[k] = " "
            i = j
        elif source.startswith("/*", i):
            j = source.find("*/", i + 2)
            j = n if j < 0 else j + 2
            for k in range(i, j):
                if out[k] != "\n":
                    out[k] = " "
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and source[j] != c:
                j += 2 if source[j] == "\\" else 1
            for k in range(i + 1, min(j, n)):
                out[k] = " "
            i = j + 1
        else:
            i += 1
    return "".join(out)


def mask_windows_only(source):
    lines, depth, kept = source.split("\n"), 0, []
    for line in lines:
        directive = line.strip()
        if depth == 0 and re.match(r"#\s*if(def\s+_WIN32|\s+defined\(_WIN32\))", directive):
            depth = 1
        elif depth > 0 and re.match(r"#\s*if", directive):
            depth += 1
        elif depth == 1 and re.match(r"#\s*(else|endif)", directive):
            depth = 0
        elif depth > 1 and re.match(r"#\s*endif", directive):
            depth -= 1
        elif depth > 0:
            line = " " * len(line)
        kept.append(line)
    return "\n".join(kept)


def function_spans(masked):
    """(name, start, end) of each top-level or namespace-level function body, found by
    brace matching on the masked text: the name is the identifier before the parameter
    list that precedes the body's opening brace."""
    spans = []
    depth_stack = []  # kinds of open braces: 'ns', 'class', 'fn', 'block'
    i, n = 0, len(masked)
    while i < n:
        c = masked[i]
        if c == "{":
            head = masked[max(0, i - 400):i]
            stmt = re.split(r"[;{}]", head)[-1]
            kind = "block"
            if "fn" not in depth_stack:
                if re.search(r"\b(namespace|class|struct|enum|union)\b", stmt):
                    kind = "ns"
                elif "=" not in stmt.split("(")[0] and re.search(r"\)\s*(const\s*)?(noexcept\s*)?(->\s*[\w:<>]+\s*)?(:[^;]*)?$", stmt.strip()):
                    m = re.search(r"([A-Za-z_~][\w]*)\s*\(", stmt)
                    if m:
                        kind = "fn"
                        spans.append([m.group(1), i, None])
            depth_stack.append(kind)
        elif c == "}":
            if depth_stack:
                kind = depth_stack.pop()
                if kind == "fn" and "fn" not in depth_stack:
                    for s in reversed(spans):
                        if s[2] is None:
                            s[2] = i
                            break
        i += 1
    return [(name, start, end) for name, start, end in spans if end is not None]


def in_scope(target, masked):
    """The character ranges of the file that may be mutated."""
    only, excluded = target.get("only"), target.get("except")
    if not only and not excluded:
        return [(0, len(masked))]
    spans = function_spans(masked)
    if only:
        return [(s, e) for name, s, e in spans if name in only]
    ranges, at = [], 0
    for name, s, e in sorted(spans, key=lambda x: x[1]):
        if name in excluded:
            # the function's head lies before its body: start the gap at the line
            head = masked.rfind("\n\n", 0, s)
            ranges.append((at, max(at, head if head >= 0 else s)))
            at = e + 1
    ranges.append((at, len(masked)))
    return ranges


# ---------------------------------------------------------------- making mutants

def line_of(source, pos):
    return source.count("\n", 0, pos) + 1


def make_mutants(path, rel, target):
    source = open(path, encoding="utf-8").read()
    masked = mask(source)
    ranges = in_scope(target, masked)
    inside = lambda p: any(s <= p < e for s, e in ranges)
    mutants = []

    def add(start, end, text, change):
        if not inside(start):
            return
        mutants.append(Mutant(rel, line_of(source, start), change, start, end, text))

    # Operators between spaces: binary ones as formatted here (templates, pointers and
    # unary signs have no spaces on both sides).
    for m in re.finditer(r"(?<= )(<<|>>|<=|>=|==|!=|&&|\|\||[<>+\-*/%&|])(?= )", masked):
        op = m.group(1)
        for table in (RELATIONAL, ARITHMETIC):
            if op in table:
                add(m.start(), m.end(), table[op], f"`{op}` -> `{table[op]}`")
    # Integer constants plus and minus one.
    for m in re.finditer(r"(?<![\w.])(0[xX][0-9A-Fa-f]+|\d+)([uUlL]*)(?![\w.])", masked):
        digits, suffix = m.group(1), m.group(2)
        value = int(digits, 16) if digits.lower().startswith("0x") else int(digits)
        fmt = (lambda v: hex(v).upper().replace("X", "x")) if digits.lower().startswith("0x") else str
        for v in (value + 1, value - 1):
            if v < 0:
                continue
            add(m.start(), m.end(), fmt(v) + suffix, f"`{m.group(0)}` -> `{fmt(v) + suffix}`")
    # true/false, a result code for another.
    for m in re.finditer(r"\b(true|false|NCS_TRUE|NCS_FALSE)\b", masked):
        add(m.start(), m.end(), BOOLEANS[m.group(1)], f"`{m.group(1)}` -> `{BOOLEANS[m.group(1)]}`")
    for codes in (FILTER_CODES, NCS_CODES):
        for m in re.finditer(r"\b(" + "|".join(codes) + r")\b", masked):
            code = m.group(1)
            other = codes[(codes.index(code) + 1) % len(codes)]
            if code == "FILTER_ERR_COMPRESS":
                other = "FILTER_ERR_COPY"
            add(m.start(), m.end(), other, f"`{code}` -> `{other}`")
    # Conditions negated.
    for m in re.finditer(r"\b(if|while)\s*\(", masked):
        open_at = m.end() - 1
        close_at = matching(masked, open_at)
        if close_at is None:
            continue
        cond = source[open_at + 1:close_at]
        add(open_at, close_at + 1, f"(!({cond}))", f"condition of `{m.group(1)}` negated")
    # Statements removed and two arguments swapped.
    for start, end in statements(masked):
        stmt = masked[start:end]
        if removable(stmt):
            add(start, end, "", f"statement removed: `{squash(source[start:end])}`")
    for open_at in [m.end() - 1 for m in re.finditer(r"[A-Za-z_]\w*\s*\(", masked)]:
        close_at = matching(masked, open_at)
        if close_at is None or re.match(r"(if|while|for|switch|return|sizeof)\b",
                                         masked[:open_at].split()[-1] if masked[:open_at].split() else ""):
            continue
        args = split_args(masked, open_at + 1, close_at)
        for a, b in zip(args, args[1:]):
            first, second = source[a[0]:a[1]], source[b[0]:b[1]]
            if first.strip() == second.strip() or not first.strip() or not second.strip():
                continue
            if '"' in first + second:  # a message for a number: never builds
                continue
            if PARAMETER.match(first.strip()) or PARAMETER.match(second.strip()):
                continue  # a function's parameters, not a call's arguments
            lead_a = first[:len(first) - len(first.lstrip())]
            lead_b = second[:len(second) - len(second.lstrip())]
            swapped = lead_a + second.strip() + source[a[1]:b[0]] + lead_b + first.strip()
            add(a[0], b[1], swapped + trailing(second),
                f"arguments swapped: `{squash(first)}`, `{squash(second)}`")
    mutants.sort(key=lambda m: (m.start, m.end))
    for m in mutants:
        m.key = key_of(source, m)
    return source, mutants


def trailing(text):
    return text[len(text.rstrip()):]


def squash(text):
    text = " ".join(text.split())
    return text if len(text) <= 70 else text[:67] + "..."


def matching(masked, open_at):
    depth = 0
    for i in range(open_at, len(masked)):
        if masked[i] == "(":
            depth += 1
        elif masked[i] == ")":
            depth -= 1
            if depth == 0:
                return i
    return None


def split_args(masked, start, end):
    args, depth, at = [], 0, start
    for i in range(start, end):
        c = masked[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "<" and masked[i - 1] != " ":
            depth += 1
        elif c == ">" and masked[i - 1] != " " and masked[i - 1] != "-":
            depth -= 1
        elif c == "," and depth == 0:
            args.append((at, i))
            at = i + 1
    args.append((at, end))
    return args if len(args) > 1 else []


def statements(masked):
    """Spans of simple statements inside function bodies: from after the previous
    `;`, `{` or `}` to the next `;` at the same parenthesis depth."""
    result = []
    for name, body_start, body_end in function_spans(masked):
        depth, start = 0, body_start + 1
        for i in range(body_start + 1, body_end):
            c = masked[i]
            if c == "(":
                depth += 1
            elif c == ")":
                depth -= 1
            elif depth == 0 and c in "{}":
                start = i + 1
            elif depth == 0 and c == ";":
                s = start
                while s < i and masked[s].isspace():
                    s += 1
                result.append((s, i + 1))
                start = i + 1
    return result


DECLARATION = re.compile(
    r"^(const\s+|static\s+|auto\s|constexpr\s+)*[A-Za-z_][\w:]*(<[^;]*?>)?[\s*&]+[A-Za-z_]\w*\s*(=|\(|\{|;|\[)")


PARAMETER = re.compile(r"^(const\s+)?[A-Za-z_][\w:]*(<[^()]*>)?[\s*&]+[A-Za-z_]\w*$")


def removable(stmt):
    s = " ".join(stmt.split())
    if s.startswith(("return", "break", "continue", "case ", "default", "else", "for ", "for(")):
        return False
    if s.startswith(("if ", "if(", "while")):
        return True
    if DECLARATION.match(s) or s.startswith(("using ", "typedef ")):
        return False
    return s != ";"


def key_of(source, m):
    """Identity that survives edits elsewhere in the file: the changed line's text, the
    change, and the column where it starts."""
    line_start = source.rfind("\n", 0, m.start) + 1
    line = source[line_start:source.find("\n", m.start)]
    column = m.start - line_start - (len(line) - len(line.lstrip())) + 1
    return f"{m.file} | {line.strip()} | {m.change} | column {column}"


# ---------------------------------------------------------------- building and testing

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def run(cmd, cwd=None, timeout=None, env=None):
    proc = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            env=env, start_new_session=True)
    try:
        out, _ = proc.communicate(timeout=timeout)
        return proc.returncode, out.decode(errors="replace")
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        return None, ""


class Worker:
    def __init__(self, number, top):
        self.number = number
        self.top = os.path.join(top, f"w{number}")
        self.src = os.path.join(self.top, "src")
        self.tmp = os.path.join(self.top, "tmp")
        self.changed = None  # a file whose mutant is still in the tree

    def build_dir(self, group):
        return os.path.join(self.src, "build", GROUPS[group]["preset"])

    def prepare(self, jobs, groups):
        os.makedirs(self.src, exist_ok=True)
        os.makedirs(self.tmp, exist_ok=True)
        files = subprocess.check_output(["git", "ls-files", "-co", "--exclude-standard"],
                                        cwd=ROOT, text=True).split("\n")
        for rel in filter(None, files):
            src, dst = os.path.join(ROOT, rel), os.path.join(self.src, rel)
            if not os.path.isfile(src):
                continue
            if os.path.exists(dst) and open(src, "rb").read() == open(dst, "rb").read():
                continue
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copy2(src, dst)
            os.utime(dst)
        for group in groups:
            code, out = run(["cmake", "--preset", GROUPS[group]["preset"]], cwd=self.src)
            if code != 0:
                raise SystemExit(f"worker {self.number}: configure failed\n{out}")
            targets = sorted({t.partition(":")[0] for t in GROUPS[group]["build"] + GROUPS[group]["tests"]})
            code, out = run(["cmake", "--build", self.build_dir(group), f"-j{jobs}", "--target"] + targets)
            if code != 0:
                raise SystemExit(f"worker {self.number}: build failed\n{out[-3000:]}")

    def env(self):
        env = dict(os.environ)
        env["TMPDIR"] = self.tmp
        env["LSAN_OPTIONS"] = "use_tls=0:print_suppressions=0"
        return env

    def build_group(self, group):
        return run(["cmake", "--build", self.build_dir(group), "-j1", "--target"] + GROUPS[group]["build"],
                   timeout=600)

    def test(self, rel, limits):
        group = group_of(rel)
        target = target_of(rel)
        for run_of in target.get("first", []) + target.get("tests", GROUPS[group]["tests"]):
            program, _, only = run_of.partition(":")
            binary = os.path.join(self.build_dir(group), "bin", program)
            command = [binary, "--gtest_fail_fast", "--gtest_brief=1"]
            if only:
                command.append("--gtest_filter=" + only)
            code, out = run(command, cwd=self.tmp, timeout=limits[group, program], env=self.env())
            if code is None:
                return "timed out", program
            if code != 0:
                failed = re.findall(r"\[  FAILED  \] (\S+)", out)
                return "killed", f"{program}: {failed[0] if failed else f'exit {code}'}"
        return "survived", ""

    def run_mutant(self, mutant, sources, limits):
        path = os.path.join(self.src, mutant.file)
        original = sources[mutant.file]
        text = original[:mutant.start] + mutant.text + original[mutant.end:]
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        self.changed = mutant.file
        code, out = self.build_group(group_of(mutant.file))
        if code != 0:
            mutant.outcome = "did not build"
        else:
            mutant.outcome, mutant.detail = self.test(mutant.file, limits)
        with open(path, "w", encoding="utf-8") as f:
            f.write(original)
        # Left for the next build: the restored file is newer than its objects.
        shutil.rmtree(self.tmp, ignore_errors=True)
        os.makedirs(self.tmp, exist_ok=True)
        return mutant


def target_of(rel):
    return next(t for t in TARGETS if t["file"] == rel)


def group_of(rel):
    return target_of(rel)["group"]


def read_equivalents():
    path = os.path.join(ROOT, EQUIVALENTS)
    listed = {}
    if not os.path.exists(path):
        return listed
    for raw in open(path, encoding="utf-8"):
        if not raw.strip() or raw.startswith("#"):
            continue
        # The changed line may hold " | " itself: the other fields are counted from the ends.
        parts = [p.strip() for p in raw.rstrip("\n").split(" | ")]
        if len(parts) >= 5:
            key = [parts[0], " | ".join(parts[1:-3])] + parts[-3:-1]
            listed[" | ".join(key)] = parts[-1]
    return listed


def baseline_limits(worker, groups):
    """Each test program's time on the unchanged sources, and the limit it is given."""
    limits = {}
    for group in groups:
        code, out = worker.build_group(group)
        if code != 0:
            raise SystemExit("the unchanged sources do not build\n" + out[-3000:])
        for program in sorted({p.partition(":")[0] for p in GROUPS[group]["tests"]}):
            start = time.monotonic()
            code, out = run([os.path.join(worker.build_dir(group), "bin", program), "--gtest_brief=1"],
                            cwd=worker.tmp, timeout=600, env=worker.env())
            took = time.monotonic() - start
            if code != 0:
                raise SystemExit(f"{program} fails on the unchanged sources\n{out[-3000:]}")
            limits[group, program] = max(30.0, 5 * took)
    return limits


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("-j", "--jobs", type=int, default=int(os.environ.get("ECW_JOBS", 6)),
                        help=f"mutants built and tested at once (at most {MAX_JOBS})")
    parser.add_argument("--file", action="append", help="only mutants of this file")
    parser.add_argument("--line", type=int, action="append", help="only mutants on this line")
    parser.add_argument("--list", action="store_true", help="list the mutants, run nothing")
    parser.add_argument("--report", default=os.path.join(ROOT, "build", "mutate", "report.txt"))
    args = parser.parse_args()
    jobs = max(1, min(args.jobs, MAX_JOBS))

    sources, mutants = {}, []
    for target in TARGETS:
        if args.file and target["file"] not in args.file:
            continue
        source, found = make_mutants(os.path.join(ROOT, target["file"]), target["file"], target)
        sources[target["file"]] = source
        mutants += [m for m in found if not args.line or m.line in args.line]
    equivalents = read_equivalents()
    for m in mutants:
        if m.key in equivalents:
            m.outcome, m.detail = "equivalent", equivalents[m.key]
    if args.list:
        for m in mutants:
            print(f"{m.file}:{m.line}: {m.change}" + (f"  [equivalent]" if m.outcome else ""))
        print(f"{len(mutants)} mutants")
        return

    top = os.path.join(ROOT, "build", "mutate")
    workers = [Worker(n, top) for n in range(1, jobs + 1)]
    print(f"preparing {jobs} build trees under {top}", flush=True)
    groups = sorted({group_of(m.file) for m in mutants})
    with ThreadPoolExecutor(jobs) as pool:
        list(pool.map(lambda w: w.prepare(1, groups), workers))
    limits = baseline_limits(workers[0], groups)

    todo = [m for m in mutants if not m.outcome]
    print(f"{len(mutants)} mutants, {len(mutants) - len(todo)} listed as equivalent; "
          f"running {len(todo)} on {jobs} trees", flush=True)
    free = list(workers)
    lock = threading.Lock()
    done = [0]

    def one(m):
        with lock:
            w = free.pop()
        try:
            w.run_mutant(m, sources, limits)
        finally:
            with lock:
                free.append(w)
                done[0] += 1
                if m.outcome in ("survived", "timed out"):
                    print(f"  {m.outcome}: {m.file}:{m.line}: {m.change}", flush=True)
                if done[0] % 25 == 0:
                    print(f"  {done[0]} of {len(todo)}", flush=True)

    start = time.monotonic()
    with ThreadPoolExecutor(jobs) as pool:
        list(pool.map(one, todo))
    # Leave every tree built from the unchanged sources.
    with ThreadPoolExecutor(jobs) as pool:
        list(pool.map(lambda w: [w.build_group(g) for g in groups], workers))
    report(mutants, args.report, time.monotonic() - start)


def report(mutants, path, seconds):
    lines = []
    groups = []
    for t in TARGETS:
        if t["group"] not in groups:
            groups.append(t["group"])
    outcomes = ["killed", "survived", "timed out", "did not build", "equivalent"]
    lines.append("| Mutated | " + " | ".join(outcomes) + " | killed of the rest |")
    lines.append("|---|" + "---|" * (len(outcomes) + 1))
    for scope in [t["file"] for t in TARGETS] + groups:
        ms = [m for m in mutants if m.file == scope or group_of(m.file) == scope]
        if not ms:
            continue
        counts = {o: sum(m.outcome == o for m in ms) for o in outcomes}
        tested = counts["killed"] + counts["survived"] + counts["timed out"]
        share = f"{100.0 * counts['killed'] / tested:.1f} %" if tested else "-"
        name = scope if "/" in scope else f"**{scope}**"
        lines.append(f"| {name} | " + " | ".join(str(counts[o]) for o in outcomes) + f" | {share} |")
    lines.append("")
    survivors = [m for m in mutants if m.outcome in ("survived", "timed out")]
    for m in survivors:
        lines.append(f"{m.outcome}: {m.file}:{m.line}: {m.change}")
    if survivors:
        lines.append("")
        lines.append(f"As lines of {EQUIVALENTS}, for those that cannot change behaviour:")
        lines += [f"{m.key} | REASON" for m in survivors]
    lines.append(f"{len(mutants)} mutants in {seconds:.0f} s")
    text = "\n".join(lines)
    print(text)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text + "\n")
    print(f"report: {path}")


if __name__ == "__main__":
    main()
