/*
 * Builds failure texts from errno values: op, and path when given, then the system's reason with
 * its first letter lowered, so "Permission denied" becomes "permission denied".
 */
#include "common/error.h"

#include <cctype>
#include <cstring>

namespace {

std::string Reason(int errnum) {
  char buf[256];
  // The GNU strerror_r returns a pointer to the text.
  std::string text = strerror_r(errnum, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

Error PathError(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += Reason(errnum);
  return Error::New(std::move(text));
}

Error SysError(std::string_view op, int errnum) {
  std::string text(op);
  text += ": ";
  text += Reason(errnum);
  return Error::New(std::move(text));
}
