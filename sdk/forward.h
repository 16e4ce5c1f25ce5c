// Forwarding a stored message to other conversations.
//
// Each forwarded copy is a new message of the source's genre and secret,
// with the host's meta, whose body is the user's plaintext of the source
// encrypted anew for the target's members, plus the plain part "file" that
// names the source (its conversation + "/" + its id): the store and the
// server reach the source's attachment through it, so nothing is uploaded
// again. Every copy is an ordinary outgoing message.
#ifndef QUORVEL_SDK_FORWARD_H_
#define QUORVEL_SDK_FORWARD_H_

#include <string>

namespace sdk {

// Forwards the stored message `name` of `group` to every conversation of
// `targets` (ids joined by ","; empty pieces are skipped) in a background
// task; returns its task identifier.
std::string SendFileTo(const std::string& group, const std::string& meta, const std::string& name,
                       const std::string& targets);

// The forwarding itself, one target after the other: {"code":0} when the
// server accepted every copy; else the first failure, and later targets get
// nothing: 1502 (source unreadable), 1421 (source not decryptable for the
// user), 1801 "unsafe group" (a target the store cannot hold; then no copy
// is made at all), 1401 (a recipient's key unusable), or the refused "put"
// reply.
std::string sendFileTo(const std::string& group, const std::string& meta, const std::string& name,
                       const std::string& targets);

}  // namespace sdk

#endif  // QUORVEL_SDK_FORWARD_H_
