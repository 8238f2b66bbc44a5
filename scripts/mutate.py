#!/usr/bin/env python3
"""Mutation run: plants one small fault at a time in the filter and in the codec's
container and codestream checks, rebuilds only what the fault changes, runs the tests
that use it through ctest, and says which faults no test noticed.

Each worker has its own copy of the sources and its own build tree under build/mutate,
so several faults are built and tested at once. Run by scripts/mutate.sh.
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
SLOW_NCS_SUITES = ["Rewrites/*", "Photos/*", "WideFile.*", "Coders/Threads.*", "ViewTest.*", "Windows/*"]
CODEC_RUN = {
    "preset": "asan",
    "build": ["NCSEcwx", "NCSEcwCx", "ncs_tests", "reliability_tests", "ecw", "ecwhost",
              "rogue_filter", "filter_integration_tests", "filter_mix_tests", "ecwhost_tests"],
    # The quick suites first; the slow ones only for what they leave alive. The host's
    # and the filter's runs meet the codec through the loader, as a user does.
    "tests": ["ncs_tests:-" + ":".join(SLOW_NCS_SUITES), "ncs_tests:" + ":".join(SLOW_NCS_SUITES),
              "filter_integration_tests", "reliability_tests", "filter_mix_tests", "ecwhost_tests"],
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
    # The writer's side of the container (its encoding) is not a check.
    {"file": "platform/ncs/container/container.cpp", "group": "codec checks",
     "except": ["put16", "put32", "put64", "encodeHeader", "encodeIndex"]},
    {"file": "platform/ncs/container/tile_codestream.cpp", "group": "codec checks"},
    # Rows in parts, compared with whole rows, first.
    {"file": "platform/ncs/decoding/view_lines.cpp", "group": "codec views and steering",
     "first": ["reliability_tests:Views/RowsInParts.*"]},
    {"file": "platform/ncs/decoding/tile_decoder.cpp", "group": "codec views and steering",
     "first": ["reliability_tests:Views/RowsInParts.*"]},
    # The rate control's own cases take milliseconds: they go first. Only the compressor
    # steers, and its sizes are the codec's tests' to check.
    {"file": "platform/ncs/encoding/rate_control.cpp", "group": "codec views and steering",
     "first": ["ncs_tests:RateControl.*:Images/RowsThatDiffer.*"],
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
    kind: str = ""     # the operator's kind, as --kinds names it
    key: str = ""      # stable identity for the list of equivalents
    old_key: str = ""  # the identity the list used to give, by the changed line's text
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
            # the function's head lies before its body, after whatever ends before it
            head = max(masked.rfind(c, 0, s) for c in ";{}") + 1
            ranges.append((at, max(at, head)))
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

    def add(start, end, text, change, kind):
        if not inside(start):
            return
        mutants.append(Mutant(rel, line_of(source, start), change, start, end, text, kind))

    # Operators between spaces: binary ones as formatted here (templates, pointers and
    # unary signs have no spaces on both sides).
    for m in re.finditer(r"(?<= )(<<|>>|<=|>=|==|!=|&&|\|\||[<>+\-*/%&|])(?= )", masked):
        op = m.group(1)
        for table in (RELATIONAL, ARITHMETIC):
            if op in table:
                add(m.start(), m.end(), table[op], f"`{op}` -> `{table[op]}`", "operator")
    # Integer constants plus and minus one.
    for m in re.finditer(r"(?<![\w.])(0[xX][0-9A-Fa-f]+|\d+)([uUlL]*)(?![\w.])", masked):
        digits, suffix = m.group(1), m.group(2)
        value = int(digits, 16) if digits.lower().startswith("0x") else int(digits)
        fmt = (lambda v: hex(v).upper().replace("X", "x")) if digits.lower().startswith("0x") else str
        for v in (value + 1, value - 1):
            if v < 0:
                continue
            add(m.start(), m.end(), fmt(v) + suffix, f"`{m.group(0)}` -> `{fmt(v) + suffix}`",
                "constant")
    # true/false, a result code for another.
    for m in re.finditer(r"\b(true|false|NCS_TRUE|NCS_FALSE)\b", masked):
        add(m.start(), m.end(), BOOLEANS[m.group(1)], f"`{m.group(1)}` -> `{BOOLEANS[m.group(1)]}`",
            "constant")
    for codes in (FILTER_CODES, NCS_CODES):
        for m in re.finditer(r"\b(" + "|".join(codes) + r")\b", masked):
            code = m.group(1)
            other = codes[(codes.index(code) + 1) % len(codes)]
            if code == "FILTER_ERR_COMPRESS":
                other = "FILTER_ERR_COPY"
            add(m.start(), m.end(), other, f"`{code}` -> `{other}`", "code")
    # Conditions negated.
    for m in re.finditer(r"\b(if|while)\s*\(", masked):
        open_at = m.end() - 1
        close_at = matching(masked, open_at)
        if close_at is None:
            continue
        cond = source[open_at + 1:close_at]
        add(open_at, close_at + 1, f"(!({cond}))", f"condition of `{m.group(1)}` negated", "negation")
    # Statements removed and two arguments swapped.
    for start, end in statements(masked):
        stmt = masked[start:end]
        if removable(stmt):
            add(start, end, "", f"statement removed: `{squash(source[start:end])}`", "removal")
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
                f"arguments swapped: `{squash(first)}`, `{squash(second)}`", "swap")
    for start, end, text, change, kind in contract_mutants(source, masked):
        add(start, end, text, change, kind)
    mutants.sort(key=lambda m: (m.start, m.end))
    name_mutants(source, masked, mutants)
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


# ---------------------------------------------------------------- faults against the contracts
#
# The kinds below make the faults that the operators above never make, and that a
# reviewer plants by reading what a call must do: a field read once instead of per
# row, a release moved before another, a failure's code replaced by a later call's,
# 64-bit arithmetic done in 32 bits, a comparison of a subset of bytes or fields, and
# a bound checked on one side only.
CONTRACT_KINDS = ["per-row read", "release order", "later code", "32 bits", "subset", "one side"]

# Calls and guards whose order is part of what a function does.
RELEASE_CALL = re.compile(r"\b(close|release|remove\w*|Delete\w+|hostFree|NCScbmCloseFileViewEx|"
                          r"NCSEcwCompressClose|NCSEcwCompressFreeClient|free|reset)\s*\(")
GUARD_DECLARATION = re.compile(r"^(const\s+)?[A-Z]\w*(Guard|Block|Files)\s+\w+\s*[({;]")
# The guards whose release reports a status, and the code a failing release would give.
GUARD_RELEASES = {"ClientGuard": [("release", "FILTER_ERR_COMPRESS"), ("close", "FILTER_ERR_COMPRESS")],
                  "ViewGuard": [("close", "FILTER_ERR_FORMAT")]}
NARROWER = {"uint64_t": "uint32_t", "int64_t": "int32_t", "size_t": "uint32_t"}
COMPARED_LENGTH = re.compile(r"\b(std::)?(memcmp|equal)\s*\(")


def paren_depths(masked):
    """The depth of round brackets at each character."""
    depths, depth = [], 0
    for c in masked:
        if c == "(":
            depth += 1
        depths.append(depth)
        if c == ")":
            depth -= 1
    return depths


def top_level_split(masked, start, end, separators):
    """Operand spans of masked[start:end] split at the separators that stand outside
    every bracket, and the separators found; the spans are trimmed of spaces."""
    spans, seps, depth, at, i = [], [], 0, start, start
    while i < end:
        c = masked[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif depth == 0:
            hit = next((sep for sep in separators if masked.startswith(sep, i)), None)
            if hit and not (hit in "&|" and masked[i + 1:i + 2] in "&|="):
                spans.append((at, i))
                seps.append(hit)
                at = i + len(hit)
                i = at
                continue
        i += 1
    spans.append((at, end))
    trimmed = []
    for s, e in spans:
        while s < e and masked[s].isspace():
            s += 1
        while e > s and masked[e - 1].isspace():
            e -= 1
        trimmed.append((s, e))
    return trimmed, seps


def chain_drops(source, masked, start, end):
    """Each operand of a chain of `&&` or of `||` dropped, in the span and in the
    unbracketed operands inside it."""
    found = []
    if "?" in "".join(c for c, d in zip(masked[start:end], paren_depths(masked[start:end])) if d == 0):
        return found
    for op, kind in (("||", "one side"), ("&&", "subset")):
        operands, seps = top_level_split(masked, start, end, [op])
        if len(operands) < 2:
            continue
        for k, (s, e) in enumerate(operands):
            cut = (s, operands[k + 1][0]) if k == 0 else (operands[k - 1][1], e)
            found.append((cut[0], cut[1], "", f"`{op}` operand dropped: `{squash(source[s:e])}`", kind))
            found += chain_drops(source, masked, s, e)
        break
    return found


def body_of_loop(masked, at):
    """(header end, body start, body end) of the for or while loop at `at`."""
    open_at = masked.index("(", at)
    close_at = matching(masked, open_at)
    if close_at is None:
        return None
    j = close_at + 1
    while j < len(masked) and masked[j].isspace():
        j += 1
    if j < len(masked) and masked[j] == "{":
        depth = 0
        for k in range(j, len(masked)):
            depth += {"{": 1, "}": -1}.get(masked[k], 0)
            if depth == 0:
                return close_at, j, k
        return None
    return close_at, j, masked.find(";", j)


def hoisted_reads(source, masked):
    """A pointer's field read once before a loop instead of on every pass."""
    found = []
    for loop in re.finditer(r"\b(for|while)\s*\(", masked):
        shape = body_of_loop(masked, loop.start())
        if shape is None:
            continue
        header_end, body_start, body_end = shape
        body = masked[body_start:body_end]
        declared = set(re.findall(r"[\w>*&]\s+\**([A-Za-z_]\w*)\s*[=({;]", masked[loop.start():body_end]))
        for m in re.finditer(r"\b([A-Za-z_]\w*)->([A-Za-z_]\w*)\b(?!\s*\()(?!\s*=[^=])", body):
            if m.group(1) in declared or m.group(1) == "this":
                continue
            at = body_start + m.start()
            read = source[at:body_start + m.end()]
            text = (f"const auto mutantHoisted = {read}; " + source[loop.start():at] + "mutantHoisted")
            found.append((loop.start(), body_start + m.end(), text,
                          f"read once before the loop: `{read}`", "per-row read"))
    return found


