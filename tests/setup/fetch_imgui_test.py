#!/usr/bin/env python3
"""tools/fetch-source.sh imgui against a local file-based apt source (no network): which Dear ImGui
source it takes when the archive moves on, how it checks it, and what it says.

Each case builds a flat apt repository in a scratch folder holding fake imgui source packages (a
tiny orig tarball with an imgui.h of the version's number, and a .dsc), points the script at it
with VELVRA_IMGUI_APT_SOURCES, and unpacks into a scratch third_party (VELVRA_THIRD_PARTY)."""

import hashlib
import io
import lzma
import os
import pathlib
import subprocess
import tarfile
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "tools" / "fetch-source.sh"
PINNED = "1.92.2b+ds-1"
PINNED_SHA256 = "e7bd201d56b5ee90d24d5dac85e5c12f98bdb95410252a62d27b7f89e4566d48"


def upstream(version):
    return version.split(":")[-1].rsplit("-", 1)[0]


class Repo:
    """A flat apt source: the files of each package and a hand-written Sources index."""

    def __init__(self, folder):
        self.folder = folder
        self.folder.mkdir(parents=True)
        self.stanzas = []
        self.orig_sha256 = {}

    def add(self, version, orig_bytes=None):
        up = upstream(version)
        if orig_bytes is None:
            header = f'#define IMGUI_VERSION       "{up.split("+")[0]}"\n'.encode()
            raw = io.BytesIO()
            with tarfile.open(fileobj=raw, mode="w") as tar:
                info = tarfile.TarInfo(f"imgui-{up.split('+')[0]}/imgui.h")
                info.size = len(header)
                tar.addfile(info, io.BytesIO(header))
            orig_bytes = lzma.compress(raw.getvalue())
        orig = f"imgui_{up}.orig.tar.xz"
        (self.folder / orig).write_bytes(orig_bytes)
        self.orig_sha256[version] = hashlib.sha256(orig_bytes).hexdigest()
        dsc_name = f"imgui_{version.split(':')[-1]}.dsc"
        dsc = (f"Format: 3.0 (quilt)\nSource: imgui\nBinary: libimgui-dev\nVersion: {version}\n"
               f"Maintainer: Test <test@example.invalid>\nArchitecture: any\n").encode()
        (self.folder / dsc_name).write_bytes(dsc)
        files = [(orig, orig_bytes), (dsc_name, dsc)]
        md5 = "".join(f" {hashlib.md5(b).hexdigest()} {len(b)} {n}\n" for n, b in files)
        sha = "".join(f" {hashlib.sha256(b).hexdigest()} {len(b)} {n}\n" for n, b in files)
        self.stanzas.append(
            f"Package: imgui\nBinary: libimgui-dev\nVersion: {version}\n"
            f"Maintainer: Test <test@example.invalid>\nArchitecture: any\nFormat: 3.0 (quilt)\n"
            f"Directory: .\nFiles:\n{md5}Checksums-Sha256:\n{sha}")
        (self.folder / "Sources").write_text("\n".join(self.stanzas))


