#pragma once

#include <condition_variable>

#include "internal/base/context.h"
#include "internal/base/thread_annotations.h"

namespace update {

// Bounds how many transfers run at once among the threads that share it. An installation has
// more threads than transfers, so that while one thread flushes, re-hashes and renames the file
// it received, another already receives the next one on the connection it let go.
class TransferSlots {
 public:
  explicit TransferSlots(int count) : free_(count) {}
  TransferSlots(const TransferSlots&) = delete;
  TransferSlots& operator=(const TransferSlots&) = delete;

  // Waits for a free slot and takes it; false, taking none, once `ctx` is done first (noticed
  // within a few tens of milliseconds).
  bool Acquire(const base::Context& ctx);
  void Release();

 private:
  base::Mutex mu_;
  std::condition_variable cv_;
  int free_ GUARDED_BY(mu_);
};

// A slot held for one transfer, given back when it ends or at the latest on the way out.
class TransferSlot {
 public:
  explicit TransferSlot(TransferSlots* slots) : slots_(slots) {}
  ~TransferSlot() { Release(); }
  TransferSlot(const TransferSlot&) = delete;
  TransferSlot& operator=(const TransferSlot&) = delete;

  // Takes a slot; true at once without slots to share.
  bool Acquire(const base::Context& ctx) {
    held_ = slots_ == nullptr || slots_->Acquire(ctx);
    return held_;
  }
  void Release() {
    if (held_ && slots_ != nullptr) slots_->Release();
    held_ = false;
  }

 private:
  TransferSlots* const slots_;
  bool held_ = false;
};

}  // namespace update
