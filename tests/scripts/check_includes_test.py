#!/usr/bin/env python3
"""scripts/check-includes on small trees configured with the project's own cmake/XalUnits.cmake.

Environment: XAL_SOURCE_DIR (the source tree), CMAKE (the cmake to configure with), CXX.
"""

import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

SOURCE = os.environ.get("XAL_SOURCE_DIR") or os.path.normpath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHECKER = os.path.join(SOURCE, "scripts", "check-includes")
CMAKE = os.environ.get("CMAKE", "cmake")

TOP_LISTS = """\
cmake_minimum_required(VERSION 3.20)
project(fixture LANGUAGES CXX)
enable_testing()
set(XAL_GEN_DIR ${CMAKE_BINARY_DIR}/gen)
foreach(t GTest::gmock GTest::gtest_main)
  add_library(${t} INTERFACE IMPORTED)
endforeach()
include(${XAL_UNITS_CMAKE})
file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/*/CMakeLists.txt)
list(SORT lists)
foreach(f ${lists})
  get_filename_component(d ${f} DIRECTORY)
  add_subdirectory(${d})
endforeach()
"""

# A tree whose units keep to the rules: transitive links, includes within a folder, a
# generated header of the unit that links it, a header-only unit, tests.
CLEAN = {
    "platform/xallog/CMakeLists.txt": "xal_library(NAME xal_platform_log LAYER platform)\n",
    "platform/xallog/Log.h": "#pragma once\n#include <string>\n",
    "platform/xallog/Log.cc": '#include "platform/xallog/Log.h"\n',
    "platform/proto/CMakeLists.txt": (
        "set_source_files_properties(${XAL_GEN_DIR}/ostrad/xal.pb.cc PROPERTIES GENERATED ON)\n"
        "add_library(xal_proto STATIC ${XAL_GEN_DIR}/ostrad/xal.pb.cc)\n"
        "xal_layer(xal_proto platform)\n"),
    # A library built outside the units, whose headers come from the folders it exports; one of
    # them has a system header's name.
    "platform/ovs/CMakeLists.txt": (
        "add_library(xal_ovs INTERFACE)\n"
        "target_include_directories(xal_ovs SYSTEM INTERFACE ${CMAKE_SOURCE_DIR}/deps/ovs/include\n"
        "                           ${CMAKE_SOURCE_DIR}/deps/ovs/lib)\n"
        "xal_layer(xal_ovs platform)\n"),
    "deps/ovs/include/openvswitch/json.h": "#pragma once\n",
    "deps/ovs/lib/string.h": "#pragma once\n",
    "src/runtime/CMakeLists.txt": "xal_library(NAME xal_runtime LAYER runtime DEPS xal_platform_log)\n",
    "src/runtime/Paths.h": "#pragma once\n",
    "src/runtime/Logger.h": '#pragma once\n#include "platform/xallog/Log.h"\n',
    "src/runtime/Logger.cc": '#include "runtime/Logger.h"\n#include "Paths.h"\n',
    "src/link/CMakeLists.txt": "xal_library(NAME xal_link LAYER link DEPS xal_runtime xal_proto xal_ovs)\n",
    "src/link/Channel.cc": textwrap.dedent("""\
        #include <string.h>

        #include "platform/xallog/Log.h"
        #include "runtime/Paths.h"
        #include "ostrad/xal.pb.h"
        #include "openvswitch/json.h"
        """),
    "tests/support/runtime/CMakeLists.txt": "xal_library(NAME xal_test_support_runtime DEPS xal_runtime)\n",
    "tests/support/runtime/Fixture.h": '#pragma once\n#include "runtime/Logger.h"\n',
    "tests/runtime/CMakeLists.txt": "xal_test_dir(PREFIX runtime DEPS xal_test_support_runtime)\n",
    "tests/runtime/paths_test.cc": '#include "runtime/Paths.h"\n#include "tests/support/runtime/Fixture.h"\n',
}

