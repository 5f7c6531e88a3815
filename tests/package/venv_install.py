"""pip install of the checkout into a fresh virtual environment, as a user does it, offline.

    venv_install.py SOURCE BUILD_DIR WORK

The wheel is built over BUILD_DIR (COARSEN_BUILD_DIR, so that nothing
recompiles), installed with --no-build-isolation into WORK/venv made with
--system-site-packages (for NumPy and the suite's packages), and checked:
pip show, the tools on the environment's bin, coarsen.__version__, the Python
suite against the installed package, and pip uninstall. Exits 77 (skipped)
when pip, venv, setuptools or wheel are missing.
"""

import importlib.util
import os
import shutil
import subprocess
import sys

SKIPPED = 77


def run(*command, **options):
    done = subprocess.run(command, capture_output=True, text=True, check=False, **options)
    if done.returncode != 0:
        sys.exit(f"failed ({done.returncode}): {' '.join(command)}\n{done.stdout}{done.stderr}")
    return done.stdout


def main():
    source, build, work = sys.argv[1:4]
    missing = [name for name in ("ensurepip", "pip", "setuptools", "venv", "wheel") if not importlib.util.find_spec(name)]
    if missing:
        print(f"skipped: {', '.join(missing)} not installed")
        return SKIPPED
    venv_dir = os.path.join(work, "venv")
    shutil.rmtree(venv_dir, ignore_errors=True)
    run(sys.executable, "-m", "venv", "--system-site-packages", venv_dir)
    bin_dir = os.path.join(venv_dir, "bin")
    python = os.path.join(bin_dir, "python")
    # No PYTHONPATH: the package must come from the environment.
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["COARSEN_BUILD_DIR"] = build
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    run(python, "-m", "pip", "install", "--no-build-isolation", "--no-index", source, env=env)

    shown = run(python, "-m", "pip", "show", "-f", "coarsen", env=env)
    version = run(os.path.join(bin_dir, "coarsen"), "--version", env=env).split()[1]
    assert f"Version: {version}\n" in shown, shown
    assert run(os.path.join(bin_dir, "coarsen-levels"), "--help", env=env).startswith("Usage: coarsen-levels")
    imported = run(python, "-c", "import coarsen; print(coarsen.__version__, coarsen.__file__)", cwd=work, env=env)
    assert imported.split()[0] == version, imported
    assert imported.split()[1].startswith(os.path.join(venv_dir, "lib")), imported

    suite = dict(env, PYTHONDONTWRITEBYTECODE="1")
    suite["COARSEN_BINARY"] = os.path.join(bin_dir, "coarsen")
    suite["COARSEN_LEVELS_BINARY"] = os.path.join(bin_dir, "coarsen-levels")
    run(python, "-m", "pytest", "-q", "-p", "no:cacheprovider", os.path.join(source, "tests", "python"), cwd=work, env=suite)

    run(python, "-m", "pip", "uninstall", "-y", "coarsen", env=env)
    for tool in ("coarsen", "coarsen-levels"):
        assert not os.path.exists(os.path.join(bin_dir, tool)), f"pip uninstall left bin/{tool}"
    left = subprocess.run([python, "-c", "import coarsen"], capture_output=True, cwd=work, env=env, check=False)
    assert left.returncode != 0, "coarsen still imports after pip uninstall"
    shutil.rmtree(venv_dir)
    print(f"installed, checked and uninstalled coarsen {version}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
