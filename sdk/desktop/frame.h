// The calling discipline of every exported function.
//
// Each export waits for the library's start-up, copies its arguments, runs
// its work under the crash guard and hands back a malloc'ed text:
//
//   char* Version() { return frame::Call([] { return std::string("61"); }); }
//
// An export that only passes its arguments on is one line:
//
//   char* SendText(const char* g, const char* s, const char* m, const char* t) {
//     return frame::Forward(sdk::SendText, g, s, m, t);
//   }
#ifndef QUORVEL_SDK_DESKTOP_FRAME_H_
#define QUORVEL_SDK_DESKTOP_FRAME_H_

#include <string>

#include "common/logger/logger.h"

#define QUORVEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace frame {

// Blocks until the load-time start-up has finished; false when it failed,
// and the call then answers as after a fault (NULL, or nothing).
bool WaitReady();

// The argument as an owned text; a null pointer is the empty text.
inline std::string Arg(const char* p) { return p ? std::string(p) : std::string(); }

// The text as a malloc'ed block of size+1 bytes; ends the process when
// malloc fails.
char* ToC(const std::string& text);

// Runs work (returning a text) under the crash guard; NULL after a fault.
template <typename Work>
char* Call(Work&& work) {
  if (!WaitReady()) return nullptr;
  char* out = nullptr;
  logger::Recover([&] { out = ToC(work()); });
  return out;
}

// Runs work (returning nothing) under the crash guard.
template <typename Work>
void CallVoid(Work&& work) {
  if (!WaitReady()) return;
  logger::Recover([&] { work(); });
}

// Calls fn with every argument as an owned text (NULL = ""), under Call.
template <typename Fn, typename... Args>
char* Forward(Fn&& fn, const Args*... args) {
  return Call([&] { return fn(Arg(args)...); });
}

// Forward for work that returns nothing, under CallVoid.
template <typename Fn, typename... Args>
void ForwardVoid(Fn&& fn, const Args*... args) {
  CallVoid([&] { fn(Arg(args)...); });
}

namespace internal {
// Runs startup under the crash guard and makes the library ready, or failed
// when a fault escaped it. Done once at load; tests run it again.
void Start(void (*startup)());
}  // namespace internal

}  // namespace frame

#endif  // QUORVEL_SDK_DESKTOP_FRAME_H_
