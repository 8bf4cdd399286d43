"""Downloads people can see, in the real client on a session bus with a
notification service and a launcher listener (harness/desktop.py): a saved
download says so with the file's name and actions that open it and its
folder, a failed one says why and leaves no file, a name longer than the
file system allows is shortened and saved, a large download shows its
progress on the launcher, and the WhatsApp pane saves the documents its
page hands over as blob: URLs of its own origin, and nothing else."""

import json
import os
import threading
import urllib.parse

import harness
from harness import Answer, wait_until
from test_pane import PaneCase

PRODUCT = "岚舟外贸工具"
NAME_MAX = 255
SAVED = "下载完成"
FAILED = "下载失败"


def register_file_handler(home, mime_types=("text/plain", "application/pdf", "application/octet-stream",
                                             "inode/directory")) -> None:
    """Makes the home's recording handler the desktop's handler for files of
    these types and for folders too, so what the client opens is recorded."""
    desktop = os.path.join(home.data_home, "applications", "korvel-e2e-recorder.desktop")
    with open(desktop) as f:
        text = f.read()
    text = text.replace("MimeType=", "MimeType=" + "".join(f"{m};" for m in mime_types), 1)
    with open(desktop, "w") as f:
        f.write(text)
    mimeapps = os.path.join(home.config_home, "mimeapps.list")
    with open(mimeapps) as f:
        lines = f.read().splitlines()
    at = lines.index("[Added Associations]")
    defaults = [f"{m}=korvel-e2e-recorder.desktop" for m in mime_types]
    added = [f"{m}=korvel-e2e-recorder.desktop;" for m in mime_types]
    lines = lines[:at] + defaults + lines[at:] + added
    with open(mimeapps, "w") as f:
        f.write("\n".join(lines) + "\n")


def opened_path(url: str) -> str:
    """A handed-over file as a path, whether it came as a path or a file: URI."""
    return urllib.parse.unquote(urllib.parse.urlsplit(url).path) if url.startswith("file://") else url


class DownloadCase(harness.ClientTestCase):
    desktop = True
    autostart = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        register_file_handler(cls.home)
        cls.client = cls.start_client()
        cls.page = cls.fixture.wait_page(path=cls.start_path or "/", timeout=30)

    def blob_download(self, page, name: str, text: str) -> None:
        page.run(f"""
            const url = URL.createObjectURL(new Blob([{json.dumps(text)}], {{type: "text/plain"}}));
            H.link(url, {{download: {json.dumps(name)}}});
            await H.barrier();
        """)

    def notices(self, since: int = 0) -> list[dict]:
        return self.desktop_services.notifications()[since:]

    def wait_notice(self, title: str, body_start: str, since: int) -> dict:
        return self.desktop_services.wait_notification(
            lambda n: n["id"] > since and n["summary"] == title and n["body"].startswith(body_start),
            what=f"the notice {title!r} for {body_start!r}")


