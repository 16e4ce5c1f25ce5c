// A streaming gzip decoder for reply bodies.
#ifndef QUORVEL_SDK_TRANSPORT_GUNZIP_H_
#define QUORVEL_SDK_TRANSPORT_GUNZIP_H_

#include <functional>
#include <memory>
#include <string_view>

#include "common/error.h"

namespace sdk {

class Gunzip {
 public:
  using Sink = std::function<Error(std::string_view)>;

  // Decoded bytes go to out as they come.
  explicit Gunzip(Sink out);
  ~Gunzip();
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // Decodes the next piece of input. A bad header is "gzip: invalid header";
  // an error of out is returned as it is.
  Error Write(std::string_view in);
  // Ends the input: "EOF" when there was none, "unexpected EOF" when the
  // stream is cut short.
  Error Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sdk

#endif  // QUORVEL_SDK_TRANSPORT_GUNZIP_H_
