#include "sdk/notice/real.h"

#include <nlohmann/json.hpp>

#include "common/message/message.h"

namespace sdk {

std::mutex& realLock() {
  static std::mutex lock;
  return lock;
}

bool setReal(const std::shared_ptr<message::Message>& m) {
  auto real = message::GetBody(*m, "real");
  if (!real) return false;
  auto state = real->find("state");
  if (state == real->end() || !state->is_string()) return true;
  const auto& text = state->get_ref<const std::string&>();
  return text != "call" && text != "pass";
}

}  // namespace sdk
