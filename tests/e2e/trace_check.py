#!/usr/bin/env python3
"""Checks a system-call trace of the patch program against the files it may change.

Usage: trace_check.py TRACE --database FILE [--backup FILE] [--tmpdir FOLDER] [--allow REGEX ...]

TRACE is written by `strace -f -y -e trace=%file,%desc -o TRACE ...`. Every file the traced
processes created, opened for writing (O_WRONLY, O_RDWR, O_CREAT, O_TRUNC), renamed, truncated,
linked, made (mkdir, mknod) or deleted (unlink, rmdir), or whose mode, owner or times they changed,
must be one of:

- the database and the engine's own files beside it (-journal, -wal, -shm);
- the backup asked for, and its temporary file beside it (.NAME.partial- and 8 letters or digits);
- the scratch folder: a folder OLBRA- and 10 letters or digits in the temporary folder, and in it
  the private copy ("copy" with its -journal, -wal and -shm) and the private view's journal
  ("view", "view-journal");
- a path matching one of the --allow patterns (the caller says why in its own comment).

Attempts count as much as successes: the program has no business even trying elsewhere. Every
change is printed on standard output as "<what> <path>" (for the caller to check that the run did
what it should); each one not allowed goes to standard error with its trace line, and the exit code
is then 1. A trace with no system call at all is an error too (2), so that a tracer that traced
nothing cannot pass for a clean run.
"""

import argparse
import os
import re
import sys

ENGINE_SUFFIXES = ("", "-journal", "-wal", "-shm")

# "1234  name(args) = result" once the unfinished and resumed halves of a call are joined.
CALL = re.compile(r"^(?P<pid>\d+)\s+(?P<name>\w+)\((?P<rest>.*)$")
UNFINISHED = re.compile(r"^(?P<pid>\d+)\s+(?P<head>.*) <unfinished \.\.\.>$")
RESUMED = re.compile(r"^(?P<pid>\d+)\s+<\.\.\. (?P<name>\w+) resumed>(?P<tail>.*)$")
RESULT = re.compile(r"\)\s+=\s+(?P<value>-?\d+|\?)(?:<(?P<path>[^>]*)>)?(?:\s.*)?$")

WRITE_FLAGS = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_TMPFILE")


def unescape(text):
    """A string as strace quotes it (C escapes) back to the path's bytes, decoded as the file
    system names them."""
    raw = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            raw += c.encode("utf-8", "surrogateescape")
            i += 1
            continue
        nxt = text[i + 1]
        if nxt == "x":
            raw.append(int(text[i + 2:i + 4], 16))
            i += 4
        elif nxt in "01234567":
            j = i + 1
            while j < len(text) and j < i + 4 and text[j] in "01234567":
                j += 1
            raw.append(int(text[i + 1:j], 8))
            i = j
        else:
            raw += {"n": b"\n", "t": b"\t", "r": b"\r", "v": b"\v", "f": b"\f"}.get(nxt, nxt.encode())
            i += 2
    return os.fsdecode(bytes(raw))


def split_arguments(rest):
    """The call's arguments, split at top-level commas: quoted strings, braces and brackets and the
    -y decorations <...> are kept whole."""
    arguments, current, depth, quoted, i = [], "", 0, False, 0
    # The result follows the last closing parenthesis at depth 0.
    while i < len(rest):
        c = rest[i]
        if quoted:
            current += c
            if c == "\\" and i + 1 < len(rest):
                current += rest[i + 1]
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
            current += c
        elif c in "{[(<":
            depth += 1
            current += c
        elif c in "}])>" and depth > 0:
            depth -= 1
            current += c
        elif c == ")" and depth == 0:
            arguments.append(current.strip())
            return arguments, rest[i:]
        elif c == "," and depth == 0:
            arguments.append(current.strip())
            current = ""
        else:
            current += c
        i += 1
    arguments.append(current.strip())
    return arguments, ""


def decorated_path(argument):
    """The path that -y gives a descriptor (or AT_FDCWD) between < and >; None without one."""
    match = re.match(r"^(?:-?\d+|AT_FDCWD)<(?P<path>.*)>$", argument)
    return match.group("path") if match else None


def string_of(argument):
    match = re.match(r'^"(?P<text>(?:[^"\\]|\\.)*)"(?:\.\.\.)?$', argument)
    return unescape(match.group("text")) if match else None


def at(directory, argument):
    """The path a *at call names: absolute as given, else under its folder descriptor."""
    name = string_of(argument)
    if name is None:
        return None
    if name.startswith("/"):
        return os.path.normpath(name)
    folder = decorated_path(directory)
    return os.path.normpath(os.path.join(folder, name)) if folder else name


