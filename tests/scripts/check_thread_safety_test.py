#!/usr/bin/env python3
"""scripts/check-thread-safety on a small tree whose compile database a g++ tree would write.

Environment: XAL_SOURCE_DIR (the source tree). Skipped without clang++.
"""

import json
import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

SOURCE = os.environ.get("XAL_SOURCE_DIR") or os.path.normpath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHECKER = os.path.join(SOURCE, "scripts", "check-thread-safety")
ANNOTATIONS = "platform/xallog/ThreadAnnotations.h"

FILES = {
    "src/cache/Table.h": textwrap.dedent("""\
        #pragma once
        #include "platform/xallog/ThreadAnnotations.h"

        class Table {
         public:
          void Add() {
            xal::LockGuard lock(mu_);
            ++rows_;
          }
          void AddUnlocked() { ++rows_; }
          void Clear();
          int Count();

         private:
          xal::Mutex mu_;
          int rows_ XAL_GUARDED_BY(mu_) = 0;
        };
        """),
    "src/cache/Table.cc": textwrap.dedent("""\
        #include "cache/Table.h"

        void Table::Clear() { rows_ = 0; }
        """),
    # Right only with the definition its compile command gives it.
    "src/cache/Rows.cc": textwrap.dedent("""\
        #include "cache/Table.h"

        int Table::Count() {
        #if XAL_FIXTURE_LOCKED
          xal::LockGuard lock(mu_);
        #endif
          return rows_;
        }
        """),
    # No annotations, and nothing clang would compile.
    "src/plain/Plain.cc": "static_assert(false, \"not analysed\");\n",
}

FINDINGS = (
    "src/cache/Table.cc:3:23: writing variable 'rows_' requires holding mutex 'mu_' exclusively "
    "[-Werror,-Wthread-safety-analysis]\n"
    "src/cache/Table.h:10:26: writing variable 'rows_' requires holding mutex 'mu_' exclusively "
    "[-Werror,-Wthread-safety-analysis]\n")


@unittest.skipUnless(shutil.which("clang++"), "clang++ is not installed")
class CheckThreadSafetyTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="check-thread-safety-")
        self.addCleanup(shutil.rmtree, self.top, True)
        self.build = os.path.join(self.top, "build")
        os.makedirs(os.path.join(self.top, os.path.dirname(ANNOTATIONS)))
        shutil.copy(os.path.join(SOURCE, ANNOTATIONS), os.path.join(self.top, ANNOTATIONS))
        for rel, text in FILES.items():
            os.makedirs(os.path.join(self.top, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(self.top, rel), "w") as f:
                f.write(text)
        os.makedirs(self.build)
        top, gen = self.top, os.path.join(self.build, "gen")
        units = [("top", top), ("search", top + "/src"), ("search", top), ("search", gen),
                 ("target", "xal_platform_log", "INTERFACE_LIBRARY", top + "/platform/xallog"),
                 ("target", "xal_cache", "STATIC_LIBRARY", top + "/src/cache"),
                 ("target", "xal_plain", "STATIC_LIBRARY", top + "/src/plain")]
        with open(os.path.join(self.build, "xal-units.tsv"), "w") as f:
            f.writelines("\t".join(r) + "\n" for r in units)
        # As g++ trees write them: sanitizers, optimisation, warnings and a flag clang does not
        # know.
        flags = (f"-I{top}/src -I{top} -isystem {gen} -O2 -g -fsanitize=address,undefined "
                 "-fconcepts-diagnostics-depth=2 -Wall -Wextra -Werror -std=c++20")
        entries = []
        for rel in ("src/cache/Table.cc", "src/cache/Rows.cc", "src/plain/Plain.cc"):
            defs = "-DXAL_FIXTURE_LOCKED=1 " if rel.endswith("Rows.cc") else ""
            entries.append({"directory": self.build, "file": os.path.join(top, rel),
                            "command": f"/usr/bin/c++ {defs}{flags} -o x.o -c {top}/{rel}"})
        with open(os.path.join(self.build, "compile_commands.json"), "w") as f:
            json.dump(entries, f)

    def check(self, *args):
        done = subprocess.run([CHECKER, "--build", self.build, "--jobs", "3", *args],
                              capture_output=True, text=True)
        return done.returncode, done.stdout, done.stderr

    def test_each_finding_once_from_the_sources_that_include_annotations(self):
        self.assertEqual(self.check(),
                         (1, FINDINGS, "check-thread-safety: 2 units, 2 findings, 0 not compiled\n"))

    def test_all_sources_and_those_clang_cannot_compile(self):
        code, out, err = self.check("--all")
        self.assertEqual(code, 1)
        self.assertTrue(out.startswith(FINDINGS + "src/plain/Plain.cc: clang cannot compile it:\n"
                                       "  src/plain/Plain.cc:1:1: static"), out)
        self.assertEqual(err, "check-thread-safety: 3 units, 2 findings, 1 not compiled\n")

    def test_patterns_keep_the_sources_they_match(self):
        # Rows.cc keeps the rule with the definition its command gives it; the header it
        # includes does not.
        self.assertEqual(self.check("Rows"), (1, FINDINGS.splitlines(keepends=True)[1],
                                              "check-thread-safety: 1 units, 1 findings, 0 not compiled\n"))

    def test_without_a_configured_tree(self):
        os.remove(os.path.join(self.build, "xal-units.tsv"))
        code, out, err = self.check()
        self.assertEqual((code, out), (2, ""))
        self.assertIn("xal-units.tsv", err)


if __name__ == "__main__":
    unittest.main()