def moved_releases(source, masked):
    """Two neighbouring statements of a block swapped where one releases, closes or
    deletes something, or both declare guards."""
    found = []
    spans = statements(masked)
    for (s1, e1), (s2, e2) in zip(spans, spans[1:]):
        if masked[e1:s2].strip():
            continue  # not neighbours in one block
        first, second = masked[s1:e1], masked[s2:e2]
        if first.lstrip().startswith("return") and second.lstrip().startswith("return"):
            continue
        releases = RELEASE_CALL.search(first) or RELEASE_CALL.search(second)
        guards = GUARD_DECLARATION.match(" ".join(first.split())) and \
            GUARD_DECLARATION.match(" ".join(second.split()))
        if not releases and not guards:
            continue
        declared = DECLARATION.match(" ".join(first.split()))
        if declared and re.search(r"\b" + re.escape(re.findall(r"(\w+)\s*(?:=|\(|\{|;|\[)$",
                                                             declared.group(0))[0]) + r"\b", second):
            continue  # the second uses what the first declares: no build
        text = source[s2:e2] + source[e1:s2] + source[s1:e1]
        found.append((s1, e2, text, f"statements swapped: `{squash(source[s1:e1])}`, "
                      f"`{squash(source[s2:e2])}`", "release order"))
    return found


