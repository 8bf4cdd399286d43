#include "bridge/page_call.hpp"

#include <nlohmann/json.hpp>

namespace korvel {

namespace {

// nlohmann's own value builder with a depth count in front of it. The parser
// itself keeps its state on the heap, so the count is the only thing that
// stands between a deep message and a recursive walk later; reaching the limit
// ends the parse at once instead of building the rest.
class DepthLimitedBuilder {
 public:
  explicit DepthLimitedBuilder(Json& root) : builder_(root, false) {}

  bool too_deep() const { return too_deep_; }

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    return builder_.number_float(value, text);
  }
  bool string(Json::string_t& value) { return builder_.string(value); }
  bool binary(Json::binary_t& value) { return builder_.binary(value); }
  bool key(Json::string_t& value) { return builder_.key(value); }

  bool start_object(std::size_t size) { return enter() && builder_.start_object(size); }
  bool end_object() {
    --depth_;
    return builder_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && builder_.start_array(size); }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }

  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
    return builder_.parse_error(position, token, error);
  }

 private:
  bool enter() {
    if (++depth_ <= page_call_max_depth) return true;
    too_deep_ = true;
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

namespace {

std::expected<Json, std::string> parse_message(std::string_view message) {
  Json parsed;
  DepthLimitedBuilder builder(parsed);
  if (!Json::sax_parse(message, &builder)) {
    if (builder.too_deep())
      return std::unexpected("invalid page call: the message nests deeper than " +
                             std::to_string(page_call_max_depth) + " levels");
    return std::unexpected("invalid page call: the message is not JSON text");
  }
  if (!parsed.is_object()) return std::unexpected("invalid page call: the message is not a JSON object");
  if (auto name = parsed.find("name"); name == parsed.end() || !name->is_string())
    return std::unexpected("invalid page call: the message names no command");
  return parsed;
}

Call to_call(Json& parsed) {
  Call call;
  call.name = parsed["name"].get<std::string>();
  if (auto args = parsed.find("args"); args != parsed.end()) call.args = std::move(*args);
  return call;
}

}  // namespace

std::expected<Call, std::string> parse_page_call(std::string_view message) {
  auto parsed = parse_message(message);
  if (!parsed) return std::unexpected(parsed.error());
  return to_call(*parsed);
}

std::expected<Call, std::string> parse_page_call(std::string_view message, const PageKey& key) {
  auto parsed = parse_message(message);
  if (!parsed) return std::unexpected(parsed.error());
  auto sent = parsed->find("key");
  bool admitted =
      sent != parsed->end() && sent->is_string() && key.matches(sent->get_ref<const std::string&>());
  if (!admitted) return std::unexpected(not_allowed_message((*parsed)["name"].get<std::string>()));
  return to_call(*parsed);
}

PageAnswer page_answer(CommandResult result) {
  if (!result) return {false, std::move(result.error())};
  // Raw JSON text goes as it came; a value is written out here, off the main
  // thread, with invalid UTF-8 replaced rather than failing the answer.
  return {true, std::move(*result).dump()};
}

}  // namespace korvel
