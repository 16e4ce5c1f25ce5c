// The library's load-time start-up.
#ifndef QUORVEL_SDK_STARTUP_H_
#define QUORVEL_SDK_STARTUP_H_

namespace sdk {

// Builds the process-wide tables and locks, switches on the store's owner
// rule and starts the store core's background tasks. Runs once, before any
// exported function does its work.
void Startup();

}  // namespace sdk

#endif  // QUORVEL_SDK_STARTUP_H_
