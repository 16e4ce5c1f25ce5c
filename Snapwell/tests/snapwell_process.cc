#include "Snapwell/tests/snapwell_process.h"

namespace snapwell::test {

std::unique_ptr<ChildProcess> StartSnapwell(const std::string& display, const std::vector<std::string>& args,
                                            std::vector<std::string> env, const std::vector<std::string>& limits) {
  std::vector<std::string> argv;
  if (!limits.empty()) {
    argv.push_back("/usr/bin/prlimit");
    argv.insert(argv.end(), limits.begin(), limits.end());
    argv.push_back("--");
  }
  argv.push_back(SNAPWELL_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  env.push_back("DISPLAY=" + display);
  env.push_back("QT_QPA_PLATFORM=xcb");
  return ChildProcess::Start(argv, env);
}

}  // namespace snapwell::test
