// What the upload and the download of attachments share: the piece size,
// piece names, the server's sum of a stored file, and reading and writing
// store files in whole pieces.
//
// An attachment travels in pieces of 262144 bytes: piece i holds the bytes
// from i * 262144 on, every piece but the last is full, and piece i of the
// file `name` is the file name + "." + i (decimal, no leading zeros) in the
// same conversation directory. The server joins uploaded pieces on "merge";
// a download joins them with the store's merge (message::Merge).
#ifndef QUORVEL_SDK_ATTACH_PIECES_H_
#define QUORVEL_SDK_ATTACH_PIECES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "common/crypto/sha256.h"
#include "common/error.h"
#include "common/io/io.h"

namespace sdk {

inline constexpr int64_t kPieceSize = 262144;

// name + "." + index.
std::string pieceName(std::string_view name, int64_t index);

// The server's lowercase hexadecimal SHA-256 of its file `name` of
// conversation group ("sum"); "" when it has none or the call failed.
std::string sum(const std::string& group, const std::string& name);

// Reads a file descriptor it does not own.
class FdReader final : public io::Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  io::ReadResult Read(char* buf, size_t len) override;

 private:
  int fd_;
};

// Writes a file descriptor it does not own.
class FdWriter final : public io::Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Error Write(std::string_view data) override;

 private:
  int fd_;
};

// Reads up to len bytes, repeating short reads until len or the end of the
// file; *n is what was read. A failure other than the end is returned.
Error ReadFull(int fd, char* buf, size_t len, size_t* n);

}  // namespace sdk

#endif  // QUORVEL_SDK_ATTACH_PIECES_H_
