// The ticket exchange over libcurl against a real HTTPS server on loopback:
// what goes over the wire, and how redirects, silence, refused connections,
// broken bodies and untrusted certificates come back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "pane_fakes.hpp"

extern char** environ;

namespace korvel::whatsapp_browser {
namespace {

using namespace testing_fakes;

// The loopback server of bind_server.py, one per test suite.
class BindServer {
 public:
  static std::expected<std::unique_ptr<BindServer>, std::string> start() {
    int to_server[2], from_server[2];
    if (pipe2(to_server, O_CLOEXEC) != 0 || pipe2(from_server, O_CLOEXEC) != 0)
      return std::unexpected("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_server[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_server[1], 1);
    const char* argv[] = {"python3", KORVEL_BIND_SERVER, nullptr};
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, "python3", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_server[0]);
    close(from_server[1]);
    if (spawned != 0) {
      close(to_server[1]);
      close(from_server[0]);
      return std::unexpected("python3 cannot be started");
    }
    auto server = std::unique_ptr<BindServer>(new BindServer(pid, to_server[1]));
    // The server prints its port and certificate once it accepts connections.
    FILE* out = fdopen(from_server[0], "r");
    char line[4096] = {};
    const bool ready = fgets(line, sizeof line, out) != nullptr;
    fclose(out);
    std::istringstream words(line);
    if (!ready || !(words >> server->port_ >> server->ca_file_))
      return std::unexpected("the loopback HTTPS server did not start (are python3 and openssl installed?)");
    return server;
  }

  ~BindServer() {
    close(stdin_);  // the server ends when its input closes
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  [[nodiscard]] std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  [[nodiscard]] const std::string& ca_file() const { return ca_file_; }
  [[nodiscard]] int port() const { return port_; }

 private:
  BindServer(pid_t pid, int stdin_fd) : pid_(pid), stdin_(stdin_fd) {}
  pid_t pid_;
  int stdin_;
  int port_ = 0;
  std::string ca_file_;
};

// A loopback port on which nothing listens: bound, never listening, so no
// other test can take it while it is in use here.
class RefusingPort {
 public:
  RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { close(fd_); }
  [[nodiscard]] std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/grant"; }

 private:
  int fd_;
  int port_ = 0;
};

class CurlExchange : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = BindServer::start();
    if (started)
      server_ = std::move(*started);
    else
      skip_reason_ = new std::string(started.error());
  }
  static void TearDownTestSuite() {
    server_.reset();
    delete skip_reason_;
    skip_reason_ = nullptr;
  }
  void SetUp() override {
    if (skip_reason_ != nullptr) GTEST_SKIP() << *skip_reason_;
  }

  // Options that trust only the loopback server's certificate and ignore
  // any proxy of the environment.
  static CurlExchangeOptions options(std::string url, long timeout_ms = 8000) {
    return CurlExchangeOptions{
        .url = std::move(url), .timeout_ms = timeout_ms, .proxy = "", .ca_file = server_->ca_file()};
  }

  static ExchangeResult perform(CurlExchangeOptions o, const std::string& ticket = good_ticket) {
    auto exchange = CurlTicketExchange::create(std::move(o));
    if (!exchange) return std::unexpected(TransportFailure{"create failed: " + exchange.error()});
    return (*exchange)->perform(ticket);
  }

  static inline std::unique_ptr<BindServer> server_;
  static inline std::string* skip_reason_ = nullptr;
};

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string describe(const ExchangeResult& r) {
  if (!r) return "transport failure: " + r.error().detail;
  return std::to_string(r->status) + (r->body ? " " + *r->body : " (no body)");
}

TEST_F(CurlExchange, PostsTheTicketAsJsonWithOnlyTheNeededHeaders) {
  ExchangeResult result = perform(options(server_->url("/echo")));
  ASSERT_TRUE(result && result->status == 200 && result->body) << describe(result);
  const Json echo = Json::parse(*result->body);
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["target"], "/echo");
  EXPECT_EQ(echo["body"], R"({"ticket":")" + good_ticket + R"("})");

