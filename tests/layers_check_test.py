#!/usr/bin/env python3
"""The layer check against a small project of its own: it passes as built,
and each planted breach, of an include or of a link, is reported as such.

    layers_check_test.py CMAKE SOURCE_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CMAKE, SOURCE_DIR = sys.argv[1], os.path.realpath(sys.argv[2])
CHECK = os.path.join(SOURCE_DIR, "scripts", "check-layers.py")

# low <- mid <- top (which links Qt); a test program of mid with a helper
# header of its own, and a benchmark of top.
FIXTURE = {
    "CMakeLists.txt": f"""
        cmake_minimum_required(VERSION 3.25)
        project(fixture LANGUAGES CXX)
        add_library(Qt6::Core INTERFACE IMPORTED)
        foreach(d low mid top tests bench)
          add_subdirectory(${{d}})
        endforeach()
        include({SOURCE_DIR}/scripts/TargetGraph.cmake)
        pr4eye_write_target_graph(${{CMAKE_BINARY_DIR}}/target-graph.tsv)
        """,
    "low/CMakeLists.txt": "add_library(low STATIC Low.cpp)\n",
    "low/Low.h": "#pragma once\n#include <vector>\n",
    "low/Low.cpp": '#include "low/Low.h"\n',
    "mid/CMakeLists.txt": "add_library(mid STATIC Mid.cpp)\ntarget_link_libraries(mid PUBLIC low)\n",
    "mid/Mid.h": '#pragma once\n#include "low/Low.h"\n',
    "mid/Mid.cpp": '#include "Mid.h"\n#include <low/Low.h>\n',
    "top/CMakeLists.txt": "add_library(top STATIC Top.cpp)\ntarget_link_libraries(top PUBLIC mid Qt6::Core)\n",
    "top/Top.h": '#pragma once\n#include "mid/Mid.h"\n#include <QString>\n',
    "top/Top.cpp": '#include "top/Top.h"\n',
    "tests/CMakeLists.txt": "add_executable(mid_test mid_test.cpp)\ntarget_link_libraries(mid_test PRIVATE mid)\n",
    "tests/Helper.h": '#pragma once\n#include "low/Low.h"\n',
    "tests/mid_test.cpp": '#include "tests/Helper.h"\n#include <mid/Mid.h>\n',
    "bench/CMakeLists.txt": "add_executable(bench bench.cpp)\ntarget_link_libraries(bench PRIVATE top)\n",
    "bench/bench.cpp": '#include "top/Top.h"\n',
}

# name: (file, line appended to it, what the check says). A CMakeLists.txt
# plant is a link; the project is configured again.
PLANTS = {
    "quoted include upward": ("mid/Mid.h", '#include "top/Top.h"',
        ['mid/Mid.h:3: mid may not include top/Top.h: it does not link top: #include "top/Top.h"']),
    "angle include upward": ("low/Low.cpp", "#include <mid/Mid.h>",
        ["low/Low.cpp:2: low may not include mid/Mid.h: it does not link mid: #include <mid/Mid.h>"]),
    "include of a library not linked": ("tests/mid_test.cpp", '#include "top/Top.h"',
        ['tests/mid_test.cpp:3: mid_test may not include top/Top.h: it does not link top: #include "top/Top.h"']),
    "helper header counts for its includer": ("tests/Helper.h", "#include <top/Top.h>",
        ["tests/Helper.h:3: mid_test may not include top/Top.h: it does not link top: #include <top/Top.h>"]),
    "benchmark includes a test header": ("bench/bench.cpp", '#include "tests/Helper.h"',
        ["bench/bench.cpp:2: bench may not include tests/Helper.h: it belongs to no library, "
         'only to the programs in tests/: #include "tests/Helper.h"']),
    "Qt in a library without Qt": ("mid/Mid.cpp", "#include <QWidget>",
        ["mid/Mid.cpp:3: mid links no Qt, so it may not include Qt: #include <QWidget>"]),
    "Qt module header, quoted": ("low/Low.h", '#include "QtCore/qglobal.h"',
        ['low/Low.h:3: low links no Qt, so it may not include Qt: #include "QtCore/qglobal.h"']),
    "link cycle": ("low/CMakeLists.txt", "target_link_libraries(low PRIVATE top)",
        ["link cycle: low -> top -> mid -> low",
         "low must build without Qt, but links top -> Qt6::Core"]),
    "a core library links Qt": ("mid/CMakeLists.txt", "target_link_libraries(mid PRIVATE Qt6::Core)",
        ["mid must build without Qt, but links Qt6::Core"]),
    "a new library is held to the rules unnamed": ("CMakeLists.txt",
        "add_library(newlib STATIC low/New.cpp)\nfile(WRITE ${CMAKE_SOURCE_DIR}/low/New.cpp \"#include <QString>\\n\")",
        ["low/New.cpp:1: newlib links no Qt, so it may not include Qt: #include <QString>"]),
}


def write(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("\n".join(l.strip() for l in text.strip().splitlines()) + "\n")


class LayerCheck(unittest.TestCase):
    # One source folder and one build tree for every case: configuring again
    # in the same tree skips the compiler checks.
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="pr4eye-layers-test.")
        cls.source = os.path.join(cls.tmp, "src")
        cls.build = os.path.join(cls.tmp, "build")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def run_check(self, plant=None):
        files = dict(FIXTURE)
        if plant:
            files[plant[0]] = files[plant[0]].rstrip("\n") + "\n" + plant[1]
        shutil.rmtree(self.source, ignore_errors=True)
        write(self.source, files)
        subprocess.run([CMAKE, "-S", self.source, "-B", self.build], check=True, capture_output=True)
        run = subprocess.run([sys.executable, CHECK, self.source, os.path.join(self.build, "target-graph.tsv"),
                              "--qt-free", "low,mid"], capture_output=True, text=True)
        return run.returncode, run.stdout.splitlines()

    def test_the_fixture_passes(self):
        status, out = self.run_check()
        self.assertEqual(status, 0, out)
        self.assertEqual(len(out), 1)
        self.assertIn("links without Qt: low mid", out[0])

    def test_each_plant_is_reported(self):
        for name, (file, line, expected) in PLANTS.items():
            with self.subTest(name):
                status, out = self.run_check((file, line))
                self.assertEqual(status, 1, out)
                for message in expected:
                    self.assertIn(message, out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
