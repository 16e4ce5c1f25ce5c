// Processes that a test starts and always ends: the X server and Snapwell.
#ifndef SNAPWELL_TESTS_CHILD_PROCESS_H_
#define SNAPWELL_TESTS_CHILD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace snapwell::test {

using std::chrono::milliseconds;

// A child process whose standard output and error go to files in a fresh
// directory. The destructor ends it (SIGTERM, then SIGKILL) and reaps it.
class ChildProcess {
 public:
  // Starts argv[0] with the current environment plus env ("NAME=value").
  // keepFd, when not -1, stays open in the child under the same number.
  static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& env = {},
                                             int keepFd = -1);
  ~ChildProcess();

  // Polls standard output until it contains text or the deadline passes.
  bool WaitForOutput(const std::string& text, milliseconds timeout);
  std::string Output() const;
  std::string Errors() const;

  // Waits for the process to end; its exit status, or nothing on timeout.
  std::optional<int> WaitExit(milliseconds timeout);

  pid_t pid() const { return pid_; }

 private:
  ChildProcess() = default;

  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string dir_;
};

// An Xvfb server on a free display number, with one screen of the given size.
class XServer {
 public:
  // options: what the server is started with beyond its screen and
  // socket; by default it never resets when its last client leaves.
  static std::unique_ptr<XServer> Start(int width, int height,
                                        const std::vector<std::string>& options = {"-noreset"});
  const std::string& display() const { return display_; }
  // Ends the server and waits for it: its clients lose their connection.
  void Stop() { process_.reset(); }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string display_;
};

// A fresh temporary directory, removed with its content by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

}  // namespace snapwell::test

#endif  // SNAPWELL_TESTS_CHILD_PROCESS_H_