def changes_of(name, arguments, result_path, cwd):
    """What one call changes: a list of (what, path)."""
    def plain(argument):
        path = string_of(argument)
        if path is None:
            return None
        return os.path.normpath(path if path.startswith("/") else os.path.join(cwd, path))

    def opened(path, flags):
        if not any(flag in flags.split("|") for flag in WRITE_FLAGS):
            return []
        # The descriptor's own path (links resolved) when the open succeeded.
        return [("open-for-writing", result_path or path)]

    a = arguments
    if name == "open" and len(a) >= 2:
        return opened(plain(a[0]), a[1])
    if name == "openat" and len(a) >= 3:
        return opened(at(a[0], a[1]), a[2])
    if name == "openat2" and len(a) >= 3:
        flags = re.search(r"flags=([A-Z_|0-9]+)", a[2])
        return opened(at(a[0], a[1]), flags.group(1) if flags else "")
    if name == "creat" and a:
        return [("create", result_path or plain(a[0]))]
    if name in ("mkdir", "rmdir", "unlink", "truncate", "chmod", "chown", "lchown", "utime", "utimes", "mknod") and a:
        return [(name, plain(a[0]))]
    if name in ("mkdirat", "mknodat", "fchmodat", "fchownat", "futimesat") and len(a) >= 2:
        return [(name.replace("at", "", 1) if name != "futimesat" else "utimes", at(a[0], a[1]))]
    if name == "utimensat" and len(a) >= 2:
        # With a null path it changes the descriptor's own file.
        if a[1] == "NULL":
            return [("utimens", decorated_path(a[0]))]
        return [("utimens", at(a[0], a[1]))]
    if name == "unlinkat" and len(a) >= 3:
        return [("rmdir" if "AT_REMOVEDIR" in a[2] else "unlink", at(a[0], a[1]))]
    if name == "rename" and len(a) >= 2:
        return [("rename-from", plain(a[0])), ("rename-to", plain(a[1]))]
    if name in ("renameat", "renameat2") and len(a) >= 4:
        return [("rename-from", at(a[0], a[1])), ("rename-to", at(a[2], a[3]))]
    if name == "link" and len(a) >= 2:
        return [("link", plain(a[1]))]
    if name == "linkat" and len(a) >= 4:
        return [("link", at(a[2], a[3]))]
    if name == "symlink" and len(a) >= 2:
        return [("symlink", plain(a[1]))]
    if name == "symlinkat" and len(a) >= 3:
        return [("symlink", at(a[1], a[2]))]
    if name in ("ftruncate", "fchmod", "fchown", "fallocate") and a:
        return [(name, decorated_path(a[0]))]
    return []


def allowed_patterns(database, backup, tmpdir, extra):
    patterns = []
    for path in {database, os.path.realpath(database)}:
        patterns += [re.escape(path + suffix) for suffix in ENGINE_SUFFIXES]
    if backup:
        for path in {backup, os.path.join(os.path.realpath(os.path.dirname(backup)), os.path.basename(backup))}:
            folder, name = os.path.split(path)
            patterns.append(re.escape(path))
            patterns.append(re.escape(folder + "/." + name + ".partial-") + "[a-z0-9]{8}")
    if tmpdir:
        for folder in {tmpdir.rstrip("/"), os.path.realpath(tmpdir)}:
            private = re.escape(folder + "/OLBRA-") + "[a-z0-9]{10}"
            patterns.append(private)
            patterns.append(private + "/(?:copy(?:-journal|-wal|-shm)?|view(?:-journal)?)")
    patterns += extra
    return [re.compile("^(?:%s)$" % pattern) for pattern in patterns]


def calls(lines):
    """Each call of the trace whole, as (pid, name, arguments text, line)."""
    pending = {}
    for line in lines:
        line = line.rstrip("\n")
        unfinished = UNFINISHED.match(line)
        if unfinished:
            pending[unfinished.group("pid")] = unfinished.group("head")
            continue
        resumed = RESUMED.match(line)
        if resumed:
            head = pending.pop(resumed.group("pid"), None)
            if head is None:
                continue
            line = resumed.group("pid") + "  " + head + resumed.group("tail")
        call = CALL.match(line)
        if call:
            yield call.group("pid"), call.group("name"), call.group("rest"), line


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("trace")
    parser.add_argument("--database", required=True)
    parser.add_argument("--backup")
    parser.add_argument("--tmpdir")
    parser.add_argument("--cwd", default=os.getcwd(), help="the traced program's working folder")
    parser.add_argument("--allow", action="append", default=[], help="a regular expression for a whole path")
    options = parser.parse_args()

    allowed = allowed_patterns(options.database, options.backup, options.tmpdir, options.allow)
    refused = 0
    seen = 0
    with open(options.trace, encoding="utf-8", errors="surrogateescape") as trace:
        for _pid, name, rest, line in calls(trace):
            seen += 1
            arguments, tail = split_arguments(rest)
            result = RESULT.search(tail)
            result_path = result.group("path") if result and result.group("path") else None
            for what, path in changes_of(name, arguments, result_path, options.cwd):
                if path is None:
                    print("trace_check: cannot tell the path of: %s" % line, file=sys.stderr)
                    refused += 1
                    continue
                print("%s %s" % (what, path))
                if not any(pattern.match(path) for pattern in allowed):
                    print("not allowed: %s %s\n    %s" % (what, path, line), file=sys.stderr)
                    refused += 1
    if seen == 0:
        print("trace_check: no system call in %s" % options.trace, file=sys.stderr)
        return 2
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main())
