// A renderer that stops answering is only logged: no reload, nothing counted. The engine notices
// it when it has input for the page that goes unanswered, so the test clicks and types into the
// player window through the X server's test extension.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "x_input.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

TEST(PageUnresponsive, AFrozenRendererIsOnlyLogged) {
  PlayerAgainstService run(false);
  ASSERT_TRUE(run.start_until_loaded()) << "the player page never loaded\n" << run.kiosk_log();
  std::optional<pid_t> renderer = run.player->web_process();
  ASSERT_TRUE(renderer);

  XInput input;
  ASSERT_TRUE(input.ready());
  ASSERT_EQ(kill(*renderer, SIGSTOP), 0);
  int clicks = 0;
  const bool noticed = eventually(
      [&] {
        input.click_and_type(300 + (clicks++ % 10) * 20, 300);
        return run.logged("the player page stopped responding");
      },
      40s);
  ASSERT_EQ(kill(*renderer, SIGCONT), 0);
  ASSERT_TRUE(noticed) << run.kiosk_log();

  // The page answers again and goes on beating; nothing was reloaded or counted.
  const std::size_t beats = run.service.count("/beat");
  EXPECT_TRUE(eventually([&] { return run.service.count("/beat") > beats; }));
  EXPECT_EQ(run.service.count("/"), 1u);
  EXPECT_EQ(run.recoveries(), "");
  EXPECT_EQ(run.player->web_process(), renderer);
  const std::string log = run.kiosk_log();
  EXPECT_EQ(log.find("the player page stopped responding"),
            log.rfind("the player page stopped responding"));
  EXPECT_TRUE(run.player->running());
}

}  // namespace
}  // namespace zq::test_support