def later_codes(source, masked):
    """A failure's code replaced by a later call's: a guard's release whose failure takes
    over the code being returned, and a second check run whatever the first said."""
    found = []
    for name, body_start, body_end in function_spans(masked):
        head_start = masked.rfind("\n\n", 0, body_start) + 1
        if not re.search(r"\bint32_t\s+" + re.escape(name) + r"\s*\(", masked[head_start:body_start]):
            continue  # only result codes are replaced
        region = masked[head_start:body_end]
        for guard in re.finditer(r"\b(" + "|".join(GUARD_RELEASES) + r")\s*&?\s*(\w+)\s*[({;,)]", region):
            declared_at = head_start + guard.end()
            for ret in re.finditer(r"\breturn\s+([^;]+);", masked[declared_at:body_end]):
                at = declared_at + ret.start()
                value = " ".join(source[declared_at + ret.start(1):declared_at + ret.end(1)].split())
                for method, code in GUARD_RELEASES[guard.group(1)]:
                    if value == code:
                        continue
                    text = (f"{{ if ({guard.group(2)}.{method}() != NCS_SUCCESS) return {code}; "
                            f"{source[at:declared_at + ret.end()]} }}")
                    found.append((at, declared_at + ret.end(), text,
                                  f"`return {squash(value)};` -> {code} when `{guard.group(2)}.{method}()` "
                                  f"fails", "later code"))
    for m in re.finditer(r"\bif\s*\(\s*(\w+)\s*==\s*(NCS_SUCCESS|FILTER_SUCCESS)\s*\)\s*(\w+)\s*=[^=]", masked):
        if m.group(1) == m.group(3):
            found.append((m.start(), masked.index(m.group(3), m.end() - len(m.group(3)) - 3), "",
                          f"`{squash(source[m.start():m.end() - 1])}` run whatever `{m.group(1)}` says",
                          "later code"))
    return found


