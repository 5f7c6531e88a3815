"""The Python package, built by the project's CMake build.

The module, the two tools and the package's Python files are what the CMake
target coarsen_python puts in <build>/python/coarsen/. COARSEN_BUILD_DIR names
a build configured with -DCOARSEN_BUILD_PYTHON=ON (or AUTO, where it found the
packages) to build in and take them from; without it the build is build/pip in
the checkout, kept between runs so that only what changed recompiles.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from distutils.command.build_scripts import build_scripts  # setuptools provides distutils

SOURCE = os.path.dirname(os.path.abspath(__file__))
TOOLS = ["coarsen", "coarsen-levels"]


def project_version():
    """The version the tools print, from the CMake project."""
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as cmake:
        found = re.search(r"project\(coarsen VERSION ([0-9.]+)", cmake.read())
    if not found:
        sys.exit("setup.py: no project(coarsen VERSION ...) in CMakeLists.txt")
    return found.group(1)


def build_dir():
    return os.path.abspath(os.environ.get("COARSEN_BUILD_DIR") or os.path.join(SOURCE, "build", "pip"))


def cmake_build():
    """Configures (when new) and builds the module and the tools; their package folder."""
    folder = build_dir()
    if not os.path.exists(os.path.join(folder, "CMakeCache.txt")):
        configure = [
            "cmake",
            "-S",
            SOURCE,
            "-B",
            folder,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DCOARSEN_BUILD_PYTHON=ON",
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        if shutil.which("ninja"):
            configure.append("-GNinja")
        try:
            import pybind11  # a pip-installed pybind11 carries its CMake package

            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        subprocess.check_call(configure)
    subprocess.check_call(["cmake", "--build", folder, "--target", "coarsen_python"])
    return os.path.join(folder, "python", "coarsen")


class CMakeBuild(build_ext):
    def run(self):
        package = cmake_build()
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        module = os.path.join(package, "_coarsen" + suffix)
        if not os.path.exists(module):
            found = ", ".join(os.path.basename(p) for p in glob.glob(os.path.join(package, "_coarsen*"))) or "none"
            sys.exit(f"setup.py: {package} holds no module for this Python ({suffix}; found: {found})")
        target = self.get_ext_fullpath("coarsen._coarsen")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        self.copy_file(module, target)
        # python -m coarsen runs the tools beside the module.
        self.mkpath(os.path.join(os.path.dirname(target), "bin"))
        for tool in TOOLS:
            self.copy_file(os.path.join(package, "bin", tool), os.path.join(os.path.dirname(target), "bin", tool))


class ToolScripts(build_scripts):
    """The two tools as the environment's scripts: the binaries themselves, no wrapper."""

    def get_source_files(self):
        return []

    def run(self):
        package = cmake_build()
        self.mkpath(self.build_dir)
        for tool in TOOLS:
            self.copy_file(os.path.join(package, "bin", tool), os.path.join(self.build_dir, tool))


build = os.path.relpath(os.path.join(build_dir(), "setuptools"), SOURCE)
os.makedirs(build, exist_ok=True)
setup(
    version=project_version(),
    packages=["coarsen"],
    package_dir={"": "python"},
    package_data={"coarsen": ["py.typed", "_coarsen.pyi"]},
    ext_modules=[Extension("coarsen._coarsen", sources=[])],
    scripts=TOOLS,
    cmdclass={"build_ext": CMakeBuild, "build_scripts": ToolScripts},
    options={"build": {"build_base": build}, "egg_info": {"egg_base": build}},
    zip_safe=False,
)
