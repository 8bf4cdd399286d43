// How soon a page whose web process ended is loaded again.

#include "main/reload_pacing.hpp"

#include <gtest/gtest.h>

#include "config.hpp"

namespace korvel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ReloadPacing, ReloadsAtOnceUntilThePageKeepsFailingThenWaitsLongerUpToALimit) {
  ReloadPacing pacing;
  const auto start = ReloadPacing::Clock::time_point() + std::chrono::hours(1);
  struct Step {
    seconds at;  // after start
    milliseconds wait;
  };
  // One second apart: the third termination in a minute waits, each further
  // one twice as long, never more than the limit.
  const Step steps[] = {{seconds(0), milliseconds(0)},     {seconds(1), milliseconds(0)},
                        {seconds(2), milliseconds(2000)},  {seconds(3), milliseconds(4000)},
                        {seconds(4), milliseconds(8000)},  {seconds(5), milliseconds(16000)},
                        {seconds(6), milliseconds(30000)}, {seconds(7), milliseconds(30000)},
                        {seconds(8), milliseconds(30000)}};
  for (const Step& step : steps)
    EXPECT_EQ(pacing.after_termination(start + step.at), step.wait) << step.at.count();
}

TEST(ReloadPacing, TerminationsAMinuteApartEachReloadAtOnce) {
  ReloadPacing pacing;
  auto at = ReloadPacing::Clock::time_point() + std::chrono::hours(1);
  for (int i = 0; i < 10; ++i, at += ReloadPacing::window / 2)
    EXPECT_EQ(pacing.after_termination(at), milliseconds(0)) << i;
  // Two within the window still reload at once; a third close by waits.
  EXPECT_EQ(pacing.after_termination(at - ReloadPacing::window / 2 + seconds(1)), milliseconds(2000));
}

TEST(AddressAfterTermination, IsTheErpPageShownOrElseTheStartAddress) {
  const std::string erp(config::erp_origin);
  struct Case {
    std::optional<std::string> shown;
    std::string loaded;
  };
  for (const Case& c :
       {Case{erp + "/orders?id=7#line-2", erp + "/orders?id=7#line-2"},
        Case{erp + "/whatsapp", erp + "/whatsapp"}, Case{std::nullopt, erp + "/"}, Case{"", erp + "/"},
        Case{"blob:" + erp + "/5f0c", erp + "/"}, Case{"https://u:p@" + erp.substr(8) + "/x", erp + "/"},
        Case{"https://other.example/", erp + "/"}, Case{"about:blank", erp + "/"}})
    EXPECT_EQ(address_after_termination(c.shown), c.loaded) << c.shown.value_or("(nothing)");
}

}  // namespace
}  // namespace korvel
