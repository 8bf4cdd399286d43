"""Builds the Debian package of the client from the package preset and checks
what it installs: the client and the web process module it loads, where the
client looks for it; the desktop entry, the AppStream data and the icons,
where the desktop looks for them and as its validators accept them; the
dependencies dpkg-shlibdeps found; and that lintian reports no error.

    check_package.py --source SRC --work DIR [--jobs N]
"""

import argparse
import configparser
import glob
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def run(*command, cwd=None, check=True) -> subprocess.CompletedProcess:
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({done.returncode}):\n{done.stdout[-3000:]}\n"
                             f"{done.stderr[-3000:]}")
    return done


def cache_value(build: str, name: str) -> str:
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise AssertionError(f"{name} is not in the package build's cache")


def png_size(path: str) -> tuple[int, int]:
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG image")
    return struct.unpack(">II", head[16:24])


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        build = ARGS.work
        run("cmake", "-S", ARGS.source, "--preset", "package", "-B", build)
        run("cmake", "--build", build, "-j", str(ARGS.jobs))
        for old in glob.glob(os.path.join(build, "*.deb")):
            os.remove(old)
        run("cpack", "-G", "DEB", cwd=build)
        debs = glob.glob(os.path.join(build, "*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"cpack made {debs}, one package expected")
        cls.deb = debs[0]
        cls.app_id = cache_value(build, "KORVEL_APP_ID")
        cls.prefix = cache_value(build, "CMAKE_INSTALL_PREFIX")
        cls.libdir = os.path.join(cls.prefix, cache_value(build, "CMAKE_INSTALL_LIBDIR"))
        cls.build = build
        cls.scratch = tempfile.TemporaryDirectory(prefix="korvel-package-")
        cls.root = cls.scratch.name
        run("dpkg-deb", "-x", cls.deb, cls.root)
        cls.files = {line.split()[-1].lstrip(".") for line in run("dpkg-deb", "-c", cls.deb).stdout.splitlines()
                     if not line.startswith("d")}

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def installed(self, path: str) -> str:
        self.assertIn(path, self.files, f"{path} is not in the package")
        return os.path.join(self.root, path.lstrip("/"))

    def test_the_client_and_the_web_process_module_it_loads(self):
        client = self.installed(f"{self.prefix}/bin/korvel-desktop")
        self.assertTrue(os.access(client, os.X_OK))
        self.installed(f"{self.prefix}/share/man/man1/korvel-desktop.1.gz")
        module_dir = f"{self.libdir}/{self.app_id}/web-process"
        self.installed(f"{module_dir}/korvel-web-process.so")
        # The engine loads every module of that directory: the client's only.
        self.assertEqual([f for f in self.files if f.startswith(module_dir + "/")],
                         [f"{module_dir}/korvel-web-process.so"])
        with open(client, "rb") as f:
            binary = f.read()
        # The installed client loads the module from the directory fixed when
        # it was built, and a package built for the test origins would reach
        # for the fixture proxy.
        self.assertIn(module_dir.encode() + b"\0", binary)
        self.assertNotIn(os.path.realpath(self.build).encode(), binary)
        self.assertNotIn(b"127.0.0.1:18080", binary)

    def test_the_client_starts_from_its_build_tree(self):
        # The production build run as the README says, before anything is
        # installed: it loads the web process module built beside it and
        # shows its window (the ERP is out of reach here, so the error page).
        client = os.path.join(self.build, "src", "shell", "korvel-desktop")
        # The home holds the runtime folder, whose sockets' paths have at most
        # 107 bytes: in /tmp, whatever TMPDIR is.
        with tempfile.TemporaryDirectory(prefix="kd-", dir="/tmp") as home:
            runtime = os.path.join(home, "run")
            os.mkdir(runtime, 0o700)
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "XDG_RUNTIME_DIR": runtime,
                   "LANG": "C.UTF-8"}
            script = r"""
                "$1" 2>"$HOME/stderr" & client=$!
                while kill -0 $client 2>/dev/null; do
                  if xdotool search --onlyvisible --classname "^$2$" >/dev/null 2>&1; then
                    kill $client; wait $client; exit 0
                  fi
                  sleep 0.2
                done
                wait $client; echo "the client ended ($?) without a window:"; cat "$HOME/stderr"; exit 1
            """
            done = subprocess.run(["timeout", "120", "xvfb-run", "-a", "dbus-run-session", "--", "sh", "-c", script,
                                   "check", client, self.app_id], env=env, capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_the_desktop_entry_names_the_client_its_icon_and_its_window(self):
        path = self.installed(f"{self.prefix}/share/applications/{self.app_id}.desktop")
        validated = run("desktop-file-validate", path, check=False)
        self.assertEqual(validated.returncode, 0, validated.stdout + validated.stderr)
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(path, encoding="utf-8")
        fields = entry["Desktop Entry"]
        self.assertEqual(fields["Name"], "岚舟外贸工具")
        self.assertEqual(fields["Exec"], "korvel-desktop")
        self.assertEqual(fields["Icon"], self.app_id)
        self.assertEqual(fields["StartupWMClass"], self.app_id)
        self.assertEqual(fields["StartupNotify"], "true")

    def test_the_appstream_data_describes_the_desktop_entry(self):
        path = self.installed(f"{self.prefix}/share/metainfo/{self.app_id}.metainfo.xml")
        validated = run("appstreamcli", "validate", "--no-net", path, check=False)
        self.assertEqual(validated.returncode, 0, validated.stdout + validated.stderr)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertIn(f"<id>{self.app_id}</id>", text)
        self.assertIn(f'<launchable type="desktop-id">{self.app_id}.desktop</launchable>', text)

    def test_the_icons_in_the_hicolor_theme(self):
        # Only folders the system's hicolor theme lists are looked in.
        with open("/usr/share/icons/hicolor/index.theme", encoding="utf-8") as f:
            listed = set(re.search(r"^Directories=(.*)$", f.read(), re.M).group(1).split(","))
        icons = sorted(f for f in self.files if f.startswith(f"{self.prefix}/share/icons/"))
        for icon in icons:
            with self.subTest(icon=icon):
                folder = os.path.dirname(icon)[len(f"{self.prefix}/share/icons/hicolor/"):]
                self.assertIn(folder, listed)
        for size in (16, 32, 48, 64, 128, 256, 512):
            with self.subTest(size=size):
                path = self.installed(f"{self.prefix}/share/icons/hicolor/{size}x{size}/apps/{self.app_id}.png")
                self.assertEqual(png_size(path), (size, size))
        self.installed(f"{self.prefix}/share/icons/hicolor/scalable/apps/{self.app_id}.svg")

    def relations(self, field: str) -> list[list[str]]:
        """The field's relations, each as its alternatives' package names."""
        text = run("dpkg-deb", "-f", self.deb, field).stdout
        return [[re.split(r"[ (]", a.strip())[0] for a in r.split("|")] for r in text.split(",") if r.strip()]

    def test_the_dependencies_come_from_the_linked_libraries(self):
        names = {a for r in self.relations("Depends") for a in r}
        for package in ("libgtk-4-1", "libwebkitgtk-6.0-4", "libsecret-1-0", "libsoup-3.0-0", "libglib2.0-0",
                        "ca-certificates", "glib-networking"):
            self.assertIn(package, names)
        # One HTTP stack (the engine's), and no property-list reader: Linux
        # has no Safari whose version it would read.
        for package in ("libcurl4", "libcurl3-gnutls", "libplist3"):
            self.assertNotIn(package, names)

    def test_a_fresh_desktop_gets_what_the_client_needs_beside_its_libraries(self):
        recommends = self.relations("Recommends")
        for relation in (["gnome-keyring"], ["fonts-noto-cjk", "fonts-wqy-microhei", "fonts-wqy-zenhei"],
                         ["gstreamer1.0-plugins-bad"], ["gstreamer1.0-libav"], ["hunspell-en-us", "hunspell-dictionary"]):
            self.assertIn(relation, recommends)

    def test_the_programs_are_hardened(self):
        client = self.installed(f"{self.prefix}/bin/korvel-desktop")
        module = self.installed(f"{self.libdir}/{self.app_id}/web-process/korvel-web-process.so")
        for path in (client, module):
            with self.subTest(path=os.path.basename(path)):
                dynamic = run("readelf", "--dynamic", "--wide", path).stdout
                self.assertRegex(dynamic, r"\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\).*NOW", "not linked with -z now")
                segments = run("readelf", "--program-headers", "--wide", path).stdout
                self.assertIn("GNU_RELRO", segments)
        symbols = run("readelf", "--dyn-syms", "--wide", client).stdout
        self.assertRegex(symbols, r"__\w+_chk@", "no fortified libc call in the client")
        self.assertIn("DYN", run("readelf", "--file-header", client).stdout, "the client is not position-independent")

    def test_lintian_finds_no_error(self):
        done = run("lintian", "--pedantic", "--tag-display-limit", "0", self.deb, check=False)
        report = done.stdout + done.stderr
        errors = [line for line in report.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], report)
        # Warnings are allowed; they are shown.
        print(report.strip(), file=sys.stderr)


def main() -> None:
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--jobs", type=int, default=6)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