def narrowed(source, masked):
    """64-bit arithmetic done in 32 bits, inside function bodies."""
    found = []
    bodies = [(s, e) for _, s, e in function_spans(masked)]
    for m in re.finditer(r"\b(uint64_t|int64_t|size_t)\b", masked):
        if not any(s < m.start() < e for s, e in bodies):
            continue
        if masked[m.end():m.end() + 1] == "(" or "::" in masked[m.start() - 2:m.start()]:
            continue
        narrow = NARROWER[m.group(1)]
        found.append((m.start(), m.end(), narrow, f"`{m.group(1)}` -> `{narrow}`", "32 bits"))
    return found


def compared_subsets(source, masked):
    """A comparison of fewer bytes, a loop over fewer fields, and each operand of a chain
    of conditions dropped."""
    found = []
    for m in COMPARED_LENGTH.finditer(masked):
        open_at = m.end() - 1
        close_at = matching(masked, open_at)
        args = split_args(masked, open_at + 1, close_at) if close_at else []
        if m.group(2) == "memcmp" and len(args) == 3:
            s, e = args[2]
            length = source[s:e].strip()
            lead = source[s:e][:len(source[s:e]) - len(source[s:e].lstrip())]
            found.append((s, e, f"{lead}({length}) - 1", f"`{squash(length)}` bytes compared -> one fewer",
                          "subset"))
    for loop in re.finditer(r"\bfor\s*\(", masked):
        open_at = loop.end() - 1
        close_at = matching(masked, open_at)
        parts, _ = top_level_split(masked, open_at + 1, close_at, [";"]) if close_at else ([], [])
        if len(parts) != 3:
            continue
        s, e = parts[1]
        cond = re.match(r"(\w+\s*<\s*)(.+)$", source[s:e], re.S)
        if cond:
            found.append((s, e, f"{cond.group(1)}({cond.group(2)}) - 1",
                          f"loop bound `{squash(source[s:e])}` -> one fewer", "subset"))
    for open_at in [i for i, c in enumerate(masked) if c == "("]:
        close_at = matching(masked, open_at)
        if close_at is None or masked[:open_at].rstrip().endswith("static_assert"):
            continue
        args, _ = top_level_split(masked, open_at + 1, close_at, [",", ";"])
        for s, e in args:
            found += chain_drops(source, masked, s, e)
    depths = paren_depths(masked)
    for s, e in statements(masked):
        stmt = masked[s:e - 1]
        m = re.match(r"\s*return\s+", stmt) or re.search(r"(?<![=!<>])=(?!=)", stmt)
        if m and depths[s + m.end() - 1] == depths[s]:
            found += chain_drops(source, masked, s + m.end(), e - 1)
    # Operands found both as a bracket's and as a statement's are one fault.
    unique = {}
    for f in found:
        unique.setdefault((f[0], f[1], f[2]), f)
    return list(unique.values())


