// The upload gate of one message and the library's three upload slots.
//
// Each upload of a message (attachment, thumbnail) is announced on the
// message's gate before its task starts, holds the gate while it runs and
// ends there; the uploads of one message therefore run one after the other,
// and the sender, waiting at the gate, passes only when every announced
// upload has ended, whatever order their tasks start in. An upload never
// waits behind the sender.
//
// Lock order: a message's gate before an upload slot; released in reverse.
#ifndef QUORVEL_SDK_ATTACH_UPLOAD_GATE_H_
#define QUORVEL_SDK_ATTACH_UPLOAD_GATE_H_

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <vector>

namespace sdk {

class UploadGate {
 public:
  // Announces an upload of the message; call before starting its task.
  void Announce();
  // Takes the gate for an announced upload; waits while another holds it.
  void Acquire();
  // Releases the gate and ends the announced upload.
  void Release();
  // Waits until every announced upload has ended.
  void Wait();
  // Without waiting: true when no announced upload is left; else keeps then
  // and calls it once the last one has ended, on that upload's thread.
  bool WhenOpen(std::function<void()> then);
  // Marks that an upload ended without its merge; call while holding the gate.
  void Fail();
  // Whether an upload ended without its merge; read after Wait.
  bool Failed();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int announced_ = 0;  // uploads announced and not yet ended
  bool held_ = false;
  bool failed_ = false;
  std::vector<std::function<void()>> whenOpen_;
};

using GatePtr = std::shared_ptr<UploadGate>;

// Holds a gate taken by an upload for the life of the scope.
class GateHold {
 public:
  explicit GateHold(UploadGate& gate) : gate_(gate) { gate_.Acquire(); }
  ~GateHold() { gate_.Release(); }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;

 private:
  UploadGate& gate_;
};

// The library's upload slots: at most three uploads run at once.
std::counting_semaphore<3>& uploadSlots();

// Holds one upload slot for the life of the scope.
class SlotHold {
 public:
  SlotHold() { uploadSlots().acquire(); }
  ~SlotHold() { uploadSlots().release(); }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;
};

}  // namespace sdk

#endif  // QUORVEL_SDK_ATTACH_UPLOAD_GATE_H_
