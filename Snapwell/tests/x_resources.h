// The X resources that a desktop session puts on the root window.
#ifndef SNAPWELL_TESTS_X_RESOURCES_H_
#define SNAPWELL_TESTS_X_RESOURCES_H_

#include <string>

namespace snapwell::test {

// Replaces the resource database of the display (e.g. "Xft.dpi:\t192\n"),
// read by applications that start afterwards. The server must keep it
// between clients (Xvfb -noreset).
bool SetResources(const std::string& display, const std::string& resources);

}  // namespace snapwell::test

#endif  // SNAPWELL_TESTS_X_RESOURCES_H_
