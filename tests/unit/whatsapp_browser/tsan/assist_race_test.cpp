// Assist requests whose answers race their time-out, from many threads. Run
// under ThreadSanitizer; besides its findings, every request gets exactly one
// outcome: the answer it was sent, or the time-out, never another request's.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "../pane_fakes.hpp"
#include "whatsapp_browser/assist.hpp"

namespace korvel::whatsapp_browser {
namespace {

using namespace testing_fakes;
using namespace std::chrono_literals;

TEST(AssistRaces, AnswersAroundTheTimeOutAreTakenOrDropped) {
  PaneApp p;
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  auto pane = p.open_pane();

  std::mutex mutex;
  std::vector<std::thread> answerers;
  std::atomic<unsigned> seed{1};
  pane->answer_calls_with(
      [&](const FakeWebView::FunctionCall& call, std::function<void(WebView::ScriptResult)> done) {
        const std::string id = Json::parse(call.arguments.at(0).second)["id"];
        const auto delay = std::chrono::microseconds(std::minstd_rand(seed.fetch_add(1))() % 8000);
        std::lock_guard lock(mutex);
        answerers.emplace_back([id, delay, done = std::move(done)] {
          std::this_thread::sleep_for(delay);
          done(R"({"id":")" + id + R"("})");
        });
      });

  constexpr int askers = 4, asks_each = 60;
  std::atomic<int> answered{0}, timed_out{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int a = 0; a < askers; ++a) {
    threads.emplace_back([&, a] {
      for (int i = 0; i < asks_each; ++i) {
        const std::string id = std::to_string(a) + "-" + std::to_string(i);
        WhatsappAssistArgs args{.action = "snapshot", .id = id};
        CommandResult result =
            run(p.runtime, assist(CommandContext{.caller = p.main, .app = p.app}, args, 4ms));
        if (result && result->dump() == R"({"id":")" + id + R"("})")
          answered.fetch_add(1);
        else if (!result && result.error() == "读取会话超时")
          timed_out.fetch_add(1);
        else
          wrong.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  {
    std::lock_guard lock(mutex);
    for (auto& t : answerers) t.join();
  }
  p.shell.drain();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(answered.load() + timed_out.load(), askers * asks_each);
}

}  // namespace
}  // namespace korvel::whatsapp_browser
