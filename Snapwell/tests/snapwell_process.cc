#include "Snapwell/tests/snapwell_process.h"

#include <cstdlib>

namespace snapwell::test {
namespace {

// AddressSanitizer reserves terabytes of address space for its shadow, so an
// address-space limit stops a sanitized program before it starts. There the
// limit becomes the sanitizer's own bound on resident memory instead.
void AdaptLimitsToSanitizer([[maybe_unused]] std::vector<std::string>& limits,
                            [[maybe_unused]] std::vector<std::string>& env) {
#if defined(__SANITIZE_ADDRESS__)
  const std::string kAddressSpace = "--as=";
  for (auto it = limits.begin(); it != limits.end(); ++it) {
    if (it->rfind(kAddressSpace, 0) != 0) continue;
    const long long megabytes = std::stoll(it->substr(kAddressSpace.size())) >> 20;
    const char* inherited = std::getenv("ASAN_OPTIONS");
    std::string options = inherited ? std::string(inherited) + ":" : std::string();
    env.push_back("ASAN_OPTIONS=" + options + "hard_rss_limit_mb=" + std::to_string(megabytes));
    limits.erase(it);
    return;
  }
#endif
}

}  // namespace

std::unique_ptr<ChildProcess> StartSnapwell(const std::string& display, const std::vector<std::string>& args,
                                            std::vector<std::string> env, std::vector<std::string> limits) {
  AdaptLimitsToSanitizer(limits, env);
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
