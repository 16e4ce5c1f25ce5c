// When losing the keyboard focus cancels a capture session.
//
// On X11 the focus passes between our own windows through moments with none
// (the prepare window hides before the editor shows), and a window takes the
// focus only some time after it shows, longer on a busy machine. So a loss
// counts only when it lasts its grace time with no activation between, and
// only for the session that was running when the focus was lost: a session
// that began after the loss never had the focus to lose.
#ifndef SNAPWELL_CORE_FOCUS_LOSS_H_
#define SNAPWELL_CORE_FOCUS_LOSS_H_

#include <cstdint>

namespace snapwell {

class FocusLossRule {
 public:
  // What a loss remembers until its grace time is over.
  struct Loss {
    uint64_t activations;
    uint64_t session;
  };

  // The application became active.
  void Activated() { ++activations_; }
  // The application lost the focus while session ran (0: none).
  Loss Lost(uint64_t session) const { return Loss{activations_, session}; }
  // At the end of the grace time, with current the running session (0:
  // none): true when the loss cancels it.
  bool Cancels(const Loss& loss, uint64_t current) const {
    return loss.session != 0 && loss.session == current && loss.activations == activations_;
  }

 private:
  uint64_t activations_ = 0;
};

}  // namespace snapwell

#endif  // SNAPWELL_CORE_FOCUS_LOSS_H_
