// One WebSocket text frame from the server, waiting to be handed to a socket
// piece by piece. A large frame lives in pages of its own, and the pages
// already handed over go back to the system at once, so that what a slow
// peer leaves us holding shrinks as it reads; a small one is one allocation.
#ifndef SNAPWELL_PLATFORM_OUTGOING_FRAME_H_
#define SNAPWELL_PLATFORM_OUTGOING_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace snapwell {

class OutgoingFrame {
 public:
  // Frames of this size and more live in pages of their own.
  static constexpr size_t kPagedBytes = size_t{1} << 20;

  // text as one final, unmasked text frame; empty() when its pages could not
  // be had.
  explicit OutgoingFrame(std::string_view text);
  ~OutgoingFrame();
  OutgoingFrame(OutgoingFrame&& other) noexcept;
  OutgoingFrame& operator=(OutgoingFrame&&) = delete;
  OutgoingFrame(const OutgoingFrame&) = delete;

  // What is not yet handed over, at most max bytes of it.
  std::string_view Next(size_t max) const;
  // n bytes of Next() were handed over.
  void Consumed(size_t n);
  size_t left() const { return size_ - handed_; }
  bool empty() const { return left() == 0; }

 private:
  std::string small_;
  char* pages_ = nullptr;
  size_t mapped_ = 0;    // bytes mapped from pages_
  size_t released_ = 0;  // leading bytes of pages_ given back
  size_t size_ = 0;
  size_t handed_ = 0;
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_OUTGOING_FRAME_H_
