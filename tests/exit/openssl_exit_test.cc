// The process exits while threads use OpenSSL: the exit status is the one
// given to exit, never a crash, and OpenSSL stays usable for the exit
// handlers. Each case is a child process that exits.
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypto/ecc.h"
#include "common/crypto/ecies.h"
#include "common/crypto/random.h"
#include "common/crypto/sha256.h"
#include "common/gob/records.h"
#include "common/logger/logger.h"
#include "common/message/message.h"

namespace crypto {
namespace {

constexpr int kThreads = 8;

// Threads that hash, encrypt, decrypt and draw random bytes until the
// process ends; some end now and then, as idle threads do, freeing their
// contexts.
void StartWorkers(std::atomic<int>& rounds) {
  for (int t = 0; t < kThreads; ++t) {
    std::thread([&rounds, t] {
      const std::string seed = "seed" + std::to_string(t);
      const std::string pub = EccPublic(seed).value;
      for (int i = 0;; ++i) {
        Sha256Stream stream;
        stream.Update(Sha256(std::to_string(i)));
        uint8_t b[16];
        RandomBytes(b, sizeof b);
        (void)DecryptEcc(seed, EncryptEcc(pub, stream.Sum()).value);
        rounds.fetch_add(1);
        if (t == 0 && i % 16 == 15) break;
      }
      if (t == 0) StartWorkers(rounds);  // another in its place
    }).detach();
  }
}

void ExitWhileWorking(int status) {
  // As the library's start-up does: libcurl's set-up initialises OpenSSL
  // for TLS, after the load-time initialisation.
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  std::atomic<int> rounds{0};
  StartWorkers(rounds);
  while (rounds.load() < 4 * kThreads) std::this_thread::yield();
  std::exit(status);
}

TEST(OpenSSLAtExitTest, ExitWhileThreadsUseOpenSSLEndsWithItsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int run = 0; run < 16; ++run) {
    EXPECT_EXIT(ExitWhileWorking(5), ::testing::ExitedWithCode(5), "") << "run " << run;
  }
}

// A thread that stays inside OpenSSL does not hold the exit up.
TEST(OpenSSLAtExitTest, AThreadThatGoesOnHashingDoesNotHoldTheExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<bool> inside{false};
        std::thread([&inside] {
          for (int i = 0;; ++i) {
            (void)Sha256(std::to_string(i));
            inside = true;
          }
        }).detach();
        while (!inside) std::this_thread::yield();
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

// OpenSSL's clean-up, which would free what threads still use, is not run
// at exit, although libcurl's set-up initialises OpenSSL once more.
TEST(OpenSSLAtExitTest, OpenSSLIsNotCleanedUpAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
        OPENSSL_atexit([] { std::_Exit(1); });  // run by that clean-up
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

// An exit handler registered before the set-up of OpenSSL for TLS runs
// after every later one: OpenSSL still hashes and draws random bytes for it.
TEST(OpenSSLAtExitTest, OpenSSLServesAnExitHandlerRegisteredFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] {
          bool ok = false;
          const bool ended = logger::Recover([&] {
            uint8_t b[16];
            RandomBytes(b, sizeof b);
            ok = Sha256("") == "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
          });
          std::_Exit(ended && ok ? 3 : 1);
        });
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "");
}

// Hashes, encrypts and decrypts on the calling thread: true when each
// gave the right result.
bool HashAndEncrypt() {
  static const std::string seed = "exit seed";
  Sha256Stream stream;
  stream.Update("exit");
  const std::string sum = stream.Sum();
  return Sha256("") == "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" &&
         DecryptEcc(seed, EncryptEcc(EccPublic(seed).value, sum).value).value == sum;
}

// exit() ends the main thread's thread-local objects before it runs the
// exit handlers, so the contexts the main thread used are freed by then; a
// handler that hashes, encrypts and signs again gets contexts that work, not
// the freed ones (whose memory the handler's own allocations may hold).
TEST(OpenSSLAtExitTest, TheMainThreadsContextsServeAnExitHandlerAfterItsThreadLocalsEnded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] {
          // Takes the freed blocks back and fills them, as a host's handler
          // may, before the calls.
          std::vector<void*> blocks;
          for (size_t size = 8; size <= 1024; size += 8) {
            void* b = std::malloc(size);
            std::memset(b, 0xff, size);
            blocks.push_back(b);
          }
          bool ok = false;
          const bool ended = logger::Recover([&] { ok = HashAndEncrypt(); });
          std::_Exit(ended && ok ? 3 : 1);
        });
        if (!HashAndEncrypt()) std::_Exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "");
}

// Encodes a message and an outgoing table with registries of its own, as
// every stored table is written: true when both give the bytes they gave
// before the exit began.
bool EncodeAsBefore() {
  // Kept to the end (never destroyed), as the threads compare with them.
  static const std::string& table = *new std::string([] {
    gob::Registry fresh;
    return gob::EncodePuttingEntries({{"id", {.Group = "g", .Time = "1", .State = 2}}}, fresh).value;
  }());
  static const std::string& packet = *new std::string([] {
    gob::Registry fresh;
    message::Message m;
    m.ID = "id";
    return gob::EncodeMessage(m, fresh).value;
  }());
  gob::Registry forTable, forPacket;
  message::Message m;
  m.ID = "id";
  return gob::EncodePuttingEntries({{"id", {.Group = "g", .Time = "1", .State = 2}}}, forTable).value == table &&
         gob::EncodeMessage(m, forPacket).value == packet;
}

std::atomic<int> encoded{0};

// Destroyed after the library's static objects (made before them), it lets
// the encoding threads go on for some rounds at that point of the exit.
struct AfterStaticObjects {
  bool armed = false;
  ~AfterStaticObjects() {
    if (!armed) return;
    const int until = encoded.load() + 64;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (encoded.load() < until && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
} afterStaticObjects;

// The descriptions of the stored records are never destroyed: threads that
// write a record while the process exits encode it as before.
TEST(OpenSSLAtExitTest, RecordsAreEncodedAsBeforeWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!EncodeAsBefore()) std::_Exit(2);
        for (int t = 0; t < 4; ++t) {
          std::thread([] {
            for (;;) {
              if (!logger::Recover([] {
                    if (!EncodeAsBefore()) std::_Exit(1);
                  })) {
                std::_Exit(1);
              }
              encoded.fetch_add(1);
            }
          }).detach();
        }
        while (encoded.load() < 16) std::this_thread::yield();
        afterStaticObjects.armed = true;
        std::exit(6);
      },
      ::testing::ExitedWithCode(6), "");
}

}  // namespace
}  // namespace crypto
