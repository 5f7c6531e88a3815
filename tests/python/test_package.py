"""The package as installed: its layout, its stubs against what the module holds, docstrings."""

import ast
import os
import subprocess
import sys

import coarsen
import coarsen._coarsen as binding

PACKAGE = os.path.dirname(coarsen.__file__)


def stub_names():
    """Top-level public functions and classes of the stub, each class with its public and dunder members."""
    with open(os.path.join(PACKAGE, "_coarsen.pyi")) as stub:
        tree = ast.parse(stub.read())
    names = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            names[node.name] = {
                item.name
                for item in node.body
                if isinstance(item, ast.FunctionDef) and (item.name.startswith("__") or not item.name.startswith("_"))
            }
        elif isinstance(node, ast.FunctionDef) and not node.name.startswith("_"):
            names[node.name] = None
    return names


def public(obj):
    return {name for name in dir(obj) if not name.startswith("_")}


def test_the_package_folder_holds_the_module_the_stubs_and_the_marker():
    files = set(os.listdir(PACKAGE))
    assert {"__init__.py", "_coarsen.pyi", "py.typed"} <= files
    assert os.path.dirname(binding.__file__) == PACKAGE


def test_the_stubs_name_exactly_what_the_module_holds():
    names = stub_names()
    # contract and levels check their arguments in Python before the binding's _contract and _levels.
    assert set(names) == public(binding) == set(coarsen.__all__) - {"contract", "levels"}
    for name, members in names.items():
        runtime = getattr(coarsen, name)
        if members is None:
            assert callable(runtime), name
        else:
            assert members - {"__len__", "__getitem__", "__iter__"} == public(runtime), name
            assert all(hasattr(runtime, member) for member in members), name


def test_every_public_name_has_a_docstring():
    for name in coarsen.__all__:
        runtime = getattr(coarsen, name)
        assert runtime.__doc__, name
        for member in public(runtime) if isinstance(runtime, type) else ():
            assert getattr(runtime, member).__doc__, f"{name}.{member}"


def test_the_readmes_example_runs_and_prints_what_it_says(capsys):
    readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "README.md")
    with open(readme) as text:
        content = text.read()
    section = content[content.index("## Python\n") :]
    code = section[section.index("```python\n") + len("```python\n") :]
    code = code[: code.index("```")]
    printed = section[section.index("```text\n") + len("```text\n") :]
    printed = printed[: printed.index("```")]
    exec(compile(code, "README.md", "exec"), {})
    assert capsys.readouterr().out == printed


def test_the_package_docstrings_example_holds():
    import doctest

    failed, attempted = doctest.testmod(coarsen)
    assert (failed, attempted > 0) == (0, True)


def test_the_version_is_the_tools_and_python_m_coarsen_runs_them():
    def run(command):
        done = subprocess.run(command, capture_output=True, text=True, check=False)
        return done.returncode, done.stdout, done.stderr

    for prefix, variable, name in (([], "COARSEN_BINARY", "coarsen"), (["levels"], "COARSEN_LEVELS_BINARY", "coarsen-levels")):
        tool = os.environ[variable]
        assert run([tool, "--version"]) == (0, f"{name} {coarsen.__version__}\n", "")
        for args in (["--version"], [], ["--percent"]):
            assert run([sys.executable, "-m", "coarsen", *prefix, *args]) == run([tool, *args]), (name, args)
