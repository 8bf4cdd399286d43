#pragma once

// What the portable core needs from the desktop shell. The GTK/WebKitGTK layer
// implements these; unit tests use fakes.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel {

// A rectangle in logical points with a top-left origin, y downwards.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A web view as commands see it. Every member may be called from any thread:
// the shell keeps the label and the current URL readable off the main thread
// and carries hide and close over to the main thread itself.
class WebView {
 public:
  virtual ~WebView() = default;
  [[nodiscard]] virtual std::string label() const = 0;
  // The URL the web view currently shows; nothing when it cannot be read
  // (the view is gone, or has not loaded anything yet).
  [[nodiscard]] virtual std::optional<std::string> current_url() const = 0;
  // Both hand their request to the main thread and return; an error means
  // the shell could not take the request.
  virtual std::expected<void, std::string> hide() = 0;
  // Closes the web view and forgets it: a later lookup by label finds nothing.
  virtual std::expected<void, std::string> close() = 0;

  // Any thread. Reloads the view's page on the main thread.
  virtual std::expected<void, std::string> reload() = 0;

  // Any thread. Places a child view over the main web view of its window:
  // `frame` in the main view's logical coordinates, `covers` relative to the
  // frame's top-left corner. Covered parts are not drawn and let clicks
  // through to the page underneath. On the main thread, at the moment of
  // placement, the view is shown when `visible` reads true and hidden
  // otherwise.
  virtual std::expected<void, std::string> place(Rect frame, std::vector<Rect> covers,
                                                 std::shared_ptr<const std::atomic<bool>> visible) = 0;

  // Any thread. Gives the view the keyboard focus, but only when its window
  // is the active window, so a background client never takes the focus.
  virtual std::expected<void, std::string> focus_if_window_active() = 0;

  // How a script's value comes back. `json`: the value as JSON text ("null"
  // for undefined). `text`: the value must be a string, and its characters
  // come back as they are, without JSON escaping (for large answers that
  // are JSON text already); any other value is an error.
  enum class ResultForm { json, text };

  // A script's outcome: its value in the requested form, or the engine's
  // error message.
  using ScriptResult = std::expected<std::string, std::string>;

  // Any thread. Evaluates `script` in the page's own world on the main thread
  // and calls `done` exactly once with the outcome, on the main thread; a
  // view that is gone answers an error there, and a shell whose event loop
  // has ended answers one at once on the calling thread.
  virtual void evaluate(std::string script, ResultForm form, std::function<void(ScriptResult)> done) = 0;

  // Named string arguments of a function call.
  using Arguments = std::vector<std::pair<std::string, std::string>>;

  // Any thread. Calls, in the page's own world on the main thread, a
  // function whose body is `body` and whose parameters are the names of
  // `arguments`, each bound to its string, and calls `done` as `evaluate`
  // does. A returned promise answers with the value it settles to. A body
  // that stays the same from call to call is compiled once by the engine,
  // whatever the arguments, where a script text that carries its arguments
  // is compiled anew each time.
  virtual void call(std::string body, Arguments arguments, ResultForm form,
                    std::function<void(ScriptResult)> done) = 0;
};

// A child web view to add over the main web view of `parent`'s window.
struct ChildWebViewRequest {
  std::string label;
  std::string url;  // loaded once the view exists
  std::shared_ptr<WebView> parent;
  Rect frame;
  // The user agent; nothing keeps the engine's default.
  std::optional<std::string> user_agent;
  // The web data store: a persistent store of its own under this identifier
  // (a lower-case UUID, which names its folders), or an ephemeral one that
  // keeps nothing when nothing is given.
  std::optional<std::string> data_store;
  // Media streams and Web Audio for pages that record and play sound, and
  // sound that may start without a user's click (the page's own recorder
  // starts its audio when a script clicks its microphone).
  bool media = false;

  // Permission requests of the page (notifications, the microphone) are put
  // to the user in a dialog that names `site_name` ("WhatsApp Web"); the
  // page's host when it is empty. The answers are kept for the life of the
  // process under `permission_key`: when nothing is given, the data store's
  // identifier, or for an ephemeral store this view alone.
  std::string site_name;
  std::optional<std::string> permission_key;

  enum class LoadEvent { started, finished };
  // Main thread, each of them. Every navigation of any frame of the view is
  // allowed exactly when `allow_navigation` answers true; refused ones go
  // nowhere. A request for a new window opens nothing and is reported to
  // `new_window` (which may be empty). `page_load` hears the page's load
  // starting and finishing, with the page's URL.
  std::function<bool(std::string_view url)> allow_navigation;
  std::function<void(std::string_view url)> new_window;
  std::function<void(LoadEvent event, std::string_view url)> page_load;
  // Main thread. The view's web process ended (it crashed, the system killed
  // it, or it went over the engine's memory limit): its page is gone, and the
  // view shows nothing of it until it is reloaded.
  std::function<void()> page_gone;
  // Main thread. A download of the view is saved in the user's download
  // directory (its suggested name made safe, never over an existing file)
  // exactly when `allow_download` answers true for the URL it comes from;
  // for a blob: URL that is the URL inside it, whose origin the blob has.
  // Without it, or when it answers false, the download is cancelled and
  // nothing is said.
  std::function<bool(std::string_view url)> allow_download;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Any thread. The web view carrying `label`, if one exists.
  [[nodiscard]] virtual std::shared_ptr<WebView> find_web_view(std::string_view label) = 0;
  // Any thread. Runs `work` on the main thread soon; false when the shell no
  // longer runs work (the event loop has ended).
  virtual bool run_on_main(std::function<void()> work) = 0;
  // Any thread. The application's local data directory (the XDG data
  // directory named by the application identifier); it may not exist yet.
  [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> app_data_dir() = 0;
  // Any thread. Hands the creation of a child web view to the main thread and
  // returns it at once: the view is findable by its label from this moment,
  // and what is asked of it before it exists is done, in order, once it
  // does. Refused when the label is taken or the parent has no window.
  virtual std::expected<std::shared_ptr<WebView>, std::string> add_child_web_view(
      ChildWebViewRequest request) = 0;
};

// Hands a URL to the desktop's default handler (browser, mail program) as a
// single argument, without a shell and without waiting for it.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual void launch(const std::string& url) = 0;
};

}  // namespace korvel
