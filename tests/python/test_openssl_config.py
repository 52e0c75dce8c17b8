"""The user's OpenSSL configuration does not reach the module's SHA-256: a configuration whose
default properties ask for a FIPS provider that is not installed makes the interpreter's own
hashlib.sha256 fail, while vaults open, read and write as usual. Each case runs in a child
interpreter, since OpenSSL reads its configuration once per process."""

import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

from workspace import Workspace, members, secret

# No provider section: the default properties ask for fips=yes, which nothing loaded offers.
FIPS_ONLY_CONFIG = """\
openssl_conf = openssl_init

[openssl_init]
alg_section = algorithms

[algorithms]
default_properties = fips=yes
"""

HASHLIB_REFUSES = """
import hashlib
try:
    hashlib.sha256(b"")
except ValueError as e:
    print("hashlib.sha256 refused:", e)
else:
    raise SystemExit("hashlib.sha256 worked: the configuration was not applied")
"""


# Before: the configuration is loaded by hashlib before the module hashes anything. After: the
# module hashes first, while OpenSSL's default context has read nothing yet.
@pytest.mark.parametrize("hashlib_check", ["before", "after"])
def test_vaults_work_under_a_configuration_that_refuses_sha256(scratch: pathlib.Path, hashlib_check: str) -> None:
    ws = Workspace(scratch, members(secret("app/db", "hunter2")))
    invite = ws.invite_bytes("alice")
    config = scratch / "fips-only.cnf"
    config.write_text(FIPS_ONLY_CONFIG)
    use_vault = f"""
import ostrel
auth = ostrel.Auth.from_invite(open({str(invite)!r}, "rb").read())
v = ostrel.Vault({str(ws.vault_dir)!r}, auth=auth)
print("get:", v.get("app/db"))
v.set("app/new", "written")
print("get after reopening:", ostrel.Vault({str(ws.vault_dir)!r}, auth=auth).get("app/new"))
"""
    code = HASHLIB_REFUSES + use_vault if hashlib_check == "before" else use_vault + HASHLIB_REFUSES
    env = dict(os.environ, OPENSSL_CONF=str(config), OSTREL_STATE_DIR=str(ws.state_dir),
               OSTREL_KEYCHAIN_DIR=str(ws.keys_dir))
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, f"exit status {done.returncode}\n{done.stderr}"
    lines = done.stdout.splitlines()
    assert "get: hunter2" in lines
    assert "get after reopening: written" in lines
    assert any(line.startswith("hashlib.sha256 refused:") for line in lines)