  std::map<std::string, std::string> headers;
  for (const Json& line : echo["headers"]) {
    const std::string name = lower(line[0]);
    EXPECT_FALSE(headers.contains(name)) << "header sent twice: " << name;
    headers[name] = line[1];
  }
  const std::string body = echo["body"];
  EXPECT_EQ(headers, (std::map<std::string, std::string>{
                         {"accept", "*/*"},
                         {"content-length", std::to_string(body.size())},
                         {"content-type", "application/json"},
                         {"host", "127.0.0.1:" + std::to_string(server_->port())},
                     }));
}

TEST_F(CurlExchange, ALargeBodyIsSentWithoutWaitingForAGoAhead) {
  // curl would ask for "100 Continue" before a body of this size.
  ExchangeResult result = perform(options(server_->url("/echo")), std::string(4096, 'a'));
  ASSERT_TRUE(result && result->body) << describe(result);
  const Json echo = Json::parse(*result->body);
  for (const Json& line : echo["headers"]) {
    EXPECT_NE(lower(line[0]), "expect") << "sent " << line.dump();
  }
}

TEST_F(CurlExchange, AnswersComeBackAsTheyArrived) {
  RefusingPort refusing;
  struct Case {
    std::string name;
    CurlExchangeOptions options;
    std::string expected;  // describe() of the result, or its start for failures
  } cases[] = {
      {"grant", options(server_->url("/grant")),
       R"(200 {"profile": "0123456789abcdef0123456789abcdef", "leaseMs": 60000})"},
      {"302 is not followed", options(server_->url("/redirect")),
       R"(302 {"profile": "0123456789abcdef0123456789abcdef", "leaseMs": 60000})"},
      {"404", options(server_->url("/missing")), "404 {}"},
      {"body broken off", options(server_->url("/truncated")), "200 (no body)"},
      {"no answer within the limit", options(server_->url("/silent"), 300), "transport failure"},
      {"connection refused", options(refusing.url()), "transport failure"},
      {"certificate not trusted by the system",
       CurlExchangeOptions{.url = server_->url("/grant"), .proxy = ""}, "transport failure"},
  };
  for (const Case& c : cases) {
    const std::string got = describe(perform(c.options));
    EXPECT_TRUE(got.starts_with(c.expected)) << c.name << ": " << got;
  }
}

TEST_F(CurlExchange, TheBindCommandTellsThePageWhatWentWrong) {
  RefusingPort refusing;
  struct Case {
    std::string name;
    CurlExchangeOptions options;
    std::string expected;  // "" for success
  } cases[] = {
      {"grant", options(server_->url("/grant")), ""},
      {"302", options(server_->url("/redirect")), "岚舟会话授权已失效，请重新登录。"},
      {"404", options(server_->url("/missing")), "岚舟会话授权已失效，请重新登录。"},
      {"body broken off", options(server_->url("/truncated")), "无法读取岚舟授权服务"},
      {"not a grant", options(server_->url("/echo")), "岚舟授权状态无效"},
      {"silent", options(server_->url("/silent"), 300), "岚舟授权服务暂不可用"},
      {"refused", options(refusing.url()), "岚舟授权服务暂不可用"},
  };
  for (Case& c : cases) {
    PaneApp p;
    auto exchange = CurlTicketExchange::create(c.options);
    ASSERT_TRUE(exchange) << exchange.error();
    auto pane = std::make_shared<BrowserPane>(BrowserPane::Parts{.exchange = std::move(*exchange),
                                                                 .clock = p.clock,
                                                                 .timers = p.timers,
                                                                 .executor = p.runtime.executor()});
    p.app.state.manage(pane);
    CommandResult result = run(
        p.runtime, whatsapp_bind(CommandContext{.caller = p.main, .app = p.app}, {.ticket = good_ticket}));
    if (c.expected.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_EQ(pane->profile(), "0123456789abcdef0123456789abcdef");
    } else {
      EXPECT_EQ(result ? result->dump() : result.error(), c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace korvel::whatsapp_browser
