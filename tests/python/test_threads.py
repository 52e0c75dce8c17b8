"""Threads: calls on one Vault run one at a time with the interpreter lock released; entering a
with block while another thread is inside a method of the same object is "Already borrowed"; a
call in progress when the interpreter exits completes, and its thread then stops quietly, as does
a thread that the interpreter ends inside Python code an entry point called; calls queued behind a
lock give up at exit; a forked child refuses a session whose call the fork cut in half."""

from __future__ import annotations

import concurrent.futures
import contextlib
import fcntl
import os
import pathlib
import shutil
import subprocess
import sys
import threading
import time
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


@contextlib.contextmanager
def started(program: str, vault: pathlib.Path, env: dict[str, str], invite: pathlib.Path,
            interpreter: str = sys.executable) -> Iterator[subprocess.Popen[str]]:
    """`program` running on a copy of the workspace, once it has opened its Vault ("opened"); it is
    killed if it is still running at the end."""
    child = subprocess.Popen([interpreter, "-c", program, str(vault), str(invite)], env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout is not None and child.stdin is not None
        assert child.stdout.readline() == "opened\n"
        yield child
    finally:
        child.kill()
        child.wait()


def say(child: subprocess.Popen[str], line: str) -> None:
    assert child.stdin is not None
    child.stdin.write(line + "\n")
    child.stdin.flush()


@contextlib.contextmanager
def held(*locks: pathlib.Path) -> Iterator[None]:
    """The lock files taken exclusively, as another process holds them."""
    with contextlib.ExitStack() as stack:
        for path in locks:
            fcntl.flock(stack.enter_context(open(path, "rb")), fcntl.LOCK_EX)
        yield


def interpreters() -> dict[str, str]:
    """This Python, and every other CPython 3.10 or later that pyenv keeps on this machine, by
    version."""
    found = {f"3.{sys.version_info.minor}": sys.executable}
    for python in sorted(pathlib.Path.home().glob(".pyenv/versions/3.*/bin/python3")):
        version = python.parent.parent.name.split(".")
        if len(version) >= 2 and version[1].isdigit() and int(version[1]) >= 10:
            found.setdefault(f"3.{version[1]}", str(python))
    return dict(sorted(found.items(), key=lambda item: int(item[0].split(".")[1])))


INTERPRETERS = interpreters()
every_interpreter = pytest.mark.parametrize("interpreter", list(INTERPRETERS.values()), ids=list(INTERPRETERS))


@pytest.fixture
def modules(scratch: pathlib.Path) -> pathlib.Path:
    """A folder holding the installed module alone, from which other interpreters load it."""
    import ostrel

    folder = scratch / "modules"
    folder.mkdir()
    (folder / "ostrel").symlink_to(pathlib.Path(ostrel.__file__).parent)
    return folder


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
atexit.register(lambda: print("exiting", flush=True) or sys.stdin.readline())
"""


def test_the_process_exit_waits_for_a_call_in_progress(ws: Workspace, scratch: pathlib.Path,
                                                       monkeypatch: pytest.MonkeyPatch) -> None:
    """The library's static objects are destroyed when the process exits, so the exit waits until
    no call runs library code: the write completes. (The lock is let go before the exit stops
    lock waits, which comes after the program's exit functions: one of them waits for it.)"""
    invite = ws.invite_bytes("bob")
    vault, env = copy_of(ws, scratch / "copy")
    with started(CALL_AT_EXIT, vault, env, invite) as child:
        assert child.stdout is not None
        with held(vault / "vault.cord.lock"):
            say(child, "go")
            assert child.stdout.readline() == "exiting\n"
        say(child, "released")
        out, err = child.communicate(timeout=120)
    assert (child.returncode, out, err) == (0, "", "")
    assert reopened(vault, env, invite, monkeypatch).get("app/late") == "written at exit"


def run_children(program: str, copies: list[tuple[pathlib.Path, dict[str, str]]], invite: pathlib.Path,
                 interpreter: str = sys.executable) -> list[tuple[int, str]]:
    """Runs `program` once per copy of the workspace, four at a time: exit status and output."""
    def run(copy: tuple[pathlib.Path, dict[str, str]]) -> tuple[int, str]:
        vault, env = copy
        done = subprocess.run([interpreter, "-c", program, str(vault), str(invite)], env=env,
                              capture_output=True, text=True, timeout=120)
        return done.returncode, done.stdout + done.stderr

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        return list(pool.map(run, copies))


# A daemon thread loops an entry point that runs the program's own Python code while the main
# thread returns. Once that code gives the interpreter lock up (a sleep, a read, the evaluation
# loop's switch interval) and asks for it back while the interpreter finalises, CPython ends the
# thread from inside the entry point's frame.
CALLBACK_DAEMON = """
import collections
import sys
import threading
import time

from ostrel import Auth, Vault

invite_path = sys.argv[2]
with open(invite_path, "rb") as f:
    invite = f.read()
v = Vault(sys.argv[1], auth=Auth.from_invite(invite))


class SlowReader:
    def read(self) -> bytes:
        time.sleep(0.002)
        return invite


def once() -> None:
{body}


looped = threading.Semaphore(0)


def loop() -> None:
    while True:
        once()
        looped.release()


threading.Thread(target=loop, daemon=True).start()
for _ in range(3):
    looped.acquire()
"""

CALLBACKS = {
    "an invitation reader whose read() sleeps": "    Auth.from_invite(SlowReader())",
    "an invitation file opened for reading": "    with open(invite_path, 'rb') as f:\n        Auth.from_invite(f)",
    "a value that is a UserList of ints": "    v.set('app/daemon', collections.UserList(b'value'))",
}


@every_interpreter
@pytest.mark.parametrize("callback", list(CALLBACKS), ids=list(CALLBACKS))
def test_a_daemon_thread_ended_inside_python_code_an_entry_point_called_stops_quietly(
        ws: Workspace, scratch: pathlib.Path, modules: pathlib.Path, callback: str, interpreter: str) -> None:
    """The forced unwind of pthread_exit passes the entry point's frames: it must neither be raised
    as a failure nor release references without the interpreter lock. Each of 20 runs exits 0 and
    prints nothing."""
    invite = ws.invite_bytes("bob")
    copies = []
    for i in range(20):
        vault, env = copy_of(ws, scratch / f"run{i}")
        copies.append((vault, dict(env, PYTHONPATH=str(modules))))
    program = CALLBACK_DAEMON.replace("{body}", CALLBACKS[callback])
    assert run_children(program, copies, invite, interpreter) == [(0, "")] * len(copies)


def state_lock_of(env: dict[str, str]) -> pathlib.Path:
    """The state.lock of the one root a workspace copy's state folder knows."""
    [lock] = pathlib.Path(env["OSTREL_STATE_DIR"]).glob("*/state.lock")
    return lock


# For the programs below: whether the process has a file open whose path ends in `name`, which a
# call that waits for a lock has (it retries the lock through the open file).
WAITING_FOR = """
def waiting_for(name: str) -> bool:
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}").endswith(name):
                return True
        except OSError:
            pass
    return False
"""

# Three daemon threads write through one Vault while the test holds both of the write's locks:
# the first waits for state.lock, the others for the session mutex behind it. The main thread
# returns once the first waits (it has the lock file open).
QUEUED_AT_EXIT = """
import os
import sys
import threading
import time

from ostrel import Auth, Vault

with open(sys.argv[2], "rb") as invite:
    v = Vault(sys.argv[1], auth=Auth.from_invite(invite))
print("opened", flush=True)
sys.stdin.readline()
for i in range(3):
    threading.Thread(target=lambda i=i: v.set(f"app/queued{i}", "x"), daemon=True).start()


""" + WAITING_FOR + """

while not waiting_for("/state.lock"):
    time.sleep(0.01)
time.sleep(0.2)  # the other two queue behind the first meanwhile
"""


@every_interpreter
def test_calls_queued_behind_a_lock_give_up_when_the_interpreter_exits(
        ws: Workspace, scratch: pathlib.Path, modules: pathlib.Path, interpreter: str,
        monkeypatch: pytest.MonkeyPatch) -> None:
    """The exit waits for calls in progress, but not for whole lock waits of calls that another
    process's lock holds up: each gives up as if its wait had run out (three queued calls held the
    exit 30 s), and nothing is written."""
    invite = ws.invite_bytes("bob")
    vault, env = copy_of(ws, scratch / "copy")
    env["PYTHONPATH"] = str(modules)
    with (started(QUEUED_AT_EXIT, vault, env, invite, interpreter) as child,
          held(state_lock_of(env), vault / "vault.cord.lock")):
        say(child, "go")
        began = time.monotonic()
        out, err = child.communicate(timeout=120)
        took = time.monotonic() - began
    assert (child.returncode, out, err) == (0, "", "")
    assert took < 5, f"the exit took {took:.1f} s"  # a lock wait is 10 s
    assert reopened(vault, env, invite, monkeypatch).list("app/queued") == []


# The main thread forks while another thread's call on `busy` waits for the vault's lock, which the
# test holds. In the child, a daemon thread calls `busy`, and the main thread `idle`, a Vault that
# no call used at the fork; the parent reports how the child ended.
FORK_DURING_CALL = """
import os
import sys
import threading
import time
import warnings

from ostrel import Auth, OstrelError, Vault

warnings.simplefilter("ignore", DeprecationWarning)  # fork() with threads, from 3.12 on
with open(sys.argv[2], "rb") as invite:
    auth = Auth.from_invite(invite)
busy = Vault(sys.argv[1], auth=auth)
idle = Vault(sys.argv[1], auth=auth)
print("opened", flush=True)
sys.stdin.readline()
call = threading.Thread(target=lambda: busy.set("app/parent", "written by the parent"))
call.start()


""" + WAITING_FOR + """

while not waiting_for("/vault.cord.lock"):
    time.sleep(0.01)
forked = time.monotonic()
pid = os.fork()
if pid == 0:
    outcome = []

    def child_call() -> None:
        try:
            outcome.append(busy.get("app/db"))
        except OstrelError as e:
            outcome.append(f"{type(e).__name__}: {e}")

    threading.Thread(target=child_call, daemon=True).start()
    outcome.append(idle.get("app/db"))
    time.sleep(0.1)
    print(sorted(outcome), flush=True)
    sys.exit(0)
while not (ended := os.waitpid(pid, os.WNOHANG))[0] and time.monotonic() - forked < 10:
    time.sleep(0.01)
if not ended[0]:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
print("child", "ended" if ended[0] else "hung", os.waitstatus_to_exitcode(ended[1]) if ended[0] else "",
      flush=True)
sys.stdin.readline()
call.join()
"""


@every_interpreter
def test_a_forked_child_refuses_a_session_whose_call_the_fork_cut_in_half(
        ws: Workspace, scratch: pathlib.Path, modules: pathlib.Path, interpreter: str,
        monkeypatch: pytest.MonkeyPatch) -> None:
    """The child inherits that session's mutex held by a thread it does not have: a call there
    fails at once as on a poisoned session, instead of waiting for ever (and the child's exit with
    it). A session that no call used at the fork works in the child; the parent's call goes on."""
    invite = ws.invite_bytes("bob")
    vault, env = copy_of(ws, scratch / "copy")
    env["PYTHONPATH"] = str(modules)
    with started(FORK_DURING_CALL, vault, env, invite, interpreter) as child:
        assert child.stdout is not None
        with held(vault / "vault.cord.lock"):
            say(child, "go")
            forked_child_said = child.stdout.readline()
            parent_said = child.stdout.readline()
        say(child, "released")
        out, err = child.communicate(timeout=120)
    assert forked_child_said == str(sorted(["hunter2", "OstrelError: Ostrel vault session lock is poisoned"])) + "\n"
    assert parent_said == "child ended 0\n"
    assert (child.returncode, out, err) == (0, "", "")
    assert reopened(vault, env, invite, monkeypatch).get("app/parent") == "written by the parent"
