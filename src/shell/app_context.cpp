/*
 * Gathers and checks what the client needs before its event loop starts, stopping at the first
 * step that fails. The embedded page is unpacked and validated, and the icon resource is
 * registered before the window icon is looked up in it. Failures travel up as std::expected, with
 * a prefix added on the way that tells which part they came from. The page text is the one result
 * handed on to the caller.
 */
#include "shell/app_context.hpp"

#include <brotli/decode.h>
#include <gio/gio.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "client/commands.hpp"
#include "config.hpp"
#include "embedded/index_html.hpp"
#include "foundation/utf8.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/icons.hpp"
#include "url/url.hpp"

extern "C" void korvel_icons_register_resource(void);

namespace korvel::shell {

namespace {

std::expected<std::string, std::string> decompress(std::span<const unsigned char> packed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::unexpected("no memory for the Brotli decoder");
  std::string out;
  const std::uint8_t* next_in = packed.data();
  size_t available_in = packed.size();
  std::array<std::uint8_t, 16384> chunk{};
  for (;;) {
    std::uint8_t* next_out = chunk.data();
    size_t available_out = chunk.size();
    // The decoder advances next_in and available_in itself, so they live outside the loop, while
    // the output pointer and room start afresh on each pass.
    BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                               &available_out, &next_out, nullptr);
    // available_out is the room left unused: with 16000 of 16384 left, 384 bytes are appended.
    // This precedes the result checks because the final call can deliver output too.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::unexpected("trailing bytes after the compressed page");
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole input was offered from the start, so a request for more means the stream ends
    // early.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
      return std::unexpected("the compressed page is truncated");
    return std::unexpected(std::string("the compressed page is corrupt: ") +
                           BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
}

std::expected<std::string, std::string> local_page() {
  auto page = decompress(embedded::index_html);
  if (!page) return std::unexpected("local page: " + page.error());
  if (!utf8::valid(*page)) return std::unexpected("local page: not UTF-8");
  // The match is exact and case-sensitive from the first byte, so even a leading blank line is
  // refused.
  if (!page->starts_with("<!DOCTYPE html>")) return std::unexpected("local page: not an HTML document");
  return page;
}

// Needs four readable bytes; 00 00 04 00 gives 4 << 8 = 1024. Widening to unsigned first keeps a
// top byte of 0x80 or more from overflowing a signed int.
std::uint32_t big_endian(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The default window icon must be the 1024 x 1024 RGBA image; its PNG header
// says so without decoding it.
std::expected<void, std::string> check_window_icon(GBytes* png) {
  gsize size = 0;
  auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(png, &size));
  static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Signature, then the IHDR chunk: length, type, width, height, depth, colour type.
  if (size < 26 || std::memcmp(data, signature, sizeof signature) != 0 ||
      std::memcmp(data + 12, "IHDR", 4) != 0)
    return std::unexpected("icons: the window icon is not a PNG image");
  // Width starts at 8 + 4 + 4 = 16, height at 20, depth is byte 24 and colour type byte 25, hence
  // the 26-byte minimum above.
  std::uint32_t width = big_endian(data + 16);
  std::uint32_t height = big_endian(data + 20);
  constexpr std::uint8_t rgba = 6;
  if (width != 1024 || height != 1024 || data[24] != 8 || data[25] != rgba)
    return std::unexpected("icons: the window icon is not a 1024 x 1024 RGBA image");
  return {};
}

std::expected<void, std::string> register_icons() {
  korvel_icons_register_resource();
  ErrorSlot error;
  GBytes* png =
      g_resources_lookup_data(window_icon_resource_path().c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, error.out());
  if (error) return std::unexpected(std::string("icons: ") + error.message());
  auto checked = check_window_icon(png);
  // The lookup returned a reference owned here; checked holds its own text and outlives the bytes.
  g_bytes_unref(png);
  return checked;
}

std::expected<void, std::string> check_configuration() {
  for (std::string_view origin : {config::erp_origin, config::whatsapp_origin}) {
    auto url = url::parse(origin);
    if (!url || url->origin() != origin)
      return std::unexpected("configuration: " + std::string(origin) + " is not an https origin");
  }
  // The temporary string supplies the terminating null that a string_view does not promise.
  if (!g_application_id_is_valid(std::string(config::app_id).c_str()))
    return std::unexpected("configuration: " + std::string(config::app_id) +
                           " is not an application identifier");
  return {};
}

}  // namespace

std::expected<AppContext, std::string> build_app_context() {
  if (auto checked = check_configuration(); !checked) return std::unexpected(checked.error());
  auto page = local_page();
  if (!page) return std::unexpected(page.error());
  if (auto icons = register_icons(); !icons) return std::unexpected(icons.error());
  if (auto rule = prepare_permission_rule(); !rule)
    return std::unexpected("command permissions: " + rule.error());
  return AppContext{.local_page = std::move(*page)};
}

}  // namespace korvel::shell
