/*
 * Builds one listing page: callers pass index records through CountUnread or Offer, which share
 * the running count and the kept views.
 */
#include "sdk/collection/listing_page.h"

#include <utility>

#include "common/storage/storage.h"
#include "sdk/collection/collection.h"
#include "sdk/search.h"
#include "sdk/view.h"

namespace sdk {

ListingPage::ListingPage(const std::string& before, const std::string& size, std::string word)
    : before_(before.empty() ? "a" : before),  // "a" sorts after every decimal time
      limit_(pageSize(size)),
      word_(std::move(word)) {}

bool ListingPage::CountUnread(const std::string& genre, const std::string& path) {
  // A word or genre test needs the file read, and a page with room still wants views, so false
  // sends the caller on to Offer.
  if (!genre.empty() || !word_.empty() || static_cast<int64_t>(data_.size()) < limit_) return false;
  if (storage::Exists(path)) ++count_;
  return true;
}

nlohmann::json* ListingPage::Offer(message::Message& record, const std::string& dir) {
  nlohmann::json view;
  if (word_.empty()) {
    ++count_;
    // Counted before the room check: with limit 2 and five matches, count ends at 5 while data
    // keeps 2.
    if (static_cast<int64_t>(data_.size()) >= limit_) return nullptr;
    view = pack(record, dir);
  } else {
    auto body = searchWord(record, word_, dir);
    if (!body) return nullptr;
    ++count_;
    if (static_cast<int64_t>(data_.size()) >= limit_) return nullptr;
    view = msg2map(record, std::move(*body));
  }
  data_.push_back(std::move(view));
  return &data_.back();
}

}  // namespace sdk
