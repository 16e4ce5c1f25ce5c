/*
 * Runs helper processes for tests and cleans up after them. Start forks a child that writes its
 * standard output and error to files in its own temporary directory and is killed if the test
 * process dies. WaitForOutput and WaitExit poll those files or waitpid every few milliseconds
 * until a deadline. The destructor ends and reaps a child that is still running, then deletes its
 * directory. XServer uses ChildProcess and passes it the write end of a pipe, so Xvfb can report
 * its display number back through that pipe.
 */
#include "Snapwell/tests/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace snapwell::test {

namespace {

using Clock = std::chrono::steady_clock;
// The step for both polling loops, so a deadline can be passed by up to about one step.
constexpr milliseconds kPollStep{10};

std::string MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "snapwell-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX inside pattern's own buffer, so the returned pointer points into
  // pattern; an empty result means failure, and callers check for that.
  char* made = mkdtemp(pattern.data());
  return made ? std::string(made) : std::string();
}

}  // namespace

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

TempDir::TempDir() : path_(MakeTempDir()) {}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload is used so that a failed removal cannot throw out of a destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& env, int keepFd) {
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  // The directory is created before argv is checked; when Start gives up, the destructor of the
  // unstarted child sees pid_ of -1 and only removes the directory.
  child->dir_ = MakeTempDir();
  if (child->dir_.empty() || argv.empty()) return nullptr;

  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  for (const std::string& add : env) {
    // The name keeps its '=', so adding "AB=1" replaces only inherited "AB=..." entries and leaves
    // "ABC=..." alone.
    std::string name = add.substr(0, add.find('=') + 1);
    std::erase_if(envStrings, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
    envStrings.push_back(add);
  }
  // The pointer arrays are built before fork, so the child only has to open, dup2, close and
  // execve.
  std::vector<char*> cargv, cenv;
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const std::string& e : envStrings) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  std::string out = child->dir_ + "/stdout", err = child->dir_ + "/stderr";

  pid_t pid = fork();
  if (pid < 0) return nullptr;
  if (pid == 0) {
    // The child ends with the test even when the test is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, the child has already been handed to pid 1 and
    // would never get the signal, so it exits at once.
    if (getppid() == 1) _exit(127);
    setpgid(0, 0);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    // Every other descriptor from 3 to 1023 is closed, so keepFd is the only extra one the program
    // inherits.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != keepFd) close(fd);
    }
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  child->pid_ = pid;
  return child;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGTERM);
    // SIGKILL follows only when the child ignores SIGTERM for 3 seconds, and the blocking waitpid
    // then reaps it.
    if (!WaitExit(milliseconds(3000))) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

bool ChildProcess::WaitForOutput(const std::string& text, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // The whole file is read again on every poll, so text may appear anywhere in the output.
    if (Output().find(text) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
}

std::string ChildProcess::Output() const { return ReadFile(dir_ + "/stdout"); }
std::string ChildProcess::Errors() const { return ReadFile(dir_ + "/stderr"); }

std::optional<int> ChildProcess::WaitExit(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      reaped_ = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // A child killed by a signal reports 128 plus the signal number, as shells do; SIGKILL gives
      // 137.
      return 128 + WTERMSIG(status);
    }
    // A waitpid error, for example a pid that was already reaped, ends the wait without a status.
    if (got < 0 || Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollStep);
  }
}

std::unique_ptr<XServer> XServer::Start(int width, int height, const std::vector<std::string>& options) {
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  auto server = std::make_unique<XServer>();
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // With -displayfd, Xvfb picks a free display itself and writes its number, ended by a newline,
  // to that descriptor.
  std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                   "-nolisten", "tcp"};
  argv.insert(argv.end(), options.begin(), options.end());
  server->process_ = ChildProcess::Start(argv, {}, fds[1]);
  // The parent closes its write end so that read returns 0 if the server exits without writing
  // anything.
  close(fds[1]);
  std::string number;
  auto deadline = Clock::now() + milliseconds(10000);
  while (server->process_ && Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // Each poll waits 100 ms, so the loop checks the 10-second deadline that often.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (!server->process_ || number.empty()) return nullptr;
  server->display_ = ":" + number;
  return server;
}

}  // namespace snapwell::test
