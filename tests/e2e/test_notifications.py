"""WhatsApp's notifications and unread count on the desktop, in the real
client on a session bus with a notification service (python-dbusmock's
notification template) and a launcher listener (harness/desktop.py): once
the user has allowed notifications in the permission dialog (real key
presses), a WhatsApp notification reaches the service with the product's
name and icon; a click on it brings the main window to the front over
another application's window and lets WhatsApp open the chat; the count in
WhatsApp's document title reaches the launcher as a badge while the window
keeps the product's name."""

import subprocess

import harness
from harness import wait_until
from harness import xwin
from test_pane import PaneCase

PRODUCT = "岚舟外贸工具"


class Notifications(PaneCase):
    desktop = True

    def other_application(self) -> int:
        """A window of another program, on top with the keyboard focus."""
        proc = subprocess.Popen(["xmessage", "-geometry", "600x400+0+0", "another application"],
                                env={"DISPLAY": self.display.name, "PATH": "/usr/bin:/bin"},
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(proc.kill)
        window = wait_until(lambda: (xwin.windows_of_class(self.display.name, "xmessage") or [None])[-1], 20,
                            "the other application's window")
        self.client.raise_and_focus(window)
        wait_until(lambda: self.client.focused_window() == window, 10, "the other window to have the focus")
        return window

    def allow_notifications(self, pane) -> None:
        """The user's "允许" in the permission dialog; a client that was given
        it for the profile already answers the page without asking again."""
        # The engine asks only on a user's gesture: a real click in the pane.
        self.drain()
        pane.run("await H.arm('asked', 'return await Notification.requestPermission();');")
        self.click_pane(480, 400)
        main = self.client.main_window()
        dialog = wait_until(lambda: self.fresh("asked") or next((w for w in self.client.windows() if w != main), None),
                            20, "the permission dialog")
        if not isinstance(dialog, list):
            self.client.raise_and_focus(dialog)
            # Refusing has the focus; the user moves to "允许" and presses it.
            xwin.xdotool(self.display.name, "key", "--clearmodifiers", "Tab")
            xwin.xdotool(self.display.name, "key", "--clearmodifiers", "Return")
        outcome = self.fixture.wait_report("asked")
        self.assertTrue(outcome["trusted"])
        self.assertEqual(outcome["value"], "granted")

    def test_a_notification_reaches_the_desktop_and_its_click_presents_the_window_and_opens_the_chat(self):
        pane = self.open_pane()
        self.allow_notifications(pane)
        since = len(self.desktop_services.notifications())
        self.assertEqual(pane.run('return fixture.notify("Anna Schmidt", "Is the offer ready?", "Anna");'),
                         "granted")
        notice = self.desktop_services.wait_notification(
            lambda n: n["id"] > since and n["summary"] == "Anna Schmidt", what="WhatsApp's notification")
        self.assertEqual(notice["app_name"], PRODUCT)
        self.assertEqual(notice["app_icon"], self.config.app_id)
        self.assertEqual(notice["body"], "Is the offer ready?")
        self.assertEqual(notice["actions"][:2], ["default", "查看"])
        self.assertEqual(notice["hints"].get("desktop-entry"), self.config.app_id)

        main = self.client.main_window()
        self.other_application()
        self.drain()
        self.desktop_services.invoke(notice["id"], "default")
        click = self.fixture.wait_report("wa-notification-click")
        self.assertEqual(click["title"], "Anna Schmidt")
        wait_until(lambda: self.client.focused_window() == main, 20, "the main window to have the focus")
        self.assertEqual(pane.run("return fixture.state().state;"), "chat")
        self.assertEqual(self.page.path, "/whatsapp")
        self.assertTrue(self.page.alive())
        self.assertEqual(self.client.window_title(), PRODUCT)

    def test_a_notification_whatsapp_closes_leaves_the_desktop(self):
        pane = self.open_pane()
        self.allow_notifications(pane)
        since = len(self.desktop_services.notifications())
        pane.run('return fixture.notify("Li Wei", "Thanks!", "Li");')
        notice = self.desktop_services.wait_notification(
            lambda n: n["id"] > since and n["summary"] == "Li Wei", what="WhatsApp's notification")
        self.assertNotIn(notice["id"], self.desktop_services.closed())
        pane.run("fixture.closeNotifications(); return null;")
        wait_until(lambda: notice["id"] in self.desktop_services.closed(), 20, "the notice to be closed")

    def test_the_unread_count_in_whatsapps_title_reaches_the_launcher_and_goes_with_the_pane(self):
        pane = self.open_pane()
        self.assertEqual(pane.run("return fixture.setUnread(3);"), "(3) WhatsApp")
        update = self.desktop_services.wait_launcher(lambda p: p.get("count") == 3 and p.get("count-visible"),
                                                     what="a badge of 3")
        self.assertEqual(update["uri"], f"application://{self.config.app_id}.desktop")
        self.assertEqual(self.client.window_title(), PRODUCT)
        pane.run("return fixture.setUnread(0);")
        self.desktop_services.wait_launcher(lambda p: p.get("count") == 0 and not p.get("count-visible"),
                                            what="no badge")
        pane.run("return fixture.setUnread(12);")
        self.desktop_services.wait_launcher(lambda p: p.get("count") == 12, what="a badge of 12")
        count = len(self.desktop_services.launcher_updates())
        self.assertIs(self.layout({"action": "release"}), False)
        wait_until(lambda: any(not u["properties"]["count-visible"]
                               for u in self.desktop_services.launcher_updates()[count:]), 20,
                   "the badge to go with the pane")


if __name__ == "__main__":
    harness.main()
