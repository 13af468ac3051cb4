#include "app_instance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vq/desktop/product.h"
#include "vq/platform/fake_shell.h"

namespace vq::app {
namespace {

// A second start is held until the shell exists, then waits at the set-up gate; once the gate opens
// its link reaches the listener and the main window comes forward. From the exit on none is taken.
TEST(HandOversTest, SecondStartsWaitForTheShellAndTheGateAndAreRefusedFromTheExitOn) {
  platform::FakeShell shell;
  platform::WindowOptions main;
  main.label = "main";
  ASSERT_TRUE(shell.create_window(main));
  DeepLinkBus deep_links;
  std::vector<std::string> heard;
  deep_links.listen([&heard](std::string_view payload) { heard.emplace_back(payload); });
  SetupGate setup_gate;
  HandOvers hand_overs(second_start_runner(deep_links, setup_gate));
  const std::string link = std::string(velmora_desktop::product().slug) + "://auth/callback?code=1";
  shell.clear_records();

  EXPECT_TRUE(hand_overs.offer({{"velmora-quilex", link}, "/"}));
  hand_overs.open(shell);
  EXPECT_TRUE(heard.empty());
  EXPECT_TRUE(shell.calls().empty());
  EXPECT_EQ(setup_gate.n_held(), 1u);

  setup_gate.open();
  EXPECT_EQ(heard, std::vector<std::string>{"[\"" + link + "\"]"});
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"unminimize main", "show main", "focus main"}));

  hand_overs.close();
  EXPECT_FALSE(hand_overs.offer({{"velmora-quilex", link}, "/"}));
  EXPECT_EQ(heard.size(), 1u);
}

}  // namespace
}  // namespace vq::app
