// Snapwell started as a test child on a given X display.
#ifndef SNAPWELL_TESTS_SNAPWELL_PROCESS_H_
#define SNAPWELL_TESTS_SNAPWELL_PROCESS_H_

#include <memory>
#include <string>
#include <vector>

#include "Snapwell/tests/child_process.h"

namespace snapwell::test {

// Starts Snapwell with the launch arguments args on display, on Qt's X11
// platform, with env added to the environment. limits ("--nofile=64", ...)
// start it under those resource limits (prlimit); under AddressSanitizer an
// address-space limit becomes its bound on resident memory.
std::unique_ptr<ChildProcess> StartSnapwell(const std::string& display,
                                            const std::vector<std::string>& args = {},
                                            std::vector<std::string> env = {},
                                            std::vector<std::string> limits = {});

}  // namespace snapwell::test

#endif  // SNAPWELL_TESTS_SNAPWELL_PROCESS_H_
