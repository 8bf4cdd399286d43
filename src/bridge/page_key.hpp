#pragma once

// The page key: a secret the client makes at start-up and hands only to the
// page bridge of the main window's top-level ERP document, which sends it
// with every call. The engine shows the message handler to every frame of
// the view and says nothing about a message's sender, so the key is what
// tells the bridge's own calls from a frame's.

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace korvel {

class PageKey {
 public:
  // 32 bytes from the operating system's random source, as 64 lower-case
  // hexadecimal characters.
  [[nodiscard]] static std::expected<PageKey, std::string> create();
  // A key with the given text (tests).
  [[nodiscard]] static PageKey from_text(std::string text) { return PageKey(std::move(text)); }

  [[nodiscard]] const std::string& text() const { return text_; }

  // Compares in time that depends only on the lengths, so the answer's
  // timing tells a guesser nothing about how much of a guess was right.
  [[nodiscard]] bool matches(std::string_view candidate) const;

 private:
  explicit PageKey(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace korvel
