"""Kill points of a launcher run (crash_points.sh).

The run is made with the e2e-kill-point library preloaded (tests/e2e/kill_point.cpp),
which writes one line per call that changes a watched folder: "SECONDS KEY", where
KEY names the process, the call, its path and its count ("1:marrowfell-launcher
write:install/.client.tmp-XXXXXX#12"); given a KEY in MARROWFELL_KILL_AT it kills the
process right before that call and writes "SECONDS killed KEY". The listing run is
also traced with `strace -f -ttt -y`, to show that the library sees every call that
changes the folders.

  crash_points.py list KEYS SINCE
      The keys made after the time SINCE (seconds since the epoch), one per line.
  crash_points.py unseen STRACE KEYS SINCE WORK FOLDER...
      The calls strace saw change a FOLDER after SINCE that have no key, one per line
      as "CALL:PATH (N by strace, M by the library)"; nothing when every one has.
  crash_points.py killed KEYS
      The KEY a run was killed at, or "none".
"""

import re
import sys
from collections import defaultdict

LINE = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(.*)$")
CALL = re.compile(r"^([a-z0-9_]+)\((.*)$")
RESUMED = re.compile(r"^<\.\.\. ([a-z0-9_]+) resumed>(.*)$")
FD_PATH = re.compile(r"(-?\d+|AT_FDCWD)<([^>]*)>")
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
RESULT = re.compile(r"\)\s+=\s+(-?\d+|\?)")
TEMP = re.compile(r"\.tmp-[A-Za-z0-9]{6}$")

WRITE_FLAGS = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND")
# Calls that change a file or a folder, and those that only make sense on a file
# opened for writing (close counts only for such a descriptor).
FD_CALLS = {"write", "pwrite64", "writev", "pwritev", "fchmod", "fsync", "fdatasync",
            "ftruncate", "sync_file_range", "close"}
PATH_CALLS = {"rename", "renameat", "renameat2", "unlink", "unlinkat", "link", "linkat",
              "mkdir", "mkdirat", "open", "openat", "creat"}
PROCESS_CALLS = {"clone", "clone3", "fork", "vfork", "execve"}


class Call:
    def __init__(self, tid, time, name, args):
        self.tid, self.time, self.name, self.args = tid, time, name, args
        self.result = None
        self.process = None  # (tgid, executable) when made

    def first_fd(self):
        match = re.match(r"\s*(-?\d+)<([^>]*)>", self.args)
        return (int(match.group(1)), match.group(2)) if match else (None, None)

    def strings(self):
        """The path arguments, each joined to its folder descriptor when relative."""
        paths = []
        base = None
        for part in re.split(r",\s*(?![^{]*\})", self.args):
            fd = FD_PATH.match(part.strip())
            if fd:
                base = fd.group(2)
                continue
            string = STRING.match(part.strip())
            if string and string.group(1):
                path = string.group(1)
                if not path.startswith("/") and base:
                    path = base.rstrip("/") + "/" + path
                paths.append(path)
        return paths


def parse(log):
    calls, pending = [], {}
    with open(log, errors="replace") as lines:
        for raw in lines:
            line = LINE.match(raw.rstrip("\n"))
            if not line:
                continue
            tid, time, rest = int(line.group(1)), float(line.group(2)), line.group(3)
            resumed = RESUMED.match(rest)
            if resumed:
                call = pending.pop(tid, None)
                if call is not None:
                    call.args += resumed.group(2)
                    found = RESULT.search(resumed.group(2))
                    call.result = found.group(1) if found else None
                continue
            started = CALL.match(rest)
            if not started:
                continue
            call = Call(tid, time, started.group(1), started.group(2))
            if rest.endswith("<unfinished ...>"):
                call.args = call.args[: -len("<unfinished ...>")]
                pending[tid] = call
            else:
                found = RESULT.search(rest)
                call.result = found.group(1) if found else None
            calls.append(call)
    return calls


