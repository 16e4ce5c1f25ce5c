// A clipboard manager as a desktop runs one, on a test X server.
//
// It owns CLIPBOARD_MANAGER; an owner about to exit asks it to save the
// clipboard (a conversion to SAVE_TARGETS), and it converts the owner's
// targets before it answers. Managers that keep a history also read the
// clipboard whenever its owner changes: with readPngOnOwnerChange it asks
// for "image/png" then.
#ifndef SNAPWELL_TESTS_CLIPBOARD_MANAGER_H_
#define SNAPWELL_TESTS_CLIPBOARD_MANAGER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace snapwell::test {

class FakeClipboardManager {
 public:
  struct Options {
    // Owns CLIPBOARD_MANAGER and answers SAVE_TARGETS.
    bool saves = true;
    // With saves: takes SAVE_TARGETS and never answers, as a hung manager.
    bool hangs = false;
    // With saves: takes SAVE_TARGETS, grabs the X server and holds the grab,
    // unanswered, until the manager is destroyed.
    bool grabsServer = false;
    // Reads the clipboard as PNG when its owner changes.
    bool readPngOnOwnerChange = false;
  };

  // Nothing when the display cannot be opened or CLIPBOARD_MANAGER not owned.
  static std::unique_ptr<FakeClipboardManager> Start(const std::string& display, Options options);
  ~FakeClipboardManager();

  // The targets saved for the first SAVE_TARGETS answered (target name to
  // bytes; those the owner refused are missing), or nothing when none was
  // answered within the timeout.
  std::optional<std::map<std::string, std::string>> WaitSaved(std::chrono::milliseconds timeout);

  // The PNG reads of owner changes: started, ended, and ended without any
  // answer of the owner's (they waited until their timeout).
  struct PngReads {
    int started = 0, ended = 0, unanswered = 0;
  };
  // The reads once every one started has ended, or as they are when the
  // timeout passes first.
  PngReads WaitPngReadsEnded(std::chrono::milliseconds timeout);

  // With grabsServer: true once the server is grabbed within the timeout.
  bool WaitGrabbed(std::chrono::milliseconds timeout);

 private:
  FakeClipboardManager(std::string display, Options options) : display_(std::move(display)), options_(options) {}
  void Run(std::promise<bool>* started);
  void SaveTargets();

  const std::string display_;
  const Options options_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable changed_;
  std::optional<std::map<std::string, std::string>> saved_;
  PngReads pngReads_;
  bool grabbed_ = false;
  std::thread thread_;
  // The PNG reads, one per owner change (the manager's thread only).
  std::vector<std::thread> readers_;
};

}  // namespace snapwell::test

#endif  // SNAPWELL_TESTS_CLIPBOARD_MANAGER_H_
