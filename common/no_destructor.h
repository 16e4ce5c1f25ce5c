// Process-lifetime objects that are never destroyed.
//
// Detached tasks (fetches, sends, log flushes) may still run while the
// process exits, after static destructors have started. Every table, lock or
// client such a task may touch is therefore built in place on first use and
// never destroyed. Use it function-local, so that it is built when first
// needed (thread-safe, and never before the start-up thread asks for it):
//
//   Table& table() {
//     static NoDestructor<Table> t;
//     return *t;
//   }
#ifndef QUORVEL_COMMON_NO_DESTRUCTOR_H_
#define QUORVEL_COMMON_NO_DESTRUCTOR_H_

#include <new>
#include <utility>

template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  // T's destructor never runs.
  ~NoDestructor() = default;

  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& operator*() { return *get(); }
  const T& operator*() const { return *get(); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

#endif  // QUORVEL_COMMON_NO_DESTRUCTOR_H_