def attribute_processes(calls):
    """Each call's process (thread group) and the program it runs."""
    group, program = {}, {}
    for call in calls:
        tgid = group.setdefault(call.tid, call.tid)
        program.setdefault(tgid, "?")
        call.process = (tgid, program[tgid])
        if call.result is None or not call.result.lstrip("-").isdigit():
            continue
        if call.name in ("clone", "clone3", "fork", "vfork") and int(call.result) > 0:
            child = int(call.result)
            group[child] = tgid if "CLONE_THREAD" in call.args else child
            program.setdefault(group[child], program[tgid])
        elif call.name == "execve" and call.result == "0":
            program[tgid] = call.strings()[0] if call.strings() else "?"
            call.process = (tgid, program[tgid])


def inside(path, folders):
    return any(path == f or path.startswith(f + "/") for f in folders)


def describe(call, path, work):
    shown = TEMP.sub(".tmp-XXXXXX", path.replace(work + "/", "", 1))
    return f"{call.name}:{shown}"


def touched(call, folders):
    """The path in the folders that names the call, or None."""
    if call.name in FD_CALLS:
        _, path = call.first_fd()
        return path if path and inside(path, folders) else None
    if call.name in PATH_CALLS:
        paths = [p for p in call.strings() if inside(p, folders)]
        return paths[-1] if paths else None
    return None


def described(calls, folders, work):
    """Each call touching the folders with its description: the call, the path (work
    folder left out, temporary names made alike) and how many times that description
    came before, plus one. Counted over every process, so that a log narrowed to one
    call kind (and to its paths) counts alike."""
    occurrence = defaultdict(int)
    for call in calls:
        path = touched(call, folders)
        if path is None:
            continue
        description = describe(call, path, work)
        occurrence[description] += 1
        yield call, path, f"{description}#{occurrence[description]}"


def changes(calls, folders, work):
    """The calls of the launcher's processes that change the folders."""
    writable = defaultdict(set)  # thread group -> descriptors opened for writing there
    for call, path, description in described(calls, folders, work):
        tgid, program = call.process
        if program.endswith("/client"):
            continue
        if call.name in ("open", "openat", "creat"):
            if call.name != "creat" and not any(f in call.args for f in WRITE_FLAGS):
                continue
            if call.result and call.result.isdigit():
                writable[tgid].add(int(call.result))
        elif call.name == "close":
            fd, _ = call.first_fd()
            if fd not in writable[tgid]:
                continue
            writable[tgid].discard(fd)
        elif call.name in ("mkdir", "mkdirat") and (call.result or "").startswith("-"):
            continue  # the folder was there already: nothing changed
        yield call, path, description


def keys(log, since):
    """(time, key) of each call the library named, kills left out."""
    with open(log, errors="replace") as lines:
        for line in lines:
            stamp, _, key = line.rstrip("\n").partition(" ")
            if key and not key.startswith("killed ") and float(stamp) >= since:
                yield float(stamp), key


def call_and_path(key):
    """"1:marrowfell-launcher write:install/x#3" -> "write:install/x"."""
    return key.split(" ", 1)[1].rsplit("#", 1)[0]


def command_list(log, since):
    for _, key in keys(log, since):
        print(key)


def command_unseen(trace, log, since, work, folders):
    calls = parse(trace)
    attribute_processes(calls)
    by_strace = defaultdict(int)
    for call, path, description in changes(calls, folders, work):
        if call.time >= since:
            by_strace[description.rsplit("#", 1)[0]] += 1
    by_library = defaultdict(int)
    for _, key in keys(log, since):
        by_library[call_and_path(key)] += 1
    for name in sorted(by_strace):
        if by_library[name] < by_strace[name]:
            print(f"{name} ({by_strace[name]} by strace, {by_library[name]} by the library)")


def command_killed(log):
    with open(log, errors="replace") as lines:
        for line in lines:
            stamp, _, rest = line.rstrip("\n").partition(" ")
            if rest.startswith("killed "):
                print(rest[len("killed "):])
                return
    print("none")


def main(argv):
    if len(argv) == 4 and argv[1] == "list":
        command_list(argv[2], float(argv[3]))
    elif len(argv) >= 6 and argv[1] == "unseen":
        command_unseen(argv[2], argv[3], float(argv[4]), argv[5], argv[6:])
    elif len(argv) == 3 and argv[1] == "killed":
        command_killed(argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
