#pragma once

// Where an accepted download is saved: a file name that cannot leave the
// download directory, and a file of that name that no earlier download or
// file of the user's is ever written over.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvel {

// The longest file name a directory can hold, in bytes (NAME_MAX on the
// usual Linux file systems).
inline constexpr std::size_t name_max_bytes = 255;

// What the web engine appends to the destination's name for the file it
// writes while the download runs, renamed to the destination at the end
// (WebKitGTK 2.50). A destination whose name leaves no room for it fails
// with the engine's "file name too long" before a byte is written.
inline constexpr std::string_view engine_partial_suffix = ".wkdownload";

// The longest name a download is saved under, in bytes: the engine's
// partial file must fit the directory too.
inline constexpr std::size_t max_file_name_bytes = name_max_bytes - engine_partial_suffix.size();

// The file name a server or page suggested, reduced to one plain name in the
// download directory: the last path component (after the last "/"), without
// NUL bytes, shortened on a UTF-8 boundary to `max_file_name_bytes` with its
// extension kept; "download" when nothing remains or the name is "." or "..".
[[nodiscard]] std::string safe_download_name(std::string_view suggested);

// The n-th alternative of a safe name: the name itself for 0, otherwise
// "stem (n).ext" ("report (2).pdf", "README (1)", ".profile (3)"), shortened
// in its stem so that it still fits `max_file_name_bytes`.
[[nodiscard]] std::string numbered_download_name(std::string_view safe_name, unsigned n);

// The URL a download comes from, for judging whether it may be saved: the
// URL itself, or for a blob: URL the URL inside it, which gives the blob its
// origin ("blob:https://a.example/0f3c" comes from "https://a.example/0f3c").
[[nodiscard]] std::string download_source_url(std::string_view url_text);

// Whether `url_text` is a blob: URL, which only the document that made it
// can use.
[[nodiscard]] bool is_blob_url(std::string_view url_text);

// Blocking. Creates `directory` if needed, then creates a new empty file for
// the suggested name under the first free alternative and returns its path.
// The file is created exclusively (O_CREAT | O_EXCL, no symlink followed), so
// an existing file is never replaced, and two downloads never get the same
// path. The error describes why no file could be reserved.
[[nodiscard]] std::expected<std::filesystem::path, std::string> reserve_download_file(
    const std::filesystem::path& directory, std::string_view suggested);

}  // namespace korvel
