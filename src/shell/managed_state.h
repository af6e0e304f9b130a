// Application state kept by its type, like the application's managed state: set once per type by
// the setup hook, read by the page commands and the workers. Any thread; one lock guards the map.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace zq::shell {

class ManagedState {
 public:
  // Keeps `value` as the state of type T. The first value of a type stays: a later one is
  // refused (false) so that no holder of the first ever sees it replaced.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The state of type T, or nullptr when none is managed.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(std::type_index(typeid(T)));
    if (found == values_.end())
      return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace zq::shell