# Each fault once, beside the clean tree.
FAULTS = {
    # A stand-in that links and includes agent code.
    "platform/pyxlink/CMakeLists.txt": "xal_library(NAME xal_platform_pyxlink LAYER platform DEPS xal_runtime)\n",
    "platform/pyxlink/Socket.cc": '#include <string>\n#include "runtime/Paths.h"\n',
    # The process-wide tables above their users; a unit in no layer that includes a generated
    # header of a unit it does not link.
    "src/app/CMakeLists.txt": "xal_library(NAME xal_app LAYER top DEPS xal_runtime)\n",
    "src/app/Flags.h": "#pragma once\n",
    "src/pulse/CMakeLists.txt": "xal_library(NAME xal_pulse DEPS xal_runtime)\n",
    "src/pulse/Beat.cc": textwrap.dedent("""\
        #include <string.h>

        #include "runtime/Logger.h"
        #include "ostrad/xal.pb.h"
        #include "openvswitch/json.h"
        """),
    # Two libraries in one folder; the second reaches the database client, which reaches back.
    "src/statecache/CMakeLists.txt": textwrap.dedent("""\
        xal_library(NAME xal_statecache LAYER statecache SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Cache.cc DEPS xal_link)
        xal_library(NAME xal_statecache_observer LAYER statecache SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Observer.cc
                    DEPS xal_statecache xal_cairndb)
        """),
    "src/statecache/Queue.h": "#pragma once\n",
    "src/statecache/Cache.cc": textwrap.dedent("""\
        #include "statecache/Queue.h"

        #include "app/Flags.h"
        #include "Observer.h"
        """),
    "src/statecache/Observer.h": "#pragma once\n",
    "src/statecache/Observer.cc": textwrap.dedent("""\
        #include "statecache/Observer.h"
        #include "cairndb/Client.h"
        #include "cairndb/ClientImpl.h"
        """),
    "src/cairndb/CMakeLists.txt": "xal_library(NAME xal_cairndb LAYER cairndb DEPS xal_statecache)\n",
    "src/cairndb/Client.h": '#pragma once\n#include "statecache/Queue.h"\n',
    "src/cairndb/Client.cc": '#include "cairndb/ClientImpl.h"\n',
    "src/cairndb/ClientImpl.h": '#pragma once\n#include "Client.h"\n',
    # One fixture header in two test binaries, only one of which links what it includes.
    "tests/app/CMakeLists.txt": textwrap.dedent("""\
        xal_test(NAME app_flags SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/flags_test.cc DEPS xal_app)
        xal_test(NAME app_paths SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/paths_test.cc DEPS xal_runtime)
        """),
    "tests/app/AppFixture.h": '#pragma once\n#include "app/Flags.h"\n',
    "tests/app/flags_test.cc": '#include "AppFixture.h"\n',
    "tests/app/paths_test.cc": '#include "tests/app/AppFixture.h"\n',
    # A test of one folder that includes another test folder's header.
    "tests/runtime/RuntimeCases.h": "#pragma once\n",
    # A test may reach an implementation header of a unit it links.
    "tests/app/cases_test.cc": '#include "tests/runtime/RuntimeCases.h"\n#include "cairndb/ClientImpl.h"\n',
}
FAULTS.update({
    # One folder whose two libraries declare two layers.
    "src/tables/CMakeLists.txt": textwrap.dedent("""\
        xal_library(NAME xal_tables LAYER tables SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Rows.cc DEPS xal_runtime)
        xal_library(NAME xal_tables_view LAYER apps SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/View.cc DEPS xal_tables)
        """),
    "src/tables/Rows.cc": '#include "runtime/Paths.h"\n',
    "src/tables/View.cc": '#include "runtime/Paths.h"\n',
})
FAULTS["tests/app/CMakeLists.txt"] += (
    "xal_test(NAME app_cases SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cases_test.cc DEPS xal_cairndb)\n")

EXPECTED = {
    "dependency": [
        'src/pulse/Beat.cc:4: dependency: "ostrad/xal.pb.h" is in xal_proto, not a dependency of xal_pulse',
        'src/pulse/Beat.cc:5: dependency: "openvswitch/json.h" is in xal_ovs, not a dependency of xal_pulse',
        'src/statecache/Cache.cc:3: dependency: "app/Flags.h" is in xal_app, not a dependency of xal_statecache',
        'src/statecache/Cache.cc:4: dependency: "Observer.h" is in xal_statecache_observer, not a dependency of '
        'xal_statecache',
        'tests/app/AppFixture.h:2: dependency: "app/Flags.h" is in xal_app, not a dependency of app_paths',
        'tests/app/cases_test.cc:1: dependency: "tests/runtime/RuntimeCases.h" is in tests/runtime (no library), '
        'not a dependency of app_cases',
    ],
    "platform": [
        "platform/pyxlink/CMakeLists.txt: platform: xal_platform_pyxlink links xal_runtime, agent code (src/runtime)",
        'platform/pyxlink/Socket.cc:2: platform: "runtime/Paths.h" is agent code',
    ],
    "layer": [
        "platform/pyxlink/CMakeLists.txt: layer: xal_platform_pyxlink links xal_runtime: platform (platform/pyxlink) "
        "is below runtime (src/runtime)",
        'platform/pyxlink/Socket.cc:2: layer: "runtime/Paths.h": platform (platform/pyxlink) is below runtime '
        '(src/runtime)',
        "src/cairndb/CMakeLists.txt: layer: xal_cairndb links xal_statecache: cairndb (src/cairndb) is below "
        "statecache (src/statecache)",
        'src/cairndb/Client.h:2: layer: "statecache/Queue.h": cairndb (src/cairndb) is below statecache '
        '(src/statecache)',
        "src/pulse/CMakeLists.txt: layer: xal_pulse: src/pulse has no layer",
        'src/statecache/Cache.cc:3: layer: "app/Flags.h": statecache (src/statecache) is below top (src/app)',
        "src/tables/CMakeLists.txt: layer: src/tables holds units of the layers tables, apps",
    ],
    "private": [
        'src/statecache/Observer.cc:3: private: "cairndb/ClientImpl.h" is an implementation header of src/cairndb',
    ],
    "cycle": [
        "cycle: units include each other: src/cairndb src/statecache",
        '  src/cairndb -> src/statecache: src/cairndb/Client.h:2: "statecache/Queue.h"',
        '  src/statecache -> src/cairndb: src/statecache/Observer.cc:2: "cairndb/Client.h" (+1 more)',
    ],
}


