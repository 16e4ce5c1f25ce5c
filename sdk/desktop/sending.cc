// The sending exports: one sender per genre, re-send, cancel and the meta
// change of a stored message. Each sender returns the new message's task id.
#include <string>

#include "sdk/desktop/frame.h"
#include "sdk/desktop/quorvel.h"
#include "sdk/page.h"
#include "sdk/putting.h"
#include "sdk/send_genres.h"
#include "sdk/task.h"

using frame::Arg;

QUORVEL_EXPORT char* SendText(const char* group, const char* secret, const char* meta, const char* text) {
  return frame::Call([&] {
    std::string g = Arg(group), s = Arg(secret), m = Arg(meta), t = Arg(text);
    return sdk::SendText(g, s, m, t);
  });
}

QUORVEL_EXPORT char* SendAudio(const char* group, const char* secret, const char* meta, const char* path,
                               const char* duration) {
  return frame::Call([&] {
    std::string g = Arg(group), s = Arg(secret), m = Arg(meta), p = Arg(path), d = Arg(duration);
    return sdk::SendAudio(g, s, m, p, d);
  });
}

QUORVEL_EXPORT char* SendQuote(const char* group, const char* secret, const char* meta, const char* text,
                               const char* time) {
  return frame::Call([&] {
    std::string g = Arg(group), s = Arg(secret), m = Arg(meta), t = Arg(text), n = Arg(time);
    return sdk::SendQuote(g, s, m, t, n);
  });
}

QUORVEL_EXPORT char* SendHide(const char* group, const char* meta, const char* time) {
  return frame::Call([&] {
    std::string g = Arg(group), m = Arg(meta), n = Arg(time);
    return sdk::SendHide(g, m, n);
  });
}

QUORVEL_EXPORT char* SendDelete(const char* group, const char* meta, const char* time) {
  return frame::Call([&] {
    std::string g = Arg(group), m = Arg(meta), n = Arg(time);
    return sdk::SendDelete(g, m, n);
  });
}

QUORVEL_EXPORT char* SendClear(const char* group, const char* meta) {
  return frame::Call([&] {
    std::string g = Arg(group), m = Arg(meta);
    return sdk::SendClear(g, m);
  });
}

QUORVEL_EXPORT char* SendEmpty(const char* group, const char* meta) {
  return frame::Call([&] {
    std::string g = Arg(group), m = Arg(meta);
    return sdk::SendEmpty(g, m);
  });
}

QUORVEL_EXPORT char* SendErase(const char* group, const char* meta) {
  return frame::Call([&] {
    std::string g = Arg(group), m = Arg(meta);
    return sdk::SendErase(g, m);
  });
}

QUORVEL_EXPORT char* SendNotice(const char* group, const char* param) {
  return frame::Call([&] {
    std::string g = Arg(group), p = Arg(param);
    return sdk::SendNotice(g, p);
  });
}

QUORVEL_EXPORT char* SendImage(const char* group, const char* secret, const char* meta, const char* path,
                               const char* thumbnail, const char* width, const char* height) {
  return frame::Call([&] {
    std::string g = Arg(group), s = Arg(secret), m = Arg(meta), p = Arg(path), t = Arg(thumbnail),
                w = Arg(width), h = Arg(height);
    return sdk::SendImage(g, s, m, p, t, w, h);
  });
}

QUORVEL_EXPORT char* SendVideo(const char* group, const char* secret, const char* meta, const char* path,
                               const char* thumbnail, const char* width, const char* height,
                               const char* duration) {
  return frame::Call([&] {
    std::string g = Arg(group), s = Arg(secret), m = Arg(meta), p = Arg(path), t = Arg(thumbnail),
                w = Arg(width), h = Arg(height), d = Arg(duration);
    return sdk::SendVideo(g, s, m, p, t, w, h, d);
  });
}

QUORVEL_EXPORT char* SendFile(const char* group, const char* secret, const char* meta, const char* path,
                              const char* fields) {
  return frame::Call([&] {
    std::string g = Arg(group), s = Arg(secret), m = Arg(meta), p = Arg(path), f = Arg(fields);
    return sdk::SendFile(g, s, m, p, f);
  });
}

QUORVEL_EXPORT char* SendCard(const char* group, const char* secret, const char* meta, const char* userId,
                              const char* username, const char* nick, const char* avatar) {
  return frame::Call([&] {
    std::string g = Arg(group), s = Arg(secret), m = Arg(meta), u = Arg(userId), n = Arg(username),
                k = Arg(nick), a = Arg(avatar);
    return sdk::SendCard(g, s, m, u, n, k, a);
  });
}

QUORVEL_EXPORT char* SendReal(const char* group, const char* rcid, const char* state, const char* mode,
                              const char* duration) {
  return frame::Call([&] {
    std::string g = Arg(group), r = Arg(rcid), s = Arg(state), m = Arg(mode), d = Arg(duration);
    return sdk::SendReal(g, r, s, m, d);
  });
}

QUORVEL_EXPORT void ReSend(const char* id) {
  frame::CallVoid([&] { sdk::ReSend(Arg(id)); });
}

QUORVEL_EXPORT char* Meta(const char* group, const char* name, const char* meta) {
  return frame::Call([&] {
    std::string g = Arg(group), n = Arg(name), m = Arg(meta);
    return sdk::Meta(g, n, m);
  });
}

QUORVEL_EXPORT void Cancel(const char* scope, const char* name) {
  frame::CallVoid([&] {
    std::string s = Arg(scope), n = Arg(name);
    sdk::Cancel(s, n);
  });
}
