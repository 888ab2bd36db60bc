#include "internal/fs/hash_behind.h"

#include <cassert>
#include <span>

namespace fs {

HashBehind::HashBehind(HashStream& hash, const char* data)
    : hash_(hash), data_(data), thread_([this] { Run(); }) {}

HashBehind::~HashBehind() {
  {
    base::MutexLock lock(mu_);
    closing_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

void HashBehind::Extend(std::size_t size) {
  {
    base::MutexLock lock(mu_);
    assert(size >= ready_);
    ready_ = size;
  }
  cv_.notify_one();
}

// Takes whatever has arrived since the last round in one piece, so the lock is taken once per
// round, not once per network read.
void HashBehind::Run() {
  std::size_t done = 0;
  for (;;) {
    std::size_t ready;
    bool closing;
    {
      base::MutexLock lock(mu_);
      while (ready_ <= done && !closing_) mu_.Wait(cv_);
      ready = ready_;
      closing = closing_;
    }
    if (ready > done) hash_.Update(std::span(data_ + done, ready - done));
    done = ready;
    if (closing) return;
  }
}

}  // namespace fs