def expected(*rules):
    return "".join(line + "\n" for rule in (rules or EXPECTED) for line in EXPECTED[rule])


class Fixture:
    """A source tree written from a table of files and configured in its build/ folder."""

    def __init__(self, files, *options):
        self.top = tempfile.mkdtemp(prefix="check-includes-")
        self.build = os.path.join(self.top, "build")
        for rel, text in dict(files, **{"CMakeLists.txt": TOP_LISTS}).items():
            path = os.path.join(self.top, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        cmd = [CMAKE, "-S", self.top, "-B", self.build,
               "-DXAL_UNITS_CMAKE=" + os.path.join(SOURCE, "cmake", "XalUnits.cmake"), *options]
        if os.environ.get("CXX"):
            cmd.append("-DCMAKE_CXX_COMPILER=" + os.environ["CXX"])
        done = subprocess.run(cmd, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError("cmake failed:\n" + done.stdout + done.stderr)

    def check(self, *args):
        done = subprocess.run([CHECKER, "--build", self.build, *args], capture_output=True, text=True)
        return done.returncode, done.stdout, done.stderr

    def write(self, rel, text):
        with open(os.path.join(self.top, rel), "w") as f:
            f.write(text)

    def make(self, target):
        done = subprocess.run([CMAKE, "--build", self.build, "--target", target], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr

    def remove(self):
        shutil.rmtree(self.top, ignore_errors=True)


class CheckIncludesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.clean = Fixture(CLEAN)
        cls.faulty = Fixture(dict(CLEAN, **FAULTS))

    @classmethod
    def tearDownClass(cls):
        cls.clean.remove()
        cls.faulty.remove()

    def test_units_file_holds_targets_folders_sources_and_links(self):
        with open(os.path.join(self.faulty.build, "xal-units.tsv")) as f:
            records = [tuple(line.rstrip("\n").split("\t")) for line in f]
        top = self.faulty.top
        self.assertEqual(records[0], ("top", top))
        self.assertEqual(records[1:4], [("search", top + "/src"), ("search", top),
                                        ("search", self.faulty.build + "/gen")])
        self.assertIn(("target", "xal_statecache_observer", "STATIC_LIBRARY", top + "/src/statecache"), records)
        self.assertIn(("SOURCES", "xal_statecache_observer", top + "/src/statecache/Observer.cc"), records)
        self.assertIn(("LINK_LIBRARIES", "xal_statecache_observer", "xal_cairndb"), records)
        self.assertIn(("INTERFACE_LINK_LIBRARIES", "xal_cairndb", "xal_statecache"), records)
        self.assertIn(("layers", "platform", "runtime", "tables", "link", "cairndb", "statecache", "apps", "cli",
                       "top"), records)
        self.assertIn(("layer", "xal_statecache_observer", "statecache"), records)
        self.assertIn(("layer", "xal_ovs", "platform"), records)
        self.assertFalse([r for r in records if r[:2] == ("layer", "xal_pulse")])
        self.assertIn(("LINK_LIBRARIES", "runtime_paths", "xal_test_support_runtime"), records)
        # Imported targets are not units.
        self.assertFalse([r for r in records if "GTest::" in r[-1]])

    def test_tree_within_the_rules_passes(self):
        self.assertEqual(self.clean.check(), (0, "", ""))
        self.assertEqual(self.clean.check("--list"), (0, "", ""))

    def test_each_fault_is_one_line_under_its_rule(self):
        self.assertEqual(self.faulty.check("--list"), (0, expected(), ""))

    def test_violations_fail_unless_listed(self):
        self.assertEqual(self.faulty.check(), (1, expected(), ""))

    def test_rules_select_what_is_checked(self):
        for rules in (["dependency"], ["platform"], ["layer"], ["private"], ["cycle"], ["platform", "cycle"]):
            with self.subTest(rules=rules):
                self.assertEqual(self.faulty.check("--rules", ",".join(rules)), (1, expected(*rules), ""))
        self.assertEqual(self.clean.check("--rules", "cycle"), (0, "", ""))

    def test_known_exceptions_are_left_out_and_stale_ones_named(self):
        known = os.path.join(self.faulty.top, "known-exceptions")
        with open(known, "w") as f:
            f.write(textwrap.dedent("""\
                # a comment line
                layer src/cairndb/*.h statecache/*  the client hands over to the caches
                layer src/cairndb/CMakeLists.txt xal_statecache  the client links the caches
                cycle src/cairndb,src/statecache -  the observer writes through the client
                private src/statecache/Observer.cc cairndb/Client.h  the pattern names another header
                dependency src/pulse/* openvswitch/*  # a comment is no reason
                """))
        left = [line for line in expected().splitlines(keepends=True)
                if not line.startswith(("src/cairndb/", "cycle", "  src/cairndb", "  src/statecache"))]
        stale = [f"check-includes: {known}:5: matches nothing\n"]
        bad = "check-includes: " + known + ":6: not <rule> <place> <subject> <reason>\n"
        self.assertEqual(self.faulty.check("--known", known), (2, "", bad))
        with open(known) as f:
            lines = f.readlines()
        with open(known, "w") as f:
            f.writelines(lines[:-1])
        self.assertEqual(self.faulty.check("--known", known, "--list"), (0, "".join(left), "".join(stale)))
        self.assertEqual(self.faulty.check("--known", known, "--all"), (1, expected(), ""))
        # Only the rules checked name their stale entries.
        self.assertEqual(self.faulty.check("--known", known, "--rules", "cycle"), (0, "", ""))
        # The tree's own file is read by default.
        own = os.path.join(self.faulty.top, "scripts", "include-exceptions")
        os.makedirs(os.path.dirname(own))
        try:
            shutil.copy(known, own)
            code, out, _ = self.faulty.check()
            self.assertEqual((code, out), (1, "".join(left)))
        finally:
            shutil.rmtree(os.path.dirname(own))

    def test_a_layer_outside_the_list_is_refused_at_configure(self):
        with self.assertRaisesRegex(RuntimeError, "xal_runtime: the layer 'middle' is none of"):
            Fixture(dict(CLEAN, **{"src/runtime/CMakeLists.txt":
                                   "xal_library(NAME xal_runtime LAYER middle DEPS xal_platform_log)\n"}))

    def test_the_build_refuses_a_wrong_include_before_it_compiles(self):
        tree = Fixture(dict(CLEAN, **{"src/link/Channel.h": "#pragma once\n"}), "-G", "Ninja")
        try:
            logger = os.path.join(tree.build, "src", "runtime", "CMakeFiles", "xal_runtime.dir", "Logger.cc.o")
            self.assertEqual(tree.make("xal_runtime")[0], 0)
            self.assertTrue(os.path.exists(logger))
            # Nothing changed: nothing runs again, the check neither.
            code, out = tree.make("xal_runtime")
            self.assertEqual(code, 0)
            self.assertNotIn("Checking the include graph", out)
            # The runtime includes a header of the link unit, a layer above it that it does not link.
            os.remove(logger)
            tree.write("src/runtime/Logger.cc", '#include "runtime/Logger.h"\n#include "Paths.h"\n'
                                               '#include "link/Channel.h"\n')
            code, out = tree.make("xal_runtime")
            self.assertNotEqual(code, 0)
            self.assertIn('src/runtime/Logger.cc:3: layer: "link/Channel.h": runtime (src/runtime) is below link '
                          '(src/link)', out)
            self.assertIn('src/runtime/Logger.cc:3: dependency: "link/Channel.h" is in xal_link', out)
            self.assertFalse(os.path.exists(logger))
            # Without the include the build goes on.
            tree.write("src/runtime/Logger.cc", '#include "runtime/Logger.h"\n#include "Paths.h"\n')
            self.assertEqual(tree.make("xal_runtime")[0], 0)
            self.assertTrue(os.path.exists(logger))
        finally:
            tree.remove()

    def test_bad_invocations_say_why(self):
        code, out, err = self.clean.check("--rules", "layers")
        self.assertEqual((code, out), (2, ""))
        self.assertIn("unknown rule layers", err)
        missing = os.path.join(self.clean.top, "unconfigured")
        done = subprocess.run([CHECKER, "--build", missing], capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stdout), (2, ""))
        self.assertIn(missing + "/xal-units.tsv", done.stderr)


if __name__ == "__main__":
    unittest.main()
