"""mypy over the built package, and stubtest of its stubs against the module.

    type_check.py SOURCE PACKAGE_PARENT CACHE

Exits 77 (skipped) without mypy.
"""

import os
import subprocess
import sys


def main():
    source, parent, cache = sys.argv[1:4]
    try:
        import mypy  # noqa: F401
    except ImportError:
        print("skipped: mypy is not installed")
        return 77
    config = os.path.join(source, "pyproject.toml")
    env = dict(os.environ, PYTHONPATH=parent, PYTHONDONTWRITEBYTECODE="1")
    checks = [
        [sys.executable, "-m", "mypy", "--cache-dir", cache, "--config-file", config, "-p", "coarsen"],
        [sys.executable, "-m", "mypy.stubtest", "--mypy-config-file", config,
         "--allowlist", os.path.join(source, "python", "stubtest-allowlist.txt"), "coarsen"],
    ]
    failed = 0
    for command in checks:
        done = subprocess.run(command, cwd=parent, env=env, capture_output=True, text=True, check=False)
        print(done.stdout + done.stderr, end="")
        failed |= done.returncode != 0
    return failed


if __name__ == "__main__":
    sys.exit(main())
