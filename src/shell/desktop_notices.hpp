#pragma once

// The client on the desktop beyond its windows, over the session bus: short
// notices through the desktop's notification service
// (org.freedesktop.Notifications), and the launcher's entry for the client
// (com.canonical.Unity.LauncherEntry, which docks, panels and task bars
// read): the unread count as a badge, the running downloads as progress.
// Without a session bus or a notification service nothing is shown and
// nothing fails.

#include <gio/gio.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvel::shell {

class DesktopNotices {
 public:
  // Main thread. The one of the process, made on first use.
  [[nodiscard]] static DesktopNotices& instance();

  struct Action {
    std::string key;  // "default" is a click on the notice itself
    std::string label;
  };
  struct Notice {
    std::string title;
    std::string body;  // plain text
    std::vector<Action> actions;
    std::string category;  // the notification service's category hint ("transfer.complete"), or empty
  };
  // Main thread. The user chose the action `key` of a notice; `activation_token`
  // is what the service handed over to bring a window to the front (empty when
  // it sent none).
  using Picked = std::function<void(const std::string& key, const std::string& activation_token)>;

  // Main thread. Shows `notice` with the product's name and icon; `picked`
  // runs at most once. Returns the notice's handle for withdraw.
  unsigned long show(Notice notice, Picked picked);
  // Main thread. Takes a notice off the screen; its action no longer runs.
  void withdraw(unsigned long handle);

  // Main thread. The badge on the launcher: the count, none for 0.
  void set_unread(unsigned count);
  // Main thread. The progress bar on the launcher, none without a fraction.
  void set_progress(std::optional<double> fraction);

 private:
  DesktopNotices();
  struct Shown {
    std::optional<guint32> id;  // once the service has answered
    Picked picked;
    std::string activation_token;
  };
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                        GVariant* parameters, gpointer self) noexcept;
  static void on_notified(GObject* source, GAsyncResult* result, gpointer data) noexcept;
  static void on_query(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                       GDBusMethodInvocation* invocation, gpointer self) noexcept;
  Shown* find(guint32 id, unsigned long* handle = nullptr);
  void close_on_service(guint32 id);
  GVariant* launcher_properties() const;
  void update_launcher();

  GDBusConnection* bus_ = nullptr;  // the shared session bus; never released
  bool body_markup_ = false;        // the service reads markup in bodies
  unsigned long next_handle_ = 1;
  std::map<unsigned long, Shown> shown_;
  unsigned unread_ = 0;
  std::optional<double> progress_;
  std::string launcher_path_;
};

}  // namespace korvel::shell
