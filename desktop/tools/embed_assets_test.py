#!/usr/bin/env python3
"""embed_assets embeds a finished page export or stops the build with a message.

    embed_assets_test.py <path to embed_assets>
"""
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = None

INDEX = b"<!doctype html><div id=root></div><script src=/_expo/static/js/web/entry.js></script>"
SCRIPT = b"console.log('page')\n" * 40


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path) as f:
        return f.read()


def manifest(files):
    lines = ["vesket-export 1", "inputs 0123abcd"] + [f"{len(data)} {name}" for name, data in sorted(files.items())]
    return ("\n".join(lines) + "\n").encode()


class EmbedAssets(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dist = os.path.join(self.tmp.name, "dist with space")
        self.out = os.path.join(self.tmp.name, "page_assets.cpp")
        self.dep = os.path.join(self.tmp.name, "page_assets.d")
        self.files = {"index.html": INDEX, "_expo/static/js/web/entry.js": SCRIPT}

    def tearDown(self):
        self.tmp.cleanup()

    def export(self, files=None, listed=None):
        files = self.files if files is None else files
        for name, data in files.items():
            write(os.path.join(self.dist, name), data)
        write(os.path.join(self.dist, ".vesket-export"), manifest(files if listed is None else listed))

    def run_tool(self):
        return subprocess.run([TOOL, self.dist, self.out, "page_assets", self.dep], capture_output=True, text=True)

    def test_a_finished_export_is_embedded_whole_and_named_in_the_depfile(self):
        self.export()
        run = self.run_tool()
        self.assertEqual(run.returncode, 0, run.stderr)
        source = read(self.out)
        self.assertIn('{"/index.html", "", std::span<const std::uint8_t>(', source)
        self.assertIn('{"/_expo/static/js/web/entry.js", "", ', source)
        self.assertIn(f"), {len(SCRIPT)}}}", source)
        self.assertNotIn(".vesket-export", source)
        deps = read(self.dep)
        self.assertTrue(deps.startswith(self.out + ":"), deps)
        escaped = self.dist.replace(" ", "\\ ")
        for name in [".vesket-export", "index.html", "_expo/static/js/web/entry.js"]:
            self.assertIn(f"{escaped}/{name}", deps)

    def test_a_missing_empty_or_unfinished_export_stops_the_build(self):
        cases = [
            ("no folder", lambda: None, "does not exist: export the page first"),
            ("no manifest (an export still running)",
             lambda: [write(os.path.join(self.dist, n), d) for n, d in self.files.items()],
             "is not a finished page export"),
            ("an export of no files", lambda: self.export(files={}), "is empty"),
            ("no index.html", lambda: self.export(files={"a.js": SCRIPT}), "has no index.html"),
            ("a listed file is missing",
             lambda: self.export(files={"index.html": INDEX}, listed=self.files),
             "is incomplete: _expo/static/js/web/entry.js is missing"),
            ("a file cut short",
             lambda: self.export(files={"index.html": INDEX, "_expo/static/js/web/entry.js": SCRIPT[:100]},
                                 listed=self.files),
             f"entry.js has 100 bytes, the manifest says {len(SCRIPT)}"),
            ("a file the manifest does not list",
             lambda: self.export(files={**self.files, "stale.js": b"x"}, listed=self.files),
             "holds stale.js, which its manifest does not list"),
            ("not a manifest", lambda: (self.export(), write(os.path.join(self.dist, ".vesket-export"), b"{}\n")),
             "is not a page export manifest"),
        ]
        for name, make, message in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                make()
                run = self.run_tool()
                self.assertEqual(run.returncode, 1, run.stdout)
                self.assertIn(message, run.stderr)
                self.assertFalse(os.path.exists(self.out), "nothing is generated")


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main(verbosity=2)
