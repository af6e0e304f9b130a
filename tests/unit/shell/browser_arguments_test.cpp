/*
 * Checks how a browser switch string maps to engine settings: autoplay without a gesture, whether
 * hidden pages are throttled, and a list of the parts that have no meaning here.
 */
#include "shell/browser_arguments.h"

#include <gtest/gtest.h>

namespace zq::shell {
namespace {

TEST(BrowserArguments, PlayerStringMapsAutoplayAndThrottlingAndRecordsTheRest) {
  const std::string arguments =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion,"
      "IntensiveWakeUpThrottling --disable-background-timer-throttling "
      "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows "
      "--autoplay-policy=no-user-gesture-required";
  EngineSettings settings = map_browser_arguments(arguments);
  EXPECT_TRUE(settings.autoplay_without_user_gesture);
  EXPECT_FALSE(settings.throttle_hidden_pages);
  // Only IntensiveWakeUpThrottling is missing from the list, because it maps to throttling. The
  // other feature names are kept in the order they appear, each prefixed with "feature ".
  EXPECT_EQ(settings.without_meaning,
            (std::vector<std::string>{"feature msWebOOUI", "feature msPdfOOUI",
                                      "feature msSmartScreenProtection",
                                      "feature CalculateNativeWinOcclusion"}));
}

TEST(BrowserArguments, EachSwitchOnItsOwn) {
  EXPECT_FALSE(map_browser_arguments("").autoplay_without_user_gesture);
  EXPECT_TRUE(map_browser_arguments("").throttle_hidden_pages);
  EXPECT_FALSE(map_browser_arguments("--disable-renderer-backgrounding").throttle_hidden_pages);
  // A known switch with a value that maps to nothing is recorded whole and changes no setting. An
  // empty string leaves autoplay off and throttling on.
  EXPECT_TRUE(
      map_browser_arguments("--autoplay-policy=user-gesture-required").throttle_hidden_pages);
  EXPECT_FALSE(map_browser_arguments("--autoplay-policy=user-gesture-required")
                   .autoplay_without_user_gesture);
  EXPECT_EQ(map_browser_arguments("--autoplay-policy=user-gesture-required").without_meaning,
            std::vector<std::string>{"--autoplay-policy=user-gesture-required"});
}

}  // namespace
}  // namespace zq::shell
