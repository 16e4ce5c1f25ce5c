// The library's use of OpenSSL while the process exits.
//
// OpenSSL frees its locks and tables in an exit handler, registered by
// whoever initialised it first (the host, libcurl or this library), and run
// on the thread that exits while the library's threads may still hash,
// encrypt or be inside a transfer. So every use of OpenSSL by the library is
// made inside a Use, and CloseAtExit adds an exit handler that runs before
// OpenSSL's: it closes the gate, so that a thread that reaches a Use from
// then on waits for the process's end instead, lets transfers stop
// (Exiting), and waits up to kExitWait for the uses under way to end. When
// one has not ended by then, it ends the process at once with the exit
// status it was given (after flushing the C streams): OpenSSL's clean-up
// never runs under a thread of the library, and the host's exit status
// stays its own.
#ifndef QUORVEL_COMMON_CRYPTO_EXIT_GATE_H_
#define QUORVEL_COMMON_CRYPTO_EXIT_GATE_H_

#include <chrono>

namespace crypto {

inline constexpr std::chrono::seconds kExitWait{3};

// Holds the gate open for the calling thread's use of OpenSSL; nested Uses
// count once. Once the gate is closed, a thread entering waits for the
// process's end; the exiting thread itself (a call from a later exit
// handler) gets a logger::Fault instead.
class Use {
 public:
  Use();
  ~Use();
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
};

// Whether the process exits (the gate is closed): a transfer stops at once.
bool Exiting();

// Frees the calling thread's OpenSSL state (its reused contexts and
// OpenSSL's own) inside a Use; called as a library thread ends, so that
// nothing of OpenSSL is freed by the thread's end after OpenSSL's clean-up.
// Once the gate is closed, the thread waits for the process's end instead.
void EndThread();

// Runs free, which releases OpenSSL objects, inside a Use. Once the gate is
// closed, the calling thread waits for the process's end instead, keeping
// them; the exiting thread itself leaves them. Never throws: for destructors.
template <typename Free>
void FreeInUse(Free&& free) noexcept;

// Makes sure OpenSSL is initialised (its exit handler registered), then
// registers the handler that closes the gate, which so runs before it. Once,
// by the library's start-up.
void CloseAtExit();

namespace internal {
bool EnterUnlessClosed() noexcept;
void Leave() noexcept;
// For a thread that found the gate closed: waits for the process's end,
// or returns on the exiting thread.
void StopUnlessExitingHere() noexcept;
// Replaces kExitWait (tests).
void SetExitWaitForTesting(std::chrono::nanoseconds wait);
}  // namespace internal

template <typename Free>
void FreeInUse(Free&& free) noexcept {
  if (!internal::EnterUnlessClosed()) {
    internal::StopUnlessExitingHere();
    return;
  }
  free();
  internal::Leave();
}

}  // namespace crypto

#endif  // QUORVEL_COMMON_CRYPTO_EXIT_GATE_H_
