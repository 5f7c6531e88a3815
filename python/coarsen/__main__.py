"""python -m coarsen ARGS runs the coarsen tool, python -m coarsen levels ARGS runs coarsen-levels.

The tools are the ones built with the module, in the package's bin/ folder;
the process becomes the tool, so its output and exit status are the tool's.
"""

import os
import sys
from typing import List, Optional


def tool_path(name: str) -> str:
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin", name)


def main(argv: Optional[List[str]] = None) -> None:
    args = sys.argv[1:] if argv is None else list(argv)
    name = "coarsen"
    if args[:1] == ["levels"]:
        name, args = "coarsen-levels", args[1:]
    path = tool_path(name)
    if not os.access(path, os.X_OK):
        sys.exit(f"python -m coarsen: the {name} tool is not installed with the package (no {path})")
    sys.stdout.flush()
    sys.stderr.flush()
    os.execv(path, [name, *args])


if __name__ == "__main__":
    main()
