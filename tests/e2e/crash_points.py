"""Kill points of a launcher run, read from `strace -f -ttt -y` logs (crash_points.sh).

  crash_points.py list LOG SINCE WORK FOLDER...
      One line per file-system call of the launcher's processes that changes FOLDER
      (or a file in it) and was made after the time SINCE (seconds since the epoch):
          SYSCALL WHEN FILTER DESCRIPTION
      where `strace -e inject=SYSCALL:signal=KILL:when=WHEN` plus `-P FILTER` (FILTER "-":
      none) stops the run right before that call, and DESCRIPTION names the call the
      same way as `killed` does. Calls no such count can single out go to standard error.
  crash_points.py killed LOG WORK FOLDER...
      The DESCRIPTION of the call a run under such an injection was killed at, or
      "none" when it was not killed.

strace counts `when` per thread (each tracee has its own counters), and `-P` narrows
what it counts to calls touching exactly the paths given. A call is then reachable
with a count only if its thread is the first, in the listed run, to reach that count;
other threads that get there first would be killed instead. Every kill is checked
afterwards with `killed`, so a run whose timing differs shows as a miss, not as a
false hit.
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

    def fd_paths(self):
        return [p for _, p in FD_PATH.findall(self.args)]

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


def strace_paths(call):
    """What `strace -P` compares with the given paths for this call."""
    paths = set(call.fd_paths())
    strings = call.strings() if call.name in PATH_CALLS or call.name == "execve" else []
    # strace 6.1 compares only the first path of a rename or link with -P.
    if call.name in ("rename", "renameat", "renameat2", "link", "linkat"):
        strings = strings[:1]
    return paths | set(strings)


def command_list(log, since, work, folders):
    calls = parse(log)
    attribute_processes(calls)
    by_thread = defaultdict(list)
    for call in calls:
        by_thread[(call.tid, call.name)].append(call)
    for call, path, description in changes(calls, folders, work):
        if call.time < since:
            continue
        choice = None
        fixed = {p for p in strace_paths(call) if inside(p, folders) and not TEMP.search(p)}
        # The narrowest count first: only calls touching the call's own fixed paths.
        for paths in ([sorted(fixed)] if fixed else []) + [None]:
            def counted(c):
                return paths is None or bool(strace_paths(c) & set(paths))
            mine = [c for c in by_thread[(call.tid, call.name)] if counted(c)]
            when = mine.index(call) + 1
            first = all(
                len(others) < when or others[when - 1].time > call.time
                for (tid, name), all_calls in by_thread.items()
                if name == call.name and tid != call.tid
                for others in [[c for c in all_calls if counted(c)]])
            if first:
                choice = (when, ",".join(paths) if paths else "-")
                break
        if choice:
            print(call.name, choice[0], choice[1], description)
        else:
            print(f"unreachable by a per-thread count: {description} (thread {call.tid})",
                  file=sys.stderr)


def command_killed(log, work, folders):
    calls = parse(log)
    with open(log, errors="replace") as text:
        killed = {int(m.group(1)) for m in re.finditer(
            r"^(\d+)\s+\S+\s+\+\+\+ killed by SIGKILL", text.read(), re.M)}
    if not killed:
        print("none")
        return
    # The injected call never returns: the last call without a result in a killed thread.
    unfinished = [c for c in calls if c.tid in killed and c.result in (None, "?")]
    if not unfinished:
        print("another call")
        return
    last = max(unfinished, key=lambda c: c.time)
    for call, _, description in described(calls, folders, work):
        if call is last:
            print(description)
            return
    paths = sorted(strace_paths(last))
    print(f"{last.name}:{paths[-1] if paths else '?'} (outside the folders)")


def main(argv):
    if len(argv) >= 5 and argv[1] == "list":
        command_list(argv[2], float(argv[3]), argv[4], argv[5:])
    elif len(argv) >= 4 and argv[1] == "killed":
        command_killed(argv[2], argv[3], argv[4:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
