#!/usr/bin/env python3
"""Writes src/GeneratedLicenses.cpp, the streamer program's table of licence notices, from the one
component list (mac-streamer/resources/licence-components.json) and Debian's copyright files. Run
after the list changes; check_licenses.py, run by the tests, tells when it is needed."""
import pathlib
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import licence_components  # noqa: E402

here = pathlib.Path(__file__).resolve().parents[1]
licence_components.write_table("streamer", "SoftwareLicenses/Halyard/Mac/Streamer/GeneratedLicenses.h",
                               "SoftwareLicenses::Halyard::Mac::Streamer", here / "src/GeneratedLicenses.cpp")
