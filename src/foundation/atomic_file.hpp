#pragma once

// Files the client owns are replaced whole: written to a temporary file named
// after the process id in the same folder, synced, then renamed over the old
// one, so a reader (or a crash) only ever meets the old or the new content.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvel {

// Blocking: file work. Creates the folder when it is missing. The error
// names the step that failed and the system's reason.
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& file,
                                                            std::string_view bytes);

// Blocking: file work. The whole content of a regular file, an empty text
// when it does not exist, an error when it cannot be read or is no regular
// file.
[[nodiscard]] std::expected<std::string, std::string> read_small_file(const std::filesystem::path& file);

}  // namespace korvel
