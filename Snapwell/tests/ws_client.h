// A small blocking WebSocket client for the tests, over a plain TCP socket,
// so that every byte the server sends can be checked.
#ifndef SNAPWELL_TESTS_WS_CLIENT_H_
#define SNAPWELL_TESTS_WS_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snapwell::test {

using std::chrono::milliseconds;

struct Frame {
  int opcode = 0;        // of the first frame of the message
  int frameCount = 0;    // frames the message came in
  std::string payload;   // the whole message
};

class WsClient {
 public:
  // Connects to 127.0.0.1:port and performs the handshake, with an Origin
  // header when origin is not empty. Returns nothing when the TCP connection
  // fails; status() holds the response's status line.
  static std::unique_ptr<WsClient> Connect(int port, const std::string& origin = "");
  // Connects and sends the handshake request without waiting for the
  // response; nothing when the TCP connection fails.
  static std::unique_ptr<WsClient> Begin(int port, const std::string& origin = "");
  // Waits up to timeout for the response to the handshake request; true when
  // it is the upgrade. Without a response in time it may be waited for again.
  bool AwaitUpgrade(milliseconds timeout);
  ~WsClient();

  const std::string& status() const { return status_; }
  bool upgraded() const { return status_.find(" 101 ") != std::string::npos; }

  // Reads at most bytes at a time, pausing for every between reads: a client
  // that takes its replies slowly but steadily. With after, the pace starts
  // once that many bytes more have been read as fast as they come; with
  // upTo, it ends once that many have been read at the pace.
  void SetReadPace(size_t bytes, milliseconds every, size_t after = 0, size_t upTo = SIZE_MAX) {
    paceBytes_ = bytes;
    paceEvery_ = every;
    paceAfter_ = after;
    paceLeft_ = upTo;
  }

  // Shrinks the socket's receive buffer to about bytes, so that what this
  // client does not read stays with the server.
  bool SetReceiveBuffer(int bytes);

  // One masked frame as a client sends it (1 text, 2 binary, 9 ping).
  static std::string MaskedFrame(std::string_view payload, int opcode = 1);
  // Sends one masked frame (1 text, 2 binary).
  bool Send(std::string_view payload, int opcode = 1);
  // Sends the text frames in one write, so that the server reads them at once.
  bool SendAtOnce(const std::vector<std::string>& payloads);
  // Ends the connection in both directions at once, waking a read under way
  // on another thread; the descriptor stays until the client is destroyed.
  void Shutdown();
  // True when something arrives within the timeout; nothing is read.
  bool WaitReadable(milliseconds timeout);
  // Sends raw bytes (for requests that are not WebSocket).
  bool SendRaw(std::string_view bytes);
  // Sends raw bytes unless the server takes none of them for timeout; false
  // then, or when the connection ends.
  bool SendRawWithin(std::string_view bytes, milliseconds timeout);

  // The next data message, joined from its frames; nothing on timeout or when
  // the connection ends. Control frames are skipped.
  std::optional<Frame> Receive(milliseconds timeout = milliseconds(10000));
  // True when the server closes the connection (close frame or end of stream)
  // within the timeout, skipping data frames.
  bool WaitClosed(milliseconds timeout = milliseconds(10000));
  // True when the server ends the connection within the timeout while
  // nothing is read: a reset, or a close that no unread data holds back.
  bool WaitHungUp(milliseconds timeout);

 private:
  bool Fill(size_t n, std::chrono::steady_clock::time_point deadline);
  std::optional<Frame> NextFrame(std::chrono::steady_clock::time_point deadline, bool& closed);

  int fd_ = -1;
  size_t paceBytes_ = 0;  // 0: read as fast as the bytes come
  size_t paceAfter_ = 0;  // bytes still to read before the pace starts
  size_t paceLeft_ = 0;   // bytes still to read at the pace
  milliseconds paceEvery_{0};
  std::string status_;
  std::string buffer_;
};

}  // namespace snapwell::test

#endif  // SNAPWELL_TESTS_WS_CLIENT_H_
