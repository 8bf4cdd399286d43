// The client's own settings: which proxy addresses are taken and in what
// form, the zoom steps, and a settings file that survives damage and
// replacement.

#include "main/client_settings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace korvel {
namespace {

TEST(ClientSettings, ProxyAddressesAreCheckedAndWrittenWithTheirPort) {
  struct Case {
    std::string typed;
    std::string address;  // empty: refused with `error`
    ProxyAddressError error = ProxyAddressError::empty;
  } cases[] = {
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"  HTTP://Proxy.Example.COM:8080/  ", "http://proxy.example.com:8080"},
      {"https://proxy.example", "https://proxy.example:443"},
      {"http://proxy.example", "http://proxy.example:80"},
      {"https://proxy.example:80", "https://proxy.example:80"},
      {"http://proxy.example:443", "http://proxy.example:443"},
      {"socks5://127.0.0.1", "socks5://127.0.0.1:1080"},
      {"socks5://127.0.0.1:80", "socks5://127.0.0.1:80"},
      {"socks5://Proxy.Example:9050", "socks5://proxy.example:9050"},
      {"socks5://[::1]:1080", "socks5://[::1]:1080"},
      {"http://proxy.example:", "http://proxy.example:80"},
      {"", "", ProxyAddressError::empty},
      {"   ", "", ProxyAddressError::empty},
      {"127.0.0.1:3128", "", ProxyAddressError::not_an_address},
      {"proxy.example", "", ProxyAddressError::not_an_address},
      {"http://proxy.example:99999", "", ProxyAddressError::not_an_address},
      {"http://proxy.example:0", "", ProxyAddressError::not_an_address},
      {"http://exa mple:8080", "", ProxyAddressError::not_an_address},
      {"socks4://127.0.0.1:1080", "", ProxyAddressError::unsupported_kind},
      {"ftp://proxy.example:21", "", ProxyAddressError::unsupported_kind},
      {"socks://127.0.0.1:1080", "", ProxyAddressError::unsupported_kind},
      {"http://user:secret@proxy.example:3128", "", ProxyAddressError::credentials},
      {"socks5://user@127.0.0.1:1080", "", ProxyAddressError::credentials},
      {"http://:3128", "", ProxyAddressError::not_an_address},
      {"http://proxy.example:3128/path", "", ProxyAddressError::has_path},
      {"http://proxy.example:3128?x=1", "", ProxyAddressError::has_path},
      {"http://proxy.example:3128#x", "", ProxyAddressError::has_path},
  };
  for (const Case& c : cases) {
    auto checked = check_proxy_address(c.typed);
    if (c.address.empty()) {
      ASSERT_FALSE(checked) << c.typed << " was taken as " << *checked;
      EXPECT_EQ(checked.error(), c.error) << c.typed;
    } else {
      ASSERT_TRUE(checked) << c.typed << " was refused";
      EXPECT_EQ(*checked, c.address) << c.typed;
      // The written form is taken again as it is.
      EXPECT_EQ(check_proxy_address(*checked).value_or(""), *checked);
    }
  }
}

TEST(ClientSettings, ZoomStepsRunBothWaysAndStopAtTheEnds) {
  double level = 1.0;
  std::vector<double> up;
  for (int i = 0; i < 12; ++i) up.push_back(level = zoom_in(level));
  EXPECT_DOUBLE_EQ(up.front(), 1.1);
  EXPECT_DOUBLE_EQ(up.back(), 3.0);
  EXPECT_DOUBLE_EQ(zoom_in(3.0), 3.0);
  for (int i = 0; i < 7; ++i) level = zoom_out(level);
  EXPECT_DOUBLE_EQ(level, 1.0);
  EXPECT_DOUBLE_EQ(zoom_out(0.3), 0.3);
  // A level between steps (the engine keeps a float) goes to the next one.
  EXPECT_DOUBLE_EQ(zoom_in(1.0999999), 1.25);
  EXPECT_DOUBLE_EQ(zoom_in(1.17), 1.25);
  EXPECT_DOUBLE_EQ(zoom_out(1.17), 1.1);
  EXPECT_DOUBLE_EQ(clamp_zoom(40), 3.0);
  EXPECT_DOUBLE_EQ(clamp_zoom(-1), 0.3);
}

TEST(ClientSettings, TheFileGivesDefaultsForWhatItDoesNotSayCorrectly) {
  struct Case {
    std::string text;
    ClientSettings settings;
  } cases[] = {
      {"", {}},
      {"not json", {}},
      {"[]", {}},
      {R"({"zoom_level": 1.5})", {1.5, {}}},
      {R"({"zoom_level": "big"})", {}},
      {R"({"zoom_level": 1e300})", {3.0, {}}},
      {R"({"whatsapp_proxy": {"mode": "none"}})", {1.0, {PaneProxyMode::none, ""}}},
      {R"({"whatsapp_proxy": {"mode": "custom", "address": "socks5://127.0.0.1:9050"}})",
       {1.0, {PaneProxyMode::custom, "socks5://127.0.0.1:9050"}}},
      // An address edited by hand into something refused: the system's.
      {R"({"whatsapp_proxy": {"mode": "custom", "address": "http://u:p@h:1"}})", {}},
      {R"({"whatsapp_proxy": {"mode": "custom"}})", {}},
      {R"({"whatsapp_proxy": {"mode": "sometimes"}, "zoom_level": 0.8})", {0.8, {}}},
      {R"({"whatsapp_proxy": "none"})", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_settings(c.text), c.settings) << c.text;

  const ClientSettings all{1.25, {PaneProxyMode::custom, "https://proxy.example:443"}};
  EXPECT_EQ(parse_settings(serialize_settings(all)), all);
  const ClientSettings none{0.5, {PaneProxyMode::none, ""}};
  EXPECT_EQ(parse_settings(serialize_settings(none)), none);
}

TEST(ClientSettings, WrittenWholeAndReadBack) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("korvel-settings-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const std::filesystem::path file = dir / "app" / "settings.json";
  EXPECT_EQ(read_settings(file), ClientSettings{});

  const ClientSettings first{1.5, {PaneProxyMode::custom, "socks5://127.0.0.1:1080"}};
  ASSERT_TRUE(write_settings(file, first));
  EXPECT_EQ(read_settings(file), first);
  const ClientSettings second{0.8, {PaneProxyMode::none, ""}};
  ASSERT_TRUE(write_settings(file, second));
  EXPECT_EQ(read_settings(file), second);
  // Only the file itself is left: no temporary beside it.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});

  // A folder in the file's place cannot be replaced, and says so.
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "x");
  auto refused = write_settings(file, first);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("settings.json"), std::string::npos) << refused.error();
  EXPECT_EQ(read_settings(file), ClientSettings{});
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvel
