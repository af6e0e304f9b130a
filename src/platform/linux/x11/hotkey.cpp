#include "platform/hotkey.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace zq::platform {
namespace {

// The protocol's own connection, not Xlib's: a refused grab comes back as the error of that one
// request, so no process-wide error handler (which GTK keeps for its own connection) is touched.

constexpr xcb_keysym_t keysym_num_lock = 0xff7f;
constexpr xcb_keysym_t keysym_alt_left = 0xffe9;
constexpr xcb_keysym_t keysym_alt_right = 0xffea;

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyHandle = std::unique_ptr<Reply, FreeReply>;

struct Registration {
  xcb_connection_t* connection = nullptr;
  xcb_keycode_t key = 0;
  // When the key was last let go: a press stamped with the same time is the keyboard's own
  // repeat of a key held down, not a new press.
  std::optional<xcb_timestamp_t> released_at;

  ~Registration() { end(); }
  void end() {
    if (connection)
      xcb_disconnect(connection);
    connection = nullptr;
    key = 0;
    released_at.reset();
  }
};

thread_local Registration registration;

// What each key code of the keyboard stands for.
struct KeyboardMap {
  xcb_keycode_t first_keycode = 0;
  std::uint8_t symbols_per_keycode = 0;
  std::vector<xcb_keysym_t> symbols;

  std::vector<xcb_keycode_t> keycodes_of(std::initializer_list<xcb_keysym_t> wanted) const {
    std::vector<xcb_keycode_t> found;
    if (symbols_per_keycode == 0)
      return found;
    for (std::size_t index = 0; index < symbols.size(); ++index) {
      for (xcb_keysym_t symbol : wanted) {
        if (symbols[index] == symbol) {
          auto keycode = static_cast<xcb_keycode_t>(first_keycode + index / symbols_per_keycode);
          if (found.empty() || found.back() != keycode)
            found.push_back(keycode);
        }
      }
    }
    return found;
  }
};

std::optional<KeyboardMap> read_keyboard_map(xcb_connection_t* connection,
                                             const xcb_setup_t* setup) {
  const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  ReplyHandle<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
      connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr));
  if (!reply)
    return std::nullopt;
  const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(reply.get());
  int length = xcb_get_keyboard_mapping_keysyms_length(reply.get());
  return KeyboardMap{setup->min_keycode, reply->keysyms_per_keycode,
                     std::vector<xcb_keysym_t>(symbols, symbols + length)};
}

// The modifier bits that any of the keys sets, from the server's modifier map.
std::uint16_t modifier_bits_of(xcb_connection_t* connection,
                               const std::vector<xcb_keycode_t>& keycodes) {
  ReplyHandle<xcb_get_modifier_mapping_reply_t> reply(
      xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
  if (!reply || reply->keycodes_per_modifier == 0)
    return 0;
  const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply.get());
  int length = xcb_get_modifier_mapping_keycodes_length(reply.get());
  std::uint16_t bits = 0;
  for (int index = 0; index < length; ++index) {
    for (xcb_keycode_t keycode : keycodes) {
      if (keycode != 0 && map[index] == keycode)
        bits |= static_cast<std::uint16_t>(1u << (index / reply->keycodes_per_modifier));
    }
  }
  return bits;
}

std::optional<xcb_window_t> root_window(const xcb_setup_t* setup, int screen_number) {
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int index = 0; screens.rem > 0; ++index, xcb_screen_next(&screens)) {
    if (index == screen_number)
      return screens.data->root;
  }
  return std::nullopt;
}