class Downloads(DownloadCase):

    def test_a_saved_download_says_so_and_its_actions_open_the_file_and_its_folder(self):
        since = len(self.notices())
        self.blob_download(self.page, "offer.txt", "the offer")
        self.home.wait_download("offer.txt", b"the offer")
        notice = self.wait_notice(SAVED, "offer.txt", since)
        self.assertEqual(notice["app_name"], PRODUCT)
        self.assertEqual(notice["app_icon"], self.config.app_id)
        self.assertEqual(notice["hints"].get("desktop-entry"), self.config.app_id)
        actions = dict(zip(notice["actions"][::2], notice["actions"][1::2]))
        self.assertEqual(set(actions), {"default", "open", "open-folder"})
        self.assertEqual(actions["open-folder"], "打开所在文件夹")

        path = os.path.join(self.home.downloads_dir, "offer.txt")
        self.desktop_services.invoke(notice["id"], "open")
        wait_until(lambda: path in [opened_path(u) for u in self.home.launched()], 20,
                   f"{path} to be opened (handed over: {self.home.launched()})")
        # No file manager on this bus selects the file: the folder is opened.
        self.desktop_services.invoke(notice["id"], "open-folder")
        self.assertIn(path, [opened_path(u) for u in self.home.launched()])

        notice = self.notices(since)[-1]
        # A second action of the same notice does nothing: it was used up.
        before = len(self.home.launched())
        self.blob_download(self.page, "second.txt", "two")
        second = self.wait_notice(SAVED, "second.txt", notice["id"])
        self.desktop_services.invoke(second["id"], "open-folder")
        folder = self.home.downloads_dir
        wait_until(lambda: folder in [opened_path(u).rstrip("/") for u in self.home.launched()[before:]], 20,
                   f"the folder {folder} to be opened (handed over: {self.home.launched()})")

    def test_names_longer_than_the_file_system_allows_are_shortened_and_saved(self):
        cases = [("a" * 300 + ".pdf", "aaaa", ".pdf"), ("长" * 120 + ".docx", "长长长", ".docx"), ("长" * 120, "长长长", "")]
        for suggested, start, extension in cases:
            with self.subTest(name=suggested[:8] + "…", length=len(suggested.encode())):
                since = len(self.notices())
                had = set(self.home.downloads())
                # Over HTTP, where the engine writes a partial file beside
                # the destination while the transfer runs.
                path = f"/long-{len(had)}-{len(suggested)}"
                self.fixture.route(path, Answer(200, [
                    ("Content-Type", "application/octet-stream"),
                    ("Content-Disposition", f"attachment; filename*=UTF-8''{urllib.parse.quote(suggested)}")],
                    ("long " + extension).encode()))
                self.page.run(f"H.link({json.dumps(path)}); await H.barrier();")
                saved = wait_until(lambda: set(self.home.downloads()) - had, 20,
                                   f"a new file (directory: {self.home.downloads()})")
                self.assertEqual(len(saved), 1, saved)
                name = saved.pop()
                self.home.wait_download(name, ("long " + extension).encode())
                self.assertTrue(name.startswith(start) and name.endswith(extension), name)
                # The engine's partial file ("NAME.wkdownload") had to fit too.
                self.assertLessEqual(len(name.encode()) + len(".wkdownload"), NAME_MAX, name)
                self.assertGreaterEqual(len(name.encode()), NAME_MAX - len(".wkdownload") - 3, name)
                self.wait_notice(SAVED, name, since)

    def test_a_large_download_shows_its_progress_on_the_launcher(self):
        body = bytes(range(256)) * (4 * 4096)  # 4 MiB
        go_on = threading.Event()
        self.fixture.route("/large.bin", Answer(
            200, [("Content-Type", "application/octet-stream"),
                  ("Content-Disposition", 'attachment; filename="large.bin"')], body,
            hold_after=len(body) // 4, hold=go_on))
        since = len(self.notices())
        self.page.run('H.link("/large.bin"); await H.barrier();')
        held = self.desktop_services.wait_launcher(
            lambda p: p.get("progress-visible") and 0.2 <= p.get("progress", 0) <= 0.3,
            what="the launcher to show a quarter of the download")
        self.assertTrue(held["uri"].endswith(self.config.app_id + ".desktop"), held)
        go_on.set()
        self.home.wait_download("large.bin", body, timeout=30)
        self.wait_notice(SAVED, "large.bin", since)
        last = self.desktop_services.launcher_updates()[-1]["properties"]
        self.assertFalse(last["progress-visible"], last)

    def test_a_failed_download_says_why_and_leaves_no_file(self):
        self.fixture.route("/cut.bin", Answer(
            200, [("Content-Type", "application/octet-stream"),
                  ("Content-Disposition", 'attachment; filename="cut.bin"')], b"x" * 100000,
            hold_after=1000, cut=True))
        since = len(self.notices())
        had = set(self.home.downloads())
        self.page.run('H.link("/cut.bin"); await H.barrier();')
        notice = self.wait_notice(FAILED, "cut.bin", since)
        self.assertIn("未保存", notice["body"])
        # Nothing of it stays: neither the reserved name nor a partial file.
        wait_until(lambda: set(self.home.downloads()) == had, 10,
                   f"no file of the failed download (directory: {self.home.downloads()})")
        self.assertEqual([n for n in self.notices(since) if n["summary"] == SAVED], [])

    def test_a_download_folder_that_cannot_be_made_says_so(self):
        folder = self.home.downloads_dir
        kept = folder + ".kept"
        os.rename(folder, kept)
        try:
            with open(folder, "w") as f:
                f.write("a file where the folder should be")
            since = len(self.notices())
            self.blob_download(self.page, "nowhere.txt", "lost?")
            notice = self.wait_notice(FAILED, "nowhere.txt", since)
            self.assertIn("无法在下载文件夹中创建文件", notice["body"])
        finally:
            os.remove(folder)
            os.rename(kept, folder)


class PaneDownloads(PaneCase):
    """The pane's own documents: blob: URLs its WhatsApp page made."""

    desktop = True

    def test_a_document_the_whatsapp_page_hands_over_is_saved_and_nothing_from_elsewhere(self):
        pane = self.open_pane()
        since = len(self.desktop_services.notifications())
        had = set(self.home.downloads())
        url = pane.run('return await fixture.downloadDocument("客户合同.pdf", "contract from the chat");')
        self.assertTrue(url.startswith(f"blob:https://{self.config.whatsapp_host}/"), url)
        self.home.wait_download("客户合同.pdf", b"contract from the chat")
        self.desktop_services.wait_notification(
            lambda n: n["id"] > since and n["summary"] == SAVED and n["body"] == "客户合同.pdf")

        # A data: URL and another site's file are not WhatsApp's documents.
        pane.run("""
            H.link("data:text/plain,from%20a%20data%20URL", {download: "data.txt"});
            H.link("https://other.korvel.test/__harness/file/other.txt?body=elsewhere", {download: "other.txt"});
            await H.barrier();
        """)
        pane.run('return await fixture.downloadDocument("after.txt", "after the refusals");')
        self.home.wait_download("after.txt", b"after the refusals")
        self.assertEqual(set(self.home.downloads()), had | {"客户合同.pdf", "after.txt"})
        # The pane is still WhatsApp's page.
        self.assertTrue(pane.alive())
        self.assertEqual(pane.eval("location.origin"), f"https://{self.config.whatsapp_host}")

    def test_an_export_the_workspace_page_makes_is_saved_and_the_pane_stays(self):
        self.open_pane()
        self.page.run("""
            const url = URL.createObjectURL(new Blob(["customer;country"], {type: "text/csv"}));
            H.link(url, {download: "customers.csv"});
            await H.barrier();
        """)
        self.home.wait_download("customers.csv", b"customer;country")
        # The page is still the workspace, and its pane and lease are still there.
        self.hold_screen(self.pane_shown())
        self.assertIs(self.show(), True)


if __name__ == "__main__":
    harness.main()
