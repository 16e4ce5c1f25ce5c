// What tests can read of the C library's malloc.
#ifndef QUORVEL_TESTS_SUPPORT_ALLOCATOR_H_
#define QUORVEL_TESTS_SUPPORT_ALLOCATOR_H_

#include <malloc.h>

#include <cstddef>

namespace testing_support {

// Whether the process allocates through another allocator than the C
// library's (the sanitizer's, which has no arenas and whose mallinfo2 says
// nothing).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kOwnAllocator = true;
#else
inline constexpr bool kOwnAllocator = false;
#endif
#else
inline constexpr bool kOwnAllocator = false;
#endif

// The bytes malloc has handed out and not got back, in its arenas and in
// blocks of their own.
inline size_t HeldBytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace testing_support

#endif  // QUORVEL_TESTS_SUPPORT_ALLOCATOR_H_
