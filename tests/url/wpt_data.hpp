// Loading the web-platform-tests data files the conformance tests read.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace korvel::url::testing {

// The WPT data folder the build was configured with (KORVEL_WPT_DATA_DIR).
[[nodiscard]] std::filesystem::path wpt_data_dir();

// Reads and parses one data file. The files are JSON written for JavaScript,
// whose strings may hold lone surrogate escapes ("\uD83D"); JavaScript's URL
// and URLPattern receive them as USVStrings, i.e. with every lone surrogate
// replaced by U+FFFD. The same replacement is done here before parsing, since
// a lone surrogate has no UTF-8 form. Any other problem is an error.
[[nodiscard]] std::expected<nlohmann::json, std::string> load_wpt_json(std::string_view file_name);

// Lone surrogate escapes in JSON text replaced by \uFFFD (see above).
[[nodiscard]] std::string replace_lone_surrogate_escapes(std::string_view json_text);

// A copy of some text in a heap block of exactly its size, so that a read
// past its end is a heap-buffer-overflow under AddressSanitizer.
class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view text);
  [[nodiscard]] std::string_view view() const noexcept { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_;
};

}  // namespace korvel::url::testing
