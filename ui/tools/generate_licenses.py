#!/usr/bin/env python3
"""Writes src/GeneratedLicenses.cpp, the user interface library's table of licence notices, from the
one component list (mac-streamer/resources/licence-components.json) and Debian's files. Run after
the list changes."""
import pathlib
import sys

root = pathlib.Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(root / "mac-streamer/services/tools"))
import licence_components  # noqa: E402

licence_components.write_table("forms", "SoftwareLicenses/Halyard/Streamer/Forms/GeneratedLicenses.h",
                               "SoftwareLicenses::Halyard::Streamer::Forms", root / "ui/src/GeneratedLicenses.cpp")
