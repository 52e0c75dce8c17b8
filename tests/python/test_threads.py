"""Threads: calls on one Vault run one at a time with the interpreter lock released; entering a
with block while another thread is inside a method of the same object is "Already borrowed"; a
call in progress when the interpreter exits completes, and its thread then stops quietly."""

from __future__ import annotations

import concurrent.futures
import fcntl
import os
import pathlib
import shutil
import subprocess
import sys
import threading
from collections.abc import Iterator

import pytest

from ostrel import Auth, Vault
from test_vault import PASSPHRASE, SECRETS, Workspace, members  # noqa: F401  (fixtures below)
from test_vault import env, ws  # noqa: F401


def test_many_threads_calling_one_vault(env: Workspace) -> None:
    v = Vault(str(env.vault_dir), auth=Auth.from_keychain("alice", passphrase=PASSPHRASE))
    errors: list[BaseException] = []
    results: list[str] = []

    def work(i: int) -> None:
        try:
            for _ in range(200):
                results.append(v.get("app/db"))
            v.set(f"threads/t{i}", f"v{i}")
            results.append(v.get(f"threads/t{i}"))
        except BaseException as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert results.count("hunter2") == 800
    assert sorted(r for r in results if r != "hunter2") == ["v0", "v1", "v2", "v3"]
    assert [str(s) for s in v.list("threads")] == ["threads/t0", "threads/t1", "threads/t2", "threads/t3"]


class BlockingValue:
    """A value whose conversion waits, inside the call of `set`, until released."""

    def __init__(self) -> None:
        self.inside = threading.Event()
        self.release = threading.Event()

    def __len__(self) -> int:
        return 1

    def __getitem__(self, i: int) -> int:
        if i > 0:
            raise IndexError(i)
        self.inside.set()
        assert self.release.wait(30)
        return 65


def test_with_during_another_threads_call_is_already_borrowed(env: Workspace) -> None:
    v = Vault(str(env.vault_dir), auth=Auth.from_keychain("alice", passphrase=PASSPHRASE))
    value = BlockingValue()
    worker = threading.Thread(target=lambda: v.set("threads/blocked", value))  # type: ignore[arg-type]
    worker.start()
    try:
        assert value.inside.wait(30)
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            with v:
                pass
        # Shared holds do not exclude each other: a second call goes through meanwhile.
        assert v.get("app/db") == "hunter2"
    finally:
        value.release.set()
        worker.join()
    with v as same:
        assert same is v
    assert v.get("threads/blocked") == "A"



def copy_of(ws: Workspace, folder: pathlib.Path) -> tuple[pathlib.Path, dict[str, str]]:
    """A copy of the workspace in `folder`: its vault folder, and an environment naming its state
    and keychain folders."""
    shutil.copytree(ws.base, folder)
    return folder / "ws" / ".ostrel", dict(os.environ, OSTREL_STATE_DIR=str(folder / "state"),
                                           OSTREL_KEYCHAIN_DIR=str(folder / "keys"))


def reopened(vault: pathlib.Path, env: dict[str, str], invite: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> Vault:
    for name in ("OSTREL_STATE_DIR", "OSTREL_KEYCHAIN_DIR"):
        monkeypatch.setenv(name, env[name])
    return Vault(str(vault), auth=Auth.from_invite(invite.read_bytes()))


# A daemon thread writes without pause while the main thread returns: when the interpreter exits,
# the thread is inside a call with the interpreter lock released, or asks for it back.
DAEMON_WRITER = """
import sys
import threading

from ostrel import Auth, Vault

with open(sys.argv[2], "rb") as invite:
    v = Vault(sys.argv[1], auth=Auth.from_invite(invite))
written = threading.Semaphore(0)


def write() -> None:
    n = 0
    while True:
        v.set("app/daemon", str(n))
        n += 1
        written.release()


threading.Thread(target=write, daemon=True).start()
for _ in range(3):
    written.acquire()
"""


def test_a_daemon_thread_inside_a_call_stops_quietly_when_the_interpreter_exits(
        ws: Workspace, scratch: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> None:
    """Up to 3.13 the interpreter ends a thread that asks for its lock back while it finalises
    (pthread_exit); the process exits 0 and prints nothing, every time, and the vault it wrote
    opens with one of the values written after the main thread's last wait."""
    invite = ws.invite_bytes("bob")
    copies = [copy_of(ws, scratch / f"run{i}") for i in range(20)]

    def run(copy: tuple[pathlib.Path, dict[str, str]]) -> tuple[int, str]:
        vault, env = copy
        done = subprocess.run([sys.executable, "-c", DAEMON_WRITER, str(vault), str(invite)], env=env,
                              capture_output=True, text=True, timeout=120)
        return done.returncode, done.stdout + done.stderr

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        outcomes = list(pool.map(run, copies))
    assert outcomes == [(0, "")] * len(copies)
    for vault, env in copies:
        assert int(reopened(vault, env, invite, monkeypatch).get("app/daemon")) >= 2


# Another thread's call waits for the vault's lock, held by the test, while the main thread
# returns; the test lets the lock go once the interpreter runs its exit functions.
CALL_AT_EXIT = """
import atexit
import sys
import threading

from ostrel import Auth, Vault

with open(sys.argv[2], "rb") as invite:
    v = Vault(sys.argv[1], auth=Auth.from_invite(invite))
print("opened", flush=True)
sys.stdin.readline()
call = threading.Thread(target=lambda: v.set("app/late", "written at exit"), daemon=True)
call.start()
while call.is_alive():  # until the call holds the object, which it does with the interpreter lock released
    try:
        with v:
            pass
    except RuntimeError:
        break
else:
    sys.exit("the call ended before the main thread returned")
atexit.register(lambda: print("exiting", flush=True))
"""


def test_the_process_exit_waits_for_a_call_in_progress(ws: Workspace, scratch: pathlib.Path,
                                                       monkeypatch: pytest.MonkeyPatch) -> None:
    """The library's static objects are destroyed when the process exits, so the exit waits until
    no call runs library code: the write completes."""
    invite = ws.invite_bytes("bob")
    vault, env = copy_of(ws, scratch / "copy")
    child = subprocess.Popen([sys.executable, "-c", CALL_AT_EXIT, str(vault), str(invite)], env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout is not None and child.stdin is not None
        assert child.stdout.readline() == "opened\n"
        with open(vault / "vault.cord.lock", "rb") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            child.stdin.write("go\n")
            child.stdin.flush()
            assert child.stdout.readline() == "exiting\n"
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
        child.wait()
    assert (child.returncode, out, err) == (0, "", "")
    assert reopened(vault, env, invite, monkeypatch).get("app/late") == "written at exit"
