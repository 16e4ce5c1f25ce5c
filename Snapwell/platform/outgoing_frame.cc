/*
 * Puts a frame header before the text, in a string below kPagedBytes or in an anonymous private
 * mapping rounded up to whole pages. Next hands out slices from handed_, and Consumed advances it
 * and unmaps fully handed pages from the front, recorded in released_ so that the destructor
 * unmaps only the rest. A failed mapping leaves size_ at zero, so the frame is empty.
 */
#include "Snapwell/platform/outgoing_frame.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace snapwell {

namespace {

size_t PageBytes() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// The frame header: final text frame, the length in the shortest form.
size_t Header(uint64_t n, char* out) {
  // 0x81 sets the final bit with the text opcode, and the mask bit stays clear.
  out[0] = static_cast<char>(0x81);
  if (n < 126) {
    out[1] = static_cast<char>(n);
    return 2;
  }
  if (n < 65536) {
    out[1] = 126;
    out[2] = static_cast<char>(n >> 8);
    out[3] = static_cast<char>(n & 0xff);
    return 4;
  }
  out[1] = 127;
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<char>((n >> (8 * (7 - i))) & 0xff);
  return 10;
}

}  // namespace

OutgoingFrame::OutgoingFrame(std::string_view text) {
  char header[10];
  const size_t headerBytes = Header(text.size(), header);
  const size_t size = headerBytes + text.size();
  if (size < kPagedBytes) {
    small_.reserve(size);
    small_.append(header, headerBytes);
    small_.append(text);
    size_ = size;
    return;
  }
  const size_t page = PageBytes();
  // Rounds up to whole pages: 1,048,586 bytes with 4096-byte pages map 257 pages, 1,052,672 bytes.
  const size_t mapped = (size + page - 1) / page * page;
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  pages_ = static_cast<char*>(p);
  mapped_ = mapped;
  std::memcpy(pages_, header, headerBytes);
  std::memcpy(pages_ + headerBytes, text.data(), text.size());
  size_ = size;
}

OutgoingFrame::~OutgoingFrame() {
  if (pages_ && mapped_ > released_) (void)::munmap(pages_ + released_, mapped_ - released_);
}

OutgoingFrame::OutgoingFrame(OutgoingFrame&& other) noexcept
    : small_(std::move(other.small_)),
      pages_(std::exchange(other.pages_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      released_(std::exchange(other.released_, 0)),
      size_(std::exchange(other.size_, 0)),
      handed_(std::exchange(other.handed_, 0)) {}

std::string_view OutgoingFrame::Next(size_t max) const {
  const char* data = pages_ ? pages_ : small_.data();
  return std::string_view(data + handed_, std::min(max, left()));
}

void OutgoingFrame::Consumed(size_t n) {
  handed_ += std::min(n, left());
  if (!pages_) return;
  // Whole pages already handed over go back to the system.
  const size_t done = handed_ / PageBytes() * PageBytes();
  // released_ moves only when munmap succeeds, so a failed unmap is tried again at the next call,
  // and the destructor still covers those pages.
  if (done > released_ && ::munmap(pages_ + released_, done - released_) == 0) released_ = done;
}

}  // namespace snapwell
