// One page of a favorite or note listing: the index records older than
// "before", in index order; every matching record is counted, and the first
// `size` of them are kept as views.
#ifndef QUORVEL_SDK_COLLECTION_LISTING_PAGE_H_
#define QUORVEL_SDK_COLLECTION_LISTING_PAGE_H_

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common/message/message.h"

namespace sdk {

class ListingPage {
 public:
  // before: the exclusive upper bound of index times ("" for none); size:
  // the page size text (20 when not a decimal integer; 0 or less keeps no
  // view but still counts); word: "" lists every record, else only those
  // the word test finds.
  ListingPage(const std::string& before, const std::string& size, std::string word);

  // Whether an index time lies below the bound, compared byte-wise.
  bool Before(const std::string& time) const { return time < before_; }

  // Offers the record read for one index record whose files live in dir.
  // When it matches it is counted, and while the page has room its view is
  // appended and returned; otherwise the result is nullptr.
  nlohmann::json* Offer(message::Message& record, const std::string& dir);

  // Counts a record without reading its file when nothing needs that: the
  // page is full, and neither a genre nor a word is to be tested. True when
  // it did so, counting the record when the file at path exists.
  bool CountUnread(const std::string& genre, const std::string& path);

  nlohmann::json& data() { return data_; }
  int64_t count() const { return count_; }

 private:
  std::string before_;
  int64_t limit_;
  std::string word_;
  nlohmann::json data_ = nlohmann::json::array();
  int64_t count_ = 0;
};

}  // namespace sdk

#endif  // QUORVEL_SDK_COLLECTION_LISTING_PAGE_H_
