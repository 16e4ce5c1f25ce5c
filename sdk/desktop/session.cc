// The session exports: Init, Hibernate, Offline, Groups, Inside.
#include <string>

#include "sdk/desktop/frame.h"
#include "sdk/desktop/quorvel.h"
#include "sdk/newer.h"
#include "sdk/session.h"

namespace {

// A desktop host is never the mobile client.
constexpr char kMobile[] = "false";

}  // namespace

QUORVEL_EXPORT char* Init(const char* root, const char* server, const char* user, const char* token) {
  return frame::Call([&] {
    std::string r = frame::Arg(root), s = frame::Arg(server), u = frame::Arg(user), t = frame::Arg(token);
    return sdk::Init(r, s, u, t, kMobile);
  });
}

QUORVEL_EXPORT void Hibernate(const char* flag) { frame::ForwardVoid(sdk::Hibernate, flag); }

QUORVEL_EXPORT void Offline() { frame::ForwardVoid(sdk::Offline); }

QUORVEL_EXPORT void Groups(const char* groups) { frame::ForwardVoid(sdk::Groups, groups); }

QUORVEL_EXPORT void Inside(const char* group) { frame::ForwardVoid(sdk::Inside, group); }
