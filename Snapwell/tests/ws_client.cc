/*
 * A small WebSocket client for tests, over loopback TCP. Begin connects and sends the upgrade
 * request, and AwaitUpgrade reads the response headers into status_. NextFrame then parses frames
 * from buffer_, which Fill tops up from the socket, so the upgrade must be consumed before frames
 * are read. Fill can also pace its reads like a slow reader. Outgoing frames are masked, and
 * Receive joins fragments into one message.
 */
#include "Snapwell/tests/ws_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <random>
#include <thread>

namespace snapwell::test {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::unique_ptr<WsClient> WsClient::Begin(int port, const std::string& origin) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return nullptr;
  }
  auto client = std::unique_ptr<WsClient>(new WsClient());
  client->fd_ = fd;
  std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  if (!origin.empty()) request += "Origin: " + origin + "\r\n";
  request += "\r\n";
  (void)client->SendRaw(request);
  return client;
}

bool WsClient::AwaitUpgrade(milliseconds timeout) {
  // Once a status is recorded, later calls return the same result without reading.
  if (!status_.empty()) return upgraded();
  auto deadline = Clock::now() + timeout;
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    // Asking for one byte more than is held makes each pass read whatever arrives and search again
    // for the blank line.
    if (!Fill(buffer_.size() + 1, deadline)) {
      // Ended without a whole response: what there is tells.
      if (Clock::now() < deadline) {
        status_ = buffer_.substr(0, buffer_.find("\r\n"));
        if (status_.empty()) status_ = "(closed)";
        buffer_.clear();
      }
      return false;
    }
  }
  status_ = buffer_.substr(0, buffer_.find("\r\n"));
  // Dropping the headers leaves any bytes after them, such as a first frame, for NextFrame.
  buffer_.erase(0, end + 4);
  return upgraded();
}

std::unique_ptr<WsClient> WsClient::Connect(int port, const std::string& origin) {
  auto client = Begin(port, origin);
  // A timed-out upgrade still yields the client, with whatever first line arrived as its status,
  // so callers must check upgraded().
  if (client && !client->AwaitUpgrade(milliseconds(10000)) && client->status_.empty()) {
    client->status_ = client->buffer_.substr(0, client->buffer_.find("\r\n"));
    client->buffer_.clear();
  }
  return client;
}

WsClient::~WsClient() {
  if (fd_ >= 0) close(fd_);
}

bool WsClient::SetReceiveBuffer(int bytes) {
  return setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool WsClient::SendRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error rather than SIGPIPE; partial sends loop until
    // all bytes are gone.
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool WsClient::SendRawWithin(std::string_view bytes, milliseconds timeout) {
  while (!bytes.empty()) {
    pollfd p{fd_, POLLOUT, 0};
    // The timeout applies to each poll, so the whole send can take longer.
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0 || !(p.revents & POLLOUT)) return false;
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string WsClient::MaskedFrame(std::string_view payload, int opcode) {
  std::string frame;
  // The FIN bit is always set, so each frame is a whole message.
  frame += static_cast<char>(0x80 | opcode);
  uint64_t n = payload.size();
  // A 200-byte payload takes 0xFE then 0x00 0xC8; 70000 bytes take 0xFF and eight big-endian
  // length bytes.
  if (n < 126) {
    frame += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xff);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) frame += static_cast<char>((n >> (8 * i)) & 0xff);
  }
  // The generator is static with a fixed seed, so all clients draw from one mask sequence that
  // repeats across runs.
  static std::mt19937 random(12345);
  char mask[4];
  for (char& m : mask) m = static_cast<char>(random());
  frame.append(mask, 4);
  size_t start = frame.size();
  frame.append(payload);
  for (size_t i = 0; i < payload.size(); ++i) frame[start + i] ^= mask[i % 4];
  return frame;
}

bool WsClient::Send(std::string_view payload, int opcode) { return SendRaw(MaskedFrame(payload, opcode)); }

bool WsClient::SendAtOnce(const std::vector<std::string>& payloads) {
  std::string frames;
  for (const std::string& payload : payloads) frames += MaskedFrame(payload);
  return SendRaw(frames);
}

// This shuts the socket in both directions but keeps fd_ open; the destructor closes it.
void WsClient::Shutdown() { (void)shutdown(fd_, SHUT_RDWR); }

