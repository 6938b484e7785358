# SPDX-License-Identifier: MIT
"""The build step pyproject.toml cannot say: the installed module names the
library that pkg-config finds at build time (its PKG_CONFIG_PATH included),
so that it loads that one wherever it lies, without MOLVANE_LIBRARY."""

import os
import subprocess

from setuptools import setup
from setuptools.command.build_py import build_py


def library_path():
    try:
        libdir = subprocess.run(["pkg-config", "--variable=libdir", "molvane"], check=True, capture_output=True,
                                text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return None
    path = os.path.join(libdir, "libmolvane.so.1")
    return os.path.normpath(path) if os.path.exists(path) else None


class BuildPy(build_py):
    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "molvane", "_library.py")
        with open(os.path.join("molvane", "_library.py"), encoding="utf-8") as f:
            text = f.read()
        with open(target, "w", encoding="utf-8") as f:
            f.write(text.replace("PATH = None", f"PATH = {library_path()!r}"))


setup(cmdclass={"build_py": BuildPy})
