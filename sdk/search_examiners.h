// The examining of a search's entries, one conversation at a time.
//
// A search hands its entries over conversation by conversation as batches;
// they are examined on the search's own thread and on helper threads that
// it borrows from one budget shared by every search, so that concurrent
// searches together use a bounded number of threads. Only the batches that
// are handed over and not yet taken hold their entry names.
#ifndef QUORVEL_SDK_SEARCH_EXAMINERS_H_
#define QUORVEL_SDK_SEARCH_EXAMINERS_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace sdk {

// What one entry (conversation, name) gives: nothing, or the view to add.
using ExamineEntry = std::function<std::optional<nlohmann::json>(const std::string& group, const std::string& name)>;

// How many entries of the conversations after the one examined a search
// lists ahead (at least one conversation), so that its helpers do not run
// dry at the end of a conversation.
inline constexpr size_t kSearchAhead = 1024;

// The threads a search examines on: one per core, or the override.
size_t searchThreads();

// One conversation's entries, in the order their views are handed out.
class SearchBatch {
 public:
  SearchBatch(std::string group, std::vector<std::string> names);
  ~SearchBatch();
  SearchBatch(const SearchBatch&) = delete;
  SearchBatch& operator=(const SearchBatch&) = delete;

  size_t size() const { return names_.size(); }

 private:
  friend class SearchExaminers;
  struct Slot {
    std::optional<nlohmann::json> view;
    std::atomic<bool> ready{false};
  };

  const std::string group_;
  const std::vector<std::string> names_;
  std::vector<Slot> slots_;
};

// Examines the batches handed over, each claiming a few entries at a time
// in list order. The search takes the views in list order; while the entry
// it needs is not ready it examines the next unclaimed entries itself
// instead of waiting, and it waits only once every entry handed over is
// claimed. Helpers wait for further batches until the examiners end, which
// stops them after the entries they are examining.
class SearchExaminers {
 public:
  // entries: how many the search has in all (fewer need fewer helpers).
  SearchExaminers(ExamineEntry examine, size_t entries);
  ~SearchExaminers();
  SearchExaminers(const SearchExaminers&) = delete;
  SearchExaminers& operator=(const SearchExaminers&) = delete;

  void Add(std::shared_ptr<SearchBatch> batch);
  // The view entry i of batch gave, once it has been examined; batch must
  // have been added.
  std::optional<nlohmann::json>& Await(SearchBatch& batch, size_t i);

 private:
  static constexpr size_t kClaim = 8;

  // Examines the next unclaimed entries, waiting for a batch when wait is
  // set; false when there is nothing to claim (or the examiners end).
  bool claim(bool wait);

  const ExamineEntry examine_;
  std::mutex mu_;
  std::condition_variable added_;
  std::deque<std::shared_ptr<SearchBatch>> pending_;  // front: partly claimed
  size_t next_ = 0;                                     // first unclaimed of the front
  std::atomic<bool> stop_{false};
  std::vector<std::thread> helpers_;
};

}  // namespace sdk

#endif  // QUORVEL_SDK_SEARCH_EXAMINERS_H_
