"""Builds the fieldsfilter package: the _native extension, and a copy of
the filter library (with its host utility library) inside the package.

The library comes from FIELDSFILTER_LIBRARY (the path of
libfieldsfilter.so / fieldsfilter.dll) when that is set; otherwise it is
built with CMake from the source tree this folder belongs to. The
version is the project's, read from the top CMakeLists.txt.

pip builds in this folder; setuptools' build/ and *.egg-info folders go
to a temporary folder of their own instead (removed at exit), so that an
install leaves the checkout as it was. --build-base on the command line
still chooses another.

An sdist carries the library's part of that tree in native/, so that it
builds a wheel on its own.
"""
import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pybind11
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
# The project's tree: this folder's parent, or in an sdist its copy.
TREE = HERE / "native" if (HERE / "native" / "CMakeLists.txt").is_file() else HERE.parent
# What of it an sdist carries: the library's CMake build, the C++ API
# (include/) and the output writers (tools/output/) the extension is
# built on; the top CMakeLists.txt gives the version.
NATIVE = ["CMakeLists.txt", "LICENSE", "README.md", "CHANGELOG.md", "cmake", "include", "src", "tools/output"]

if sys.platform == "win32":
    LIBRARY, HOSTUTIL = "fieldsfilter.dll", "hostutil.dll"
else:
    LIBRARY, HOSTUTIL = "libfieldsfilter.so", "libhostutil.so"


def project_version() -> str:
    text = (TREE / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*fieldsfilter\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", text)
    if found is None:
        raise RuntimeError(f"no 'project(fieldsfilter VERSION ...)' line in {TREE / 'CMakeLists.txt'}")
    return found.group(1)


VERSION = project_version()

SCRATCH = Path(tempfile.mkdtemp(prefix="fieldsfilter-build-"))
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)


class BuildWithLibrary(build_ext):
    """build_ext that also puts the filter library into the package."""

    def finalize_options(self):
        super().finalize_options()
        if self.parallel is None:
            self.parallel = int(os.environ.get("FIELDSFILTER_JOBS", str(os.cpu_count() or 4)))

    def build_extension(self, ext):
        # setuptools compiles one extension's sources one after another;
        # here they compile side by side, `parallel` at a time.
        compile_one = self.compiler.compile
        jobs = max(1, int(self.parallel or 1))

        def compile_all(sources, *args, **kwargs):
            if jobs == 1 or len(sources) < 2:
                return compile_one(sources, *args, **kwargs)
            # The objects' folders first, one after another: an object of
            # ../tools/output lands in build_temp/../tools/output, a path
            # that resolves only once build_temp itself exists, which a
            # serial build made for the sources of src/ before it.
            output_dir = kwargs.get("output_dir", args[0] if args else None)
            for obj in self.compiler.object_filenames(sources, output_dir=output_dir):
                os.makedirs(os.path.dirname(obj) or ".", exist_ok=True)
            with ThreadPoolExecutor(jobs) as pool:
                parts = list(pool.map(lambda source: compile_one([source], *args, **kwargs), sources))
            return [obj for objects in parts for obj in objects]

        self.compiler.compile = compile_all
        try:
            super().build_extension(ext)
        finally:
            self.compiler.compile = compile_one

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
                        "--parallel", os.environ.get("FIELDSFILTER_JOBS", str(os.cpu_count() or 4))], check=True)
        return build / "bin" / LIBRARY


class SdistWithTree(sdist):
    """sdist that adds the library's sources, as native/."""

    def make_release_tree(self, base_dir, files):
        # The extension's sources from the tree ("../tools/...") go in
        # below native/, not beside the archive's folder.
        super().make_release_tree(base_dir, [f for f in files if not f.startswith("..")])
        native = Path(base_dir) / "native"
        for name in NATIVE:
            source = TREE / name
            if source.is_dir():
                shutil.copytree(source, native / name, ignore=shutil.ignore_patterns("__pycache__"))
            else:
                (native / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(source, native / name)


if sys.platform == "win32":
    compile_args = ["/std:c++20", "/EHsc", "/W4"]
    libraries = []
else:
    compile_args = ["-std=c++20", "-fvisibility=hidden", "-Wall", "-Wextra", "-Wpedantic"]
    libraries = ["dl"]

native = Extension(
    "fieldsfilter._native",
    sources=sorted(str(p.relative_to(HERE)) for p in (HERE / "src").glob("*.cpp"))
    + sorted(os.path.relpath(p, HERE) for p in (TREE / "tools" / "output").glob("*.cpp")),
    include_dirs=[pybind11.get_include(), str(TREE / "include"), str(TREE / "tools")],
    define_macros=[("FIELDSFILTER_VERSION", f'"{VERSION}"')],
    extra_compile_args=compile_args,
    libraries=libraries,
    language="c++",
)

setup(
    version=VERSION,
    packages=["fieldsfilter"],
    package_data={"fieldsfilter": ["py.typed", "_native.pyi"]},
    ext_modules=[native],
    cmdclass={"build_ext": BuildWithLibrary, "sdist": SdistWithTree},
    options={"build": {"build_base": str(SCRATCH / "build")},
             "egg_info": {"egg_base": str(SCRATCH)}},
)