bool WsClient::WaitReadable(milliseconds timeout) {
  // Bytes already buffered count as readable without polling.
  if (!buffer_.empty()) return true;
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

bool WsClient::Fill(size_t n, Clock::time_point deadline) {
  while (buffer_.size() < n) {
    // Past the deadline exactly when the caller finds it so: a wait that ends
    // early is the peer's doing.
    const auto now = Clock::now();
    if (now >= deadline) return false;
    // Rounding up makes 0.3 ms left poll for 1 ms instead of 0.
    const auto left = std::chrono::ceil<milliseconds>(deadline - now).count();
    pollfd p{fd_, POLLIN, 0};
    // A poll timeout or EINTR goes back to the deadline check.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[65536];
    // While paceAfter_ bytes remain, reads are capped at that count, so pacing starts exactly
    // after them. Pacing then reads at most paceBytes_ at a time, sleeping paceEvery_ each time,
    // until paceLeft_ is spent. After that, reads go back to 65536.
    const bool paced = paceBytes_ && paceAfter_ == 0 && paceLeft_ > 0;
    const size_t want = paced ? std::min(paceBytes_, sizeof buf) : std::min(paceAfter_ ? paceAfter_ : sizeof buf, sizeof buf);
    ssize_t got = recv(fd_, buf, want, 0);
    // Both an orderly close and an error end with false; callers compare the clock with the
    // deadline to tell them from a timeout.
    if (got <= 0) return false;
    buffer_.append(buf, static_cast<size_t>(got));
    if (!paced) paceAfter_ -= std::min(paceAfter_, static_cast<size_t>(got));
    if (paced) paceLeft_ -= std::min(paceLeft_, static_cast<size_t>(got));
    // The pace of a slow reader, not a wait for anything.
    if (paced) std::this_thread::sleep_for(paceEvery_);
  }
  return true;
}

std::optional<Frame> WsClient::NextFrame(Clock::time_point deadline, bool& closed) {
  closed = false;
  if (!Fill(2, deadline)) {
    // This is closed only when Fill gave up before the deadline, that is, when the peer ended.
    closed = Clock::now() < deadline;
    return std::nullopt;
  }
  unsigned char b0 = buffer_[0], b1 = buffer_[1];
  uint64_t n = b1 & 0x7f;
  size_t header = 2;
  if (n == 126) {
    if (!Fill(4, deadline)) return std::nullopt;
    // A 16-bit big-endian length follows the 126 marker.
    n = (uint64_t(uint8_t(buffer_[2])) << 8) | uint8_t(buffer_[3]);
    header = 4;
  } else if (n == 127) {
    if (!Fill(10, deadline)) return std::nullopt;
    n = 0;
    for (int i = 0; i < 8; ++i) n = (n << 8) | uint8_t(buffer_[2 + i]);
    header = 10;
  }
  if (!Fill(header + n, deadline)) {
    closed = Clock::now() < deadline;
    return std::nullopt;
  }
  Frame f;
  f.opcode = b0 & 0x0f;
  // frameCount carries the FIN bit of a single frame; Receive reuses it as a fragment counter.
  f.frameCount = (b0 & 0x80) ? 1 : 0;  // 1 marks the final frame here
  f.payload = buffer_.substr(header, n);
  buffer_.erase(0, header + n);
  return f;
}

std::optional<Frame> WsClient::Receive(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  Frame message;
  for (;;) {
    bool closed;
    auto f = NextFrame(deadline, closed);
    if (!f) return std::nullopt;
    // Control frames may come between fragments: close ends with nothing, and others are skipped.
    if (f->opcode >= 8) {
      if (f->opcode == 8) return std::nullopt;
      continue;
    }
    // Continuation frames carry opcode 0, so the message keeps its first frame's opcode.
    if (message.frameCount == 0) message.opcode = f->opcode;
    ++message.frameCount;
    message.payload += f->payload;
    if (f->frameCount == 1) return message;
  }
}

bool WsClient::WaitClosed(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    bool closed;
    auto f = NextFrame(deadline, closed);
    // Without a frame, this is true only if the peer ended before the deadline.
    if (!f) return closed;
    if (f->opcode == 8) return true;
  }
}

bool WsClient::WaitHungUp(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    // Without POLLIN: data waiting to be read does not end the wait.
    pollfd p{fd_, POLLRDHUP, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    // A hangup or error counts as success; any other wake-up ends with false.
    if (n > 0) return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    // An interrupted poll retries with the time left.
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace snapwell::test
