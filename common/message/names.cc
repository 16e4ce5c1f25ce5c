/*
 * Lists one directory's 19-digit message names into a flat array, optionally bounded, and hands
 * them out one at a time in either order. List fills names_ and counts every entry, Order arranges
 * names_ as a heap whose top is the next name, and Next pops from the heap prefix as it shrinks.
 * Order is called after List and before the first Next.
 */
#include "common/message/names.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace message {

namespace {

struct Less {
  bool operator()(const MessageNames::Name& a, const MessageNames::Name& b) const {
    return std::memcmp(a.data(), b.data(), kNameLength) < 0;
  }
};
struct Greater {
  bool operator()(const MessageNames::Name& a, const MessageNames::Name& b) const {
    return std::memcmp(a.data(), b.data(), kNameLength) > 0;
  }
};

}  // namespace

bool IsMessageName(std::string_view name) {
  return name.size() == kNameLength &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Error MessageNames::List(const std::string& dir, std::string_view from, std::string_view to) {
  names_.clear();
  entries_ = 0;
  left_ = 0;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    return PathError("open", dir, errno);
  }
  while (const dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    ++entries_;
    // strnlen stops after kNameLength + 1 bytes, so a longer name reads as 20 and is skipped
    // without being scanned to its end.
    if (::strnlen(n, kNameLength + 1) != kNameLength) continue;
    std::string_view name(n, kNameLength);
    if (!IsMessageName(name)) continue;
    if (!from.empty() && name <= from) continue;
    if (!to.empty() && name >= to) continue;
    Name& kept = names_.emplace_back();
    std::memcpy(kept.data(), n, kNameLength);
  }
  ::closedir(d);
  left_ = names_.size();
  return Error();
}

void MessageNames::Order(bool ascending) {
  ascending_ = ascending;
  left_ = names_.size();
  // The heap's top is the next name: a min-heap when ascending.
  if (ascending_) {
    std::make_heap(names_.begin(), names_.end(), Greater());
  } else {
    std::make_heap(names_.begin(), names_.end(), Less());
  }
}

bool MessageNames::Next(std::string_view* name) {
  if (left_ == 0) return false;
  if (ascending_) {
    // pop_heap moves the top to names_[left_ - 1], and the decrement leaves it outside the heap,
    // so the returned view keeps its bytes until the next List.
    std::pop_heap(names_.begin(), names_.begin() + static_cast<ptrdiff_t>(left_), Greater());
  } else {
    std::pop_heap(names_.begin(), names_.begin() + static_cast<ptrdiff_t>(left_), Less());
  }
  --left_;
  *name = std::string_view(names_[left_].data(), kNameLength);
  return true;
}

}  // namespace message