def contract_mutants(source, masked):
    return (hoisted_reads(source, masked) + moved_releases(source, masked) +
            later_codes(source, masked) + narrowed(source, masked) + compared_subsets(source, masked))


# ---------------------------------------------------------------- naming mutants

BLOCK_OPENERS = {"else", "do", "try", "const", "noexcept", "override", "final"}


def statement_depths(masked):
    """paren_depths, with the braces of an initialiser (`uint64_t{x}`, `= {a, b}`,
    `return {..}`) counted as brackets, so that only a block's braces end a statement."""
    depths = paren_depths(masked)
    for i, c in enumerate(masked):
        if c != "{":
            continue
        head = masked[:i].rstrip()
        before = head[-1:] if head else ""
        word = re.search(r"(\w+)$", head)
        statement = re.split(r"[;{}]", head)[-1]
        initialiser = before in "=(,[" and before != "" or (
            word is not None and word.group(1) not in BLOCK_OPENERS and
            not re.search(r"\b(class|struct|namespace|enum|union)\b", statement))
        if not initialiser:
            continue
        depth = 0
        for k in range(i, len(masked)):
            depth += {"{": 1, "}": -1}.get(masked[k], 0)
            depths[k] += 1
            if depth == 0:
                break
    return depths


def without_comments(text):
    return re.sub(r"/\*.*?\*/|//[^\n]*", " ", text, flags=re.S)


def statement_around(masked, depths, start, end):
    """The span of the statement (or statements) that a mutant changes: from the
    delimiter before it to the one after it, outside brackets."""
    s = start
    while s > 0 and not (masked[s - 1] in ";{}" and depths[s - 1] == 0):
        s -= 1
    e = max(end, start + 1)
    while e < len(masked) and not (masked[e - 1] in ";{}" and depths[e - 1] == 0):
        e += 1
    return s, e


def name_mutants(source, masked, mutants):
    """Each mutant's name in the list of equivalents: the function it is in, the whole
    statement it changes (spaces squashed), the change, and which of the same changes
    in that statement it is. An edit to any line of the statement renames it."""
    depths = statement_depths(masked)
    spans = function_spans(masked)
    seen = {}
    for m in mutants:
        inner = [name for name, s, e in spans if s <= m.start <= e]
        function = inner[-1] if inner else "(file scope)"
        s, e = statement_around(masked, depths, m.start, m.end)
        statement = " ".join(without_comments(source[s:e]).split())
        base = f"{m.file} | {function} | {statement} | {m.change}"
        seen[base] = seen.get(base, 0) + 1
        m.key = f"{base} | {seen[base]}"
        m.old_key = key_of(source, m)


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
    def __init__(self, number, top, test_jobs=1):
        self.number = number
        self.test_jobs = test_jobs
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
            code, out = run(ctest_command(self.build_dir(group), run_of, self.test_jobs),
                            cwd=self.tmp, timeout=limits[group, run_of], env=self.env())
            if code is None:
                return "timed out", run_of.partition(":")[0]
            if code != 0:
                failed = re.findall(r"^\s*\d+ - (\S+) \(", out, re.M)
                return "killed", f"{run_of.partition(':')[0]}: {failed[0] if failed else f'exit {code}'}"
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
    """Reasons by name. A line is a mutant's name, then " | " and the reason; names made
    before mutants were named by their statement (by the changed line's text and a
    column) are still read."""
    path = os.path.join(ROOT, EQUIVALENTS)
    listed = {}
    if not os.path.exists(path):
        return listed
    for raw in open(path, encoding="utf-8"):
        if not raw.strip() or raw.startswith("#"):
            continue
        key, _, reason = raw.rstrip("\n").rpartition(" | ")
        if key:
            listed[" ".join(key.split())] = reason.strip()
    return listed


