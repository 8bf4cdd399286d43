#pragma once

// What the portable core needs from the desktop shell. The GTK/WebKitGTK layer
// implements these; unit tests use fakes.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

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

  // A script's outcome: its value as JSON text ("null" for undefined), or
  // the engine's error message.
  using ScriptResult = std::expected<std::string, std::string>;
  // Any thread. Evaluates `script` in the page's own world on the main thread
  // and calls `done` exactly once with the outcome, on the main thread; a
  // view that is gone answers an error there, and a shell whose event loop
  // has ended answers one at once on the calling thread.
  virtual void evaluate(std::string script, std::function<void(ScriptResult)> done) {
    (void)script;
    done(std::unexpected(std::string("this web view runs no scripts")));
  }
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
};

// Hands a URL to the desktop's default handler (browser, mail program) as a
// single argument, without a shell and without waiting for it.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual void launch(const std::string& url) = 0;
};

}  // namespace korvel
