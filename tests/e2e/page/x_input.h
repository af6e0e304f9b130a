// Input for the player window through the X server's test extension, as a person at the screen
// would give it. Kept apart so that the X headers' macros stay out of the tests. Test thread.
#pragma once

#include <initializer_list>
#include <memory>

namespace zq::test_support {

class XInput {
 public:
  XInput();
  ~XInput();
  bool ready() const;
  // A left click at the point, then the key "a".
  void click_and_type(int x, int y);
  // The keys (X key names such as "Control_L" or "e") pressed in order, then let go in reverse.
  void press_together(std::initializer_list<const char*> keys);
  // The same in two steps, for keys held down meanwhile.
  void hold(std::initializer_list<const char*> keys);
  void let_go(std::initializer_list<const char*> keys);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace zq::test_support
