/*
 * Decodes a gzip stream that arrives in pieces and hands decoded bytes to a sink as they come,
 * accepting several members one after another. Write feeds zlib in rounds of up to 16 KiB of
 * output and opens a new member after each member ends. Close then tells a missing or cut-short
 * stream from a complete one.
 */
#include "sdk/transport/gunzip.h"

#include <zlib.h>

#include <string>

namespace sdk {

struct Gunzip::State {
  Sink out;
  z_stream z{};
  gz_header header{};
  bool started = false;  // any input seen
  bool ended = true;     // between members: no member open
  bool failed = false;

  // Begins a member: gzip wrapping only, with its header reported.
  Error Begin() {
    // 16 + MAX_WBITS accepts gzip wrapping only; later members reuse the decoder through
    // inflateReset.
    int rc = started ? inflateReset(&z) : inflateInit2(&z, 16 + MAX_WBITS);
    if (rc != Z_OK) return Error::New("gzip: cannot start decoder");
    header = gz_header{};
    // The header is registered again after each start, because the check on header.done below
    // tells a bad header from a bad body.
    inflateGetHeader(&z, &header);
    ended = false;
    return {};
  }
};

Gunzip::Gunzip(Sink out) : state_(new State) { state_->out = std::move(out); }

Gunzip::~Gunzip() {
  if (state_->started) inflateEnd(&state_->z);
}

Error Gunzip::Write(std::string_view in) {
  State& s = *state_;
  if (s.failed) return Error::New("gzip: write after error");
  unsigned char buf[16384];
  bool pending = false;  // the last round filled buf: more output may wait
  while (!in.empty() || pending) {
    if (s.ended) {
      if (in.empty()) break;
      if (Error err = s.Begin()) return err;
      s.started = true;
    }
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.z.avail_in = static_cast<uInt>(in.size());
    s.z.next_out = buf;
    s.z.avail_out = sizeof buf;
    int rc = inflate(&s.z, Z_NO_FLUSH);
    in.remove_prefix(in.size() - s.z.avail_in);
    size_t produced = sizeof buf - s.z.avail_out;
    // A full buffer means zlib may still hold output, so the loop runs again even with no input
    // left.
    pending = s.z.avail_out == 0;
    if (produced > 0) {
      if (Error err = s.out(std::string_view(reinterpret_cast<char*>(buf), produced))) {
        s.failed = true;
        return err;
      }
    }
    if (rc == Z_STREAM_END) {
      s.ended = true;  // a further member may follow
      pending = false;
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR) break;  // needs more input
    s.failed = true;
    if (s.header.done != 1) return Error::New("gzip: invalid header");
    return Error::New(std::string("gzip: ") + (s.z.msg ? s.z.msg : "corrupt input"));
  }
  return {};
}

Error Gunzip::Close() {
  State& s = *state_;
  // Write has already returned the error that set failed.
  if (s.failed) return {};
  if (!s.started) return Error::New("EOF");
  if (!s.ended) return Error::New("unexpected EOF");
  return {};
}

}  // namespace sdk