def gtest_pattern_to_regex(patterns):
    """A GoogleTest filter's positive patterns (a:b) as one regular expression over the
    test names that ctest knows them by."""
    parts = [re.escape(p).replace("\\*", ".*").replace("\\?", ".") for p in patterns.split(":") if p]
    return "^(" + "|".join(parts) + ")$"


def ctest_command(build_dir, run_of, jobs):
    """ctest over one test program's tests (its label), narrowed by a GoogleTest filter
    (`program:positive-negative`), stopping at the first failure. Through ctest the
    tests get the environment their suites give them."""
    program, _, only = run_of.partition(":")
    command = ["ctest", "--test-dir", build_dir, "-L", f"^{program}$", "--stop-on-failure",
               "--no-tests=error", f"-j{jobs}", "--timeout", "600"]
    positive, _, negative = only.partition("-")
    if positive:
        command += ["-R", gtest_pattern_to_regex(positive)]
    if negative:
        command += ["-E", gtest_pattern_to_regex(negative)]
    return command


def baseline_limits(worker, groups):
    """Each test run's time on the unchanged sources, and the limit it is given."""
    limits = {}
    for group in groups:
        code, out = worker.build_group(group)
        if code != 0:
            raise SystemExit("the unchanged sources do not build\n" + out[-3000:])
        runs = set(GROUPS[group]["tests"])
        for t in TARGETS:
            if t["group"] == group:
                runs |= set(t.get("first", []) + t.get("tests", []))
        for run_of in sorted(runs):
            start = time.monotonic()
            code, out = run(ctest_command(worker.build_dir(group), run_of, worker.test_jobs),
                            cwd=worker.tmp, timeout=3600, env=worker.env())
            took = time.monotonic() - start
            if code != 0:
                raise SystemExit(f"{run_of} fails on the unchanged sources\n{out[-3000:]}")
            limits[group, run_of] = max(60.0, 5 * took)
            print(f"  {run_of}: {took:.0f} s unchanged", flush=True)
    return limits


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("-j", "--jobs", type=int, default=int(os.environ.get("ECW_JOBS", 6)),
                        help=f"mutants built and tested at once (at most {MAX_JOBS})")
    parser.add_argument("--file", action="append", help="only mutants of this file")
    parser.add_argument("--line", type=int, action="append", help="only mutants on this line")
    parser.add_argument("--kinds", help="only mutants of these kinds, by commas (" +
                        ", ".join(CONTRACT_KINDS) + ", operator, constant, code, negation, removal, "
                        "swap), or `contract` for the first six")
    parser.add_argument("--list", action="store_true", help="list the mutants, run nothing")
    parser.add_argument("--test-jobs", type=int, default=1,
                        help="tests each mutant's ctest runs at once (jobs x this: at most 8)")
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
    if args.kinds:
        kinds = set(CONTRACT_KINDS) if args.kinds == "contract" else set(args.kinds.split(","))
        mutants = [m for m in mutants if m.kind in kinds]
    for m in mutants:
        for key in (m.key, " ".join(m.old_key.split())):
            if key in equivalents:
                m.outcome, m.detail = "equivalent", equivalents[key]
    if args.list:
        for m in mutants:
            print(f"{m.file}:{m.line}: [{m.kind}] {m.change}" + (f"  [equivalent]" if m.outcome else ""))
        print(f"{len(mutants)} mutants")
        return

    top = os.path.join(ROOT, "build", "mutate")
    test_jobs = max(1, min(args.test_jobs, MAX_JOBS // jobs))
    workers = [Worker(n, top, test_jobs) for n in range(1, jobs + 1)]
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
    equivalents = [m for m in mutants if m.outcome == "equivalent"]
    if equivalents:
        lines.append("Equivalent, as listed:")
        lines += [f"  {m.file}:{m.line}: {m.change}: {m.detail}" for m in equivalents]
    lines.append(f"{len(mutants)} mutants in {seconds:.0f} s")
    text = "\n".join(lines)
    print(text)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text + "\n")
    print(f"report: {path}")


if __name__ == "__main__":
    main()
