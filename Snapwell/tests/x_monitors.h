// Splitting a test X server's one screen into several monitors, as a desktop
// with more than one screen shows them to its clients.
#ifndef SNAPWELL_TESTS_X_MONITORS_H_
#define SNAPWELL_TESTS_X_MONITORS_H_

#include <string>
#include <vector>

namespace snapwell::test {

struct XMonitor {
  int x = 0, y = 0, width = 0, height = 0;  // root pixels, y down
};

// Replaces the monitors of display by these (RandR 1.5 monitors; the first is
// primary and takes the server's output); false when the server refuses.
bool SetMonitors(const std::string& display, const std::vector<XMonitor>& monitors);

}  // namespace snapwell::test

#endif  // SNAPWELL_TESTS_X_MONITORS_H_