class FetchImgui(unittest.TestCase):
    def setUp(self):
        self.scratch = pathlib.Path(tempfile.mkdtemp(prefix="fetch-imgui-"))
        self.repo = Repo(self.scratch / "repo")
        self.third_party = self.scratch / "third_party"
        self.sources = self.scratch / "sources.list"
        self.sources.write_text(f"deb-src [trusted=yes] file:{self.repo.folder} ./\n")

    def tearDown(self):
        subprocess.run(["rm", "-rf", str(self.scratch)], check=False)

    def fetch(self, **env):
        environment = dict(os.environ, VELVRA_IMGUI_APT_SOURCES=str(self.sources),
                           VELVRA_THIRD_PARTY=str(self.third_party))
        environment.pop("VELVRA_IMGUI_VERSION", None)
        environment.pop("VELVRA_IMGUI_SHA256S", None)
        environment.update(env)
        return subprocess.run(["bash", str(SCRIPT), "imgui"], env=environment, capture_output=True, text=True, timeout=120)

    def record(self):
        lines = (self.third_party / "imgui.version").read_text().splitlines()
        return dict(line.split("=", 1) for line in lines)

    def assertUnpacked(self, result, version, verified):
        self.assertEqual(result.returncode, 0, result.stderr)
        record = self.record()
        self.assertEqual(record["version"], version)
        self.assertEqual(record["verified"], verified)
        self.assertEqual(record["sha256"], self.repo.orig_sha256[version])
        folder = upstream(version).split("+")[0]
        self.assertEqual(record["dir"], f"imgui-{folder}")
        self.assertIn(f'"{folder}"', (self.third_party / record["dir"] / "imgui.h").read_text())

    def test_choice_among_offered_versions(self):
        # (offered, known hashes added, expected choice, verified); the pinned one is faked with
        # the known hash by giving the table its fake's hash.
        cases = [
            ("pinned present beside newer ones", [PINNED, "1.92.4+ds-1", "1.93.0+ds-1"], True, PINNED, "yes"),
            ("pinned gone: newest 1.92 by Debian order, known hash",
             ["1.91.9+ds-1", "1.92.3+ds-1", "1.92.10+ds-1", "1.92.10~rc1+ds-1", "1.93.0+ds-1"], True,
             "1.92.10+ds-1", "yes"),
            ("pinned gone: a newer Debian revision of the pinned upstream, known hash",
             ["1.92.2b+ds-2", "1.92.1+ds-1"], True, "1.92.2b+ds-2", "yes"),
            ("pinned gone: unknown hash", ["1.92.5+ds-1"], False, "1.92.5+ds-1", "no"),
        ]
        for name, offered, known, choice, verified in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                for version in offered:
                    self.repo.add(version)
                hashes = " ".join(f"{upstream(v)}={h}" for v, h in self.repo.orig_sha256.items()) if known else ""
                result = self.fetch(VELVRA_IMGUI_SHA256S=hashes)
                self.assertUnpacked(result, choice, verified)
                if choice != PINNED:
                    self.assertIn(f"the pinned {PINNED} is no longer offered", result.stderr)
                    self.assertIn(f"taking {choice}", result.stderr)
                if verified == "no":
                    # Version and hash where CI logs show them.
                    self.assertIn(f"version {choice}, SHA-256 {self.repo.orig_sha256[choice]}", result.stderr)
                else:
                    self.assertNotIn("unverified", result.stderr)

    def test_pinned_with_its_real_hash_is_refused_when_the_bytes_differ(self):
        self.repo.add(PINNED)  # a fake: not the bytes the real hash belongs to
        result = self.fetch()
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"has SHA-256 {self.repo.orig_sha256[PINNED]}, expected {PINNED_SHA256}", result.stderr)
        self.assertFalse((self.third_party / "imgui.version").exists())
        self.assertFalse((self.third_party / "imgui-1.92.2b").exists())

    def test_known_newer_version_with_other_bytes_is_refused(self):
        self.repo.add("1.92.4+ds-1")
        result = self.fetch(VELVRA_IMGUI_SHA256S="1.92.4+ds=" + "0" * 64)
        self.assertEqual(result.returncode, 1)
        self.assertIn("refused", result.stderr)
        self.assertFalse((self.third_party / "imgui.version").exists())

    def test_no_192_stops_and_says_what_to_do(self):
        for version in ["1.91.9+ds-1", "1.93.0+ds-1"]:
            self.repo.add(version)
        result = self.fetch()
        self.assertEqual(result.returncode, 1)
        self.assertIn("offers no Dear ImGui 1.92 source", result.stderr)
        self.assertIn("seen: 1.91.9+ds-1 1.93.0+ds-1", result.stderr)
        self.assertIn("VELVRA_IMGUI_VERSION", result.stderr)
        self.assertIn(f"{self.third_party}/imgui", result.stderr)
        # The way out it names works: an explicit version, outside 1.92 with a warning.
        result = self.fetch(VELVRA_IMGUI_VERSION="1.93.0+ds-1")
        self.assertUnpacked(result, "1.93.0+ds-1", "no")
        self.assertIn("outside the 1.92 line", result.stderr)

    def test_rerun_fetches_nothing_and_a_new_request_refetches(self):
        self.repo.add("1.92.5+ds-1")
        self.repo.add("1.92.6+ds-1")
        self.assertUnpacked(self.fetch(), "1.92.6+ds-1", "no")
        # The source is gone: a re-run must not need it.
        self.sources.write_text(f"deb-src [trusted=yes] file:{self.scratch}/nowhere ./\n")
        again = self.fetch()
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(again.stderr, "")
        self.sources.write_text(f"deb-src [trusted=yes] file:{self.repo.folder} ./\n")
        self.assertUnpacked(self.fetch(VELVRA_IMGUI_VERSION="1.92.5+ds-1"), "1.92.5+ds-1", "no")
        missing = self.fetch(VELVRA_IMGUI_VERSION="1.92.7+ds-1")
        self.assertEqual(missing.returncode, 1)
        self.assertIn("VELVRA_IMGUI_VERSION=1.92.7+ds-1 is not offered", missing.stderr)

    def test_a_source_tree_of_ones_own_is_used_as_it_is(self):
        tree = self.third_party / "imgui"
        tree.mkdir(parents=True)
        (tree / "imgui.h").write_text('#define IMGUI_VERSION       "1.92.9"\n')
        result = self.fetch()  # the empty repository is never read
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("1.92.9", result.stderr)


if __name__ == "__main__":
    unittest.main()