// Grabs every combination or none: a refused one (another client's grab) fails the whole.
bool grab_all(xcb_connection_t* connection, xcb_window_t root, xcb_keycode_t key,
              const std::vector<std::uint16_t>& modifier_sets) {
  std::vector<xcb_void_cookie_t> requests;
  for (std::uint16_t modifiers : modifier_sets) {
    requests.push_back(xcb_grab_key_checked(connection, 0, root, modifiers, key,
                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  }
  bool granted = true;
  for (xcb_void_cookie_t request : requests) {
    ReplyHandle<xcb_generic_error_t> error(xcb_request_check(connection, request));
    if (error)
      granted = false;
  }
  return granted;
}

// Whether the event is a new press of the registered key; keeps the repeat rule's record.
bool is_new_press(const xcb_generic_event_t& event) {
  switch (event.response_type & ~0x80) {
    case XCB_KEY_PRESS: {
      const auto& press = reinterpret_cast<const xcb_key_press_event_t&>(event);
      return press.detail == registration.key && registration.released_at != press.time;
    }
    case XCB_KEY_RELEASE: {
      const auto& release = reinterpret_cast<const xcb_key_release_event_t&>(event);
      if (release.detail == registration.key)
        registration.released_at = release.time;
      return false;
    }
    default:
      return false;
  }
}

}  // namespace

bool register_hotkey(const Hotkey& hotkey) {
  registration.end();
  if (hotkey.letter < 'A' || hotkey.letter > 'Z')
    return false;
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  auto give_up = [&] {
    xcb_disconnect(connection);
    return false;
  };
  if (xcb_connection_has_error(connection))
    return give_up();
  const xcb_setup_t* setup = xcb_get_setup(connection);
  std::optional<xcb_window_t> root = root_window(setup, screen_number);
  std::optional<KeyboardMap> keyboard = read_keyboard_map(connection, setup);
  if (!root || !keyboard)
    return give_up();
  const auto lower = static_cast<xcb_keysym_t>('a' + (hotkey.letter - 'A'));
  const auto upper = static_cast<xcb_keysym_t>(hotkey.letter);
  std::vector<xcb_keycode_t> letter_keys = keyboard->keycodes_of({lower, upper});
  if (letter_keys.empty())
    return give_up();

  std::uint16_t alt =
      modifier_bits_of(connection, keyboard->keycodes_of({keysym_alt_left, keysym_alt_right}));
  if (alt == 0)
    alt = XCB_MOD_MASK_1;
  const std::uint16_t num_lock =
      modifier_bits_of(connection, keyboard->keycodes_of({keysym_num_lock}));
  std::uint16_t modifiers = 0;
  if (hotkey.control)
    modifiers |= XCB_MOD_MASK_CONTROL;
  if (hotkey.shift)
    modifiers |= XCB_MOD_MASK_SHIFT;
  if (hotkey.alt)
    modifiers |= alt;
  // A grab matches only the exact modifier state, and the lock keys are part of it.
  std::vector<std::uint16_t> modifier_sets = {
      modifiers, static_cast<std::uint16_t>(modifiers | XCB_MOD_MASK_LOCK)};
  if (num_lock != 0) {
    modifier_sets.push_back(static_cast<std::uint16_t>(modifiers | num_lock));
    modifier_sets.push_back(static_cast<std::uint16_t>(modifiers | num_lock | XCB_MOD_MASK_LOCK));
  }
  if (!grab_all(connection, *root, letter_keys.front(), modifier_sets))
    return give_up();
  registration.connection = connection;
  registration.key = letter_keys.front();
  return true;
}

HotkeyMessage wait_hotkey_message() {
  if (!registration.connection)
    return HotkeyMessage::quit;
  for (;;) {
    ReplyHandle<xcb_generic_event_t> event(xcb_wait_for_event(registration.connection));
    if (!event)
      return HotkeyMessage::quit;
    if (is_new_press(*event))
      return HotkeyMessage::hotkey;
  }
}

void drop_hotkey_messages() {
  if (!registration.connection)
    return;
  while (xcb_generic_event_t* raw = xcb_poll_for_event(registration.connection)) {
    ReplyHandle<xcb_generic_event_t> event(raw);
    (void)is_new_press(*event);
  }
}

}  // namespace zq::platform
