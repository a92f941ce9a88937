#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""scripts/changelog-render: what CHANGELOG.md becomes in the Debian changelog
and the metainfo's releases, and the changelogs it refuses."""
import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "changelog-render")
loader = importlib.machinery.SourceFileLoader("changelog_render", SCRIPT)
spec = importlib.util.spec_from_loader("changelog_render", loader)
render = importlib.util.module_from_spec(spec)
loader.exec_module(render)

GOOD = """# Changelog

Some words about the file.

## [Unreleased]
### Added
- Not released yet.

## [1.1.0] - 2026-12-20
### Fixed
- A `kestvpn` fix that is long enough to wrap onto the next line of the file,
  continued here with <markup> & an [address](https://example.invalid).
### Security
- Second kind.

## [1.0.0] - 2026-12-17
### Added
- First release.
"""

TEMPLATE = """<?xml version="1.0" encoding="UTF-8"?>
<component>
  <id>x</id>
  @RELEASES@
</component>
"""


def run(mode, text, version, extra):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "CHANGELOG.md")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        template = os.path.join(d, "t.xml.in")
        with open(template, "w", encoding="utf-8") as f:
            f.write(TEMPLATE)
        args = [sys.executable, SCRIPT, mode, path, version] + ([template] if extra == "template" else extra)
        return subprocess.run(args, capture_output=True, text=True, check=False)


class ChangelogRenderTest(unittest.TestCase):
    def test_debian_changelog_has_every_release_newest_first(self):
        out = run("debian", GOOD, "1.1.0", ["A B <a@b.example>"])
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = out.stdout.splitlines()
        self.assertEqual(lines[0], "kestvpn (1.1.0) stable; urgency=medium")
        self.assertIn(" -- A B <a@b.example>  Sun, 20 Dec 2026 00:00:00 +0000", lines)
        self.assertIn("kestvpn (1.0.0) stable; urgency=medium", lines)
        self.assertNotIn("Not released yet", out.stdout)
        self.assertTrue(all(len(line) <= 80 for line in lines), out.stdout)
        # The wrapped item is one entry, in plain text.
        entry = " ".join(line.strip() for line in lines[2:5])
        self.assertTrue(entry.startswith("* Fixed: A kestvpn fix that is long enough to wrap onto the next line "
                                         "of the file, continued here with <markup> & an address."), entry)

    def test_metainfo_releases_are_valid_xml_with_each_item(self):
        out = run("appstream", GOOD, "1.1.0", "template")
        self.assertEqual(out.returncode, 0, out.stderr)
        releases = ET.fromstring(out.stdout).find("releases")
        self.assertEqual([(r.get("version"), r.get("date")) for r in releases],
                         [("1.1.0", "2026-12-20"), ("1.0.0", "2026-12-17")])
        items = [li.text for li in releases[0].iter("li")]
        self.assertEqual(items[0], "A kestvpn fix that is long enough to wrap onto the next line of the file, "
                                   "continued here with <markup> & an address.")
        self.assertEqual(items[1], "Second kind.")

    def test_refusals(self):
        table = [
            ("the project's version is not the newest release", GOOD, "1.2.0", "add a '## [1.2.0] - DATE' section"),
            ("an older version", GOOD, "1.0.0", "newest release in the changelog is 1.1.0"),
            ("a release without a date", GOOD.replace("[1.0.0] - 2026-12-17", "[1.0.0]"), "1.1.0", "needs a date"),
            ("releases out of order", GOOD.replace("2026-12-17", "2026-12-21"), "1.1.0", "dated after"),
            ("a release twice", GOOD.replace("[1.0.0]", "[1.1.0]"), "1.1.0", "appears twice"),
            ("a release without items", GOOD.replace("- First release.\n", ""), "1.1.0", "lists no change"),
            ("an item outside a kind", GOOD.replace("### Added\n", ""), "1.1.0", "before any '### ' kind"),
            ("a stray line", GOOD.replace("- Second kind.", "Second kind."), "1.1.0", "no item, kind or release"),
        ]
        for name, text, version, message in table:
            for mode, extra in (("debian", ["M <m@example.invalid>"]), ("appstream", "template")):
                with self.subTest(name, mode=mode):
                    out = run(mode, text, version, extra)
                    self.assertEqual(out.returncode, 1, out.stdout)
                    self.assertEqual(out.stdout, "")
                    self.assertIn(message, out.stderr)


if __name__ == "__main__":
    unittest.main()
