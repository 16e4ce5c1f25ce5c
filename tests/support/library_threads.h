// Ending the library's threads before a test program ends.
#ifndef QUORVEL_TESTS_SUPPORT_LIBRARY_THREADS_H_
#define QUORVEL_TESTS_SUPPORT_LIBRARY_THREADS_H_

#include <chrono>

namespace testing_support {

// Cuts the idle lifetime of the library's service threads to nothing, wakes
// the idle ones, and waits, up to deadline, until every thread the library
// started has ended (its thread-local clean-up included). True when none is
// left. The lifetime stays cut; a test restores it.
bool EndLibraryThreads(std::chrono::nanoseconds deadline);

}  // namespace testing_support

#endif  // QUORVEL_TESTS_SUPPORT_LIBRARY_THREADS_H_
