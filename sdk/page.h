// The host's access to stored conversation messages: one page, one message,
// and the change of a message's meta text.
#ifndef QUORVEL_SDK_PAGE_H_
#define QUORVEL_SDK_PAGE_H_

#include <string>

namespace sdk {

// {"code":0,"data": views} of one page of conversation `group`. With `from`
// the page runs upward from the first name after it, oldest first; without,
// downward from the newest. Names strictly between `from` and `to` are
// taken; a non-empty `genres` keeps genres that occur in it. At most `size`
// messages (20 when not a number) unless both bounds are given. Export `Get`.
std::string Get(const std::string& group, const std::string& genres, const std::string& from,
                const std::string& to, const std::string& size);

// {"code":0,"data": view} of the stored message `name`, or failure 1801.
// Export `GetOne`.
std::string GetOne(const std::string& group, const std::string& name);

// Replaces the meta text of the stored message `name`: {"code":0}, or
// failure 1801 when it cannot be read or written again. Export `Meta`.
std::string Meta(const std::string& group, const std::string& name, const std::string& meta);

// The page limit for the given bounds and size text.
int64_t pageLimit(const std::string& from, const std::string& to, const std::string& size);

}  // namespace sdk

#endif  // QUORVEL_SDK_PAGE_H_
