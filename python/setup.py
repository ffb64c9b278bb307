"""Builds the fieldsfilter package: the _native extension, and a copy of
the filter library (with its host utility library) inside the package.

The library comes from FIELDSFILTER_LIBRARY (the path of
libfieldsfilter.so / fieldsfilter.dll) when that is set; otherwise it is
built with CMake from the source tree this folder belongs to. The
version is the project's, read from the top CMakeLists.txt.
"""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pybind11
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
TREE = HERE.parent

if sys.platform == "win32":
    LIBRARY, HOSTUTIL = "fieldsfilter.dll", "hostutil.dll"
else:
    LIBRARY, HOSTUTIL = "libfieldsfilter.so", "libhostutil.so"


# The C++ API (include/) and the output writers (tools/output/) the
# extension is built on, and the top CMakeLists.txt with the version:
# from the source tree, or in an sdist from the copy that SdistWithShared
# put into it.
SHARED_PARTS = ("include", "tools/output", "CMakeLists.txt")
SHARED = HERE / "shared" if (HERE / "shared" / "include").is_dir() else TREE


def project_version() -> str:
    text = (SHARED / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*fieldsfilter\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", text)
    if found is None:
        raise RuntimeError(f"no 'project(fieldsfilter VERSION ...)' line in {SHARED / 'CMakeLists.txt'}")
    return found.group(1)


VERSION = project_version()


class SdistWithShared(sdist):
    """sdist that copies the shared sources in, so that the archive
    builds without the source tree."""

    def make_release_tree(self, base_dir, files):
        # The extension's sources from the tree ("../tools/...") go in
        # below shared/, not beside the archive's folder.
        super().make_release_tree(base_dir, [f for f in files if not f.startswith("..")])
        for part in SHARED_PARTS:
            target = Path(base_dir) / "shared" / part
            if (SHARED / part).is_dir():
                shutil.copytree(SHARED / part, target, dirs_exist_ok=True)
            else:
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(SHARED / part, target)


class BuildWithLibrary(build_ext):
    """build_ext that also puts the filter library into the package."""

    def finalize_options(self):
        super().finalize_options()
        if self.parallel is None:
            self.parallel = int(os.environ.get("FIELDSFILTER_JOBS", "4"))

    def run(self):
        super().run()
        library = self._library()
        target = HERE / "fieldsfilter" if self.inplace else Path(self.build_lib) / "fieldsfilter"
        target.mkdir(parents=True, exist_ok=True)
        for name in (LIBRARY, HOSTUTIL):
            source = library.parent / name
            if source.exists():
                shutil.copy2(source, target / name)
                self.announce(f"bundled {source}", level=2)

    def _library(self) -> Path:
        given = os.environ.get("FIELDSFILTER_LIBRARY")
        if given:
            path = Path(given)
            if not path.is_file():
                raise RuntimeError(f"FIELDSFILTER_LIBRARY={given}: no such file")
            return path
        build = Path(self.build_temp).resolve() / "cmake"
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(["cmake", "-S", str(TREE), "-B", str(build), *generator,
                        "-DCMAKE_BUILD_TYPE=Release", "-DFF_BUILD_TESTS=OFF",
                        "-DFF_BUILD_TOOLS=OFF"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "fieldsfilter",
                        "--parallel", os.environ.get("FIELDSFILTER_JOBS", "4")], check=True)
        return build / "bin" / LIBRARY


if sys.platform == "win32":
    compile_args = ["/std:c++20", "/EHsc", "/W4"]
    libraries = []
else:
    compile_args = ["-std=c++20", "-fvisibility=hidden", "-Wall", "-Wextra", "-Wpedantic"]
    libraries = ["dl"]

native = Extension(
    "fieldsfilter._native",
    sources=sorted(str(p.relative_to(HERE)) for p in (HERE / "src").glob("*.cpp"))
    + sorted(os.path.relpath(p, HERE) for p in (SHARED / "tools" / "output").glob("*.cpp")),
    include_dirs=[pybind11.get_include(), str(SHARED / "include"), str(SHARED / "tools")],
    define_macros=[("FIELDSFILTER_VERSION", f'"{VERSION}"')],
    extra_compile_args=compile_args,
    libraries=libraries,
    language="c++",
)

setup(
    version=VERSION,
    packages=["fieldsfilter"],
    package_data={"fieldsfilter": ["py.typed"]},
    ext_modules=[native],
    cmdclass={"build_ext": BuildWithLibrary, "sdist": SdistWithShared},
)
