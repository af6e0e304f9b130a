// What the tool tests share: a fresh home, helper processes under names of their own (so that
// an image-name test never touches another test's processes), and running a tool.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/tools.h"
#include "support/temp_home.h"

namespace zq::test_support {

class ToolsFixture : public ::testing::Test {
 protected:
  ~ToolsFixture() override {
    for (platform::ChildProcess& child : children_) {
      (void)child.terminate(1);
      (void)child.wait();
    }
  }

  // A copy of the helper under a name no other test uses.
  std::filesystem::path helper_copy(const std::string& stem) {
    static std::atomic<int> counter{0};
    std::filesystem::path copy =
        home_.root() / (stem + "-" + std::to_string(platform::current_process_id()) + "-" +
                        std::to_string(counter.fetch_add(1)));
    std::filesystem::copy_file(ZQ_TOOL_HELPER, copy);
    return copy;
  }

  platform::ChildProcess& start(const std::filesystem::path& program,
                                std::vector<std::string> arguments = {}) {
    platform::ProgramStart start;
    start.program = program;
    start.arguments = std::move(arguments);
    Result<platform::ChildProcess> child = platform::start_program(start);
    if (!child.ok())
      std::abort();
    children_.push_back(std::move(child.value()));
    // Let it replace the shell image before anyone asks for its name.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return children_.back();
  }

  static platform::ToolOutput run(const std::string& tool, const std::vector<std::string>& args) {
    Result<platform::ToolOutput> output = platform::run_tool_captured(tool, args);
    if (!output.ok()) {
      ADD_FAILURE() << tool << ": " << output.error();
      return {};
    }
    return output.value();
  }

  TempHome home_;
  std::deque<platform::ChildProcess> children_;  // references stay valid as it grows
};

}  // namespace zq::test_support
