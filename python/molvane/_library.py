# SPDX-License-Identifier: MIT
"""Where the library this module was installed with lies: an install
replaces this file with one that names it. None: as the dynamic linker
finds libmolvane.so.1."""

PATH = None
