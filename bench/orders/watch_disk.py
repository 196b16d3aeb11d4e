#!/usr/bin/env python3
"""Runs a command and samples, while it runs, the disk it uses outside its archive volumes.

    watch_disk.py RESULT TMPDIR VOLUME_DIR -- COMMAND...

COMMAND runs with TMPDIR set to the given folder (which should start empty). Every 50 ms
the sum of three figures is taken, and the largest sum is written to RESULT as
"outside=N tmpdir=N volume_dir=N unlinked=N" (each part also at its own largest):
  tmpdir      bytes of the files under TMPDIR;
  volume_dir  bytes of the files in VOLUME_DIR that are not volumes (*.7z.NNN);
  unlinked    bytes of the deleted files the process (or a child) still holds open, other
              than volumes.
Sizes are apparent sizes (st_size). Exits with the command's exit status. If COMMAND is
/usr/bin/time, its child is watched as well.
"""
import os
import re
import subprocess
import sys
import time

VOLUME = re.compile(r"\.7z\.\d{3,}$")


def tree_size(top):
    total = 0
    for root, _, files in os.walk(top):
        for name in files:
            try:
                total += os.lstat(os.path.join(root, name)).st_size
            except OSError:
                pass  # deleted between listing and stat
    return total


def non_volume_size(top):
    total = 0
    for root, _, files in os.walk(top):
        for name in files:
            if VOLUME.search(name):
                continue
            try:
                total += os.lstat(os.path.join(root, name)).st_size
            except OSError:
                pass
    return total


def family(pid):
    """pid and its descendants."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            for task in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return out


def unlinked_size(pids):
    total, seen = 0, set()
    for pid in pids:
        fd_dir = "/proc/%d/fd" % pid
        try:
            fds = os.listdir(fd_dir)
        except OSError:
            continue
        for fd in fds:
            try:
                target = os.readlink(os.path.join(fd_dir, fd))
                if not target.endswith(" (deleted)") or VOLUME.search(target[: -len(" (deleted)")]):
                    continue
                st = os.stat(os.path.join(fd_dir, fd))
            except OSError:
                continue
            key = (st.st_dev, st.st_ino)
            if key not in seen:  # the same file open twice counts once
                seen.add(key)
                total += st.st_size
    return total


def main():
    result, tmpdir, volume_dir = sys.argv[1:4]
    assert sys.argv[4] == "--"
    env = dict(os.environ, TMPDIR=tmpdir)
    proc = subprocess.Popen(sys.argv[5:], env=env)
    best = {"outside": 0, "tmpdir": 0, "volume_dir": 0, "unlinked": 0}
    while True:
        done = proc.poll() is not None
        parts = {"tmpdir": tree_size(tmpdir), "volume_dir": non_volume_size(volume_dir),
                 "unlinked": 0 if done else unlinked_size(family(proc.pid))}
        parts["outside"] = sum(parts.values())
        for k, v in parts.items():
            best[k] = max(best[k], v)
        if done:
            break
        time.sleep(0.05)
    with open(result, "w") as f:
        f.write(" ".join("%s=%d" % (k, best[k]) for k in ("outside", "tmpdir", "volume_dir", "unlinked")) + "\n")
    sys.exit(proc.returncode)


if __name__ == "__main__":
    main()
