// The message names of one conversation directory, listed once and handed
// out in order lazily.
//
// A page or a head usually needs only the first few names of a large
// directory, so the names are kept in one flat array and ordered as a heap:
// building it is linear, and each name taken costs a logarithmic step
// instead of a full sort up front. No entry allocates on its own.
#ifndef QUORVEL_COMMON_MESSAGE_NAMES_H_
#define QUORVEL_COMMON_MESSAGE_NAMES_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/message/store.h"

namespace message {

class MessageNames {
 public:
  using Name = std::array<char, kNameLength>;

  // Lists dir and keeps the message names (IsMessageName) that lie
  // strictly between from and to (byte-wise); an empty from is no lower
  // bound, an empty to no upper bound. Fails as opening the directory does.
  Error List(const std::string& dir, std::string_view from = {}, std::string_view to = {});

  // Number of entries of any name that the listing found.
  size_t entries() const { return entries_; }

  // Prepares taking names smallest first (ascending) or greatest first.
  void Order(bool ascending);
  // Takes the next name in the chosen order; false when none is left.
  bool Next(std::string_view* name);

 private:
  std::vector<Name> names_;
  size_t entries_ = 0;
  size_t left_ = 0;  // names_[0, left_) is the heap still to take from
  bool ascending_ = false;
};

}  // namespace message

#endif  // QUORVEL_COMMON_MESSAGE_NAMES_H_
