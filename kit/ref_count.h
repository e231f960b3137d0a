// Reference-counted objects and the kit's intrusive smart pointer.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/interlocked.h"

namespace QAVAPI {

class RefCount {
 public:
  RefCount() = default;
  RefCount(const RefCount&) : count_(0) {}
  RefCount& operator=(const RefCount&) { return *this; }
  virtual ~RefCount() = default;

  RefCount* AddRef() {
    platform::InterlockedIncrement(count_);
    return this;
  }
  // Deletes the object when the decremented count is 0 or less; the decision
  // uses the value the decrement returned, never a second read.
  void Release() {
    if (platform::InterlockedDecrement(count_) <= 0) delete this;
  }
  int32_t RefCountForTest() const { return count_.load(); }

 private:
  std::atomic<int32_t> count_{0};
};

template <typename T>
class SmartPtr {
 public:
  SmartPtr() = default;
  SmartPtr(T* p) : p_(p) {  // NOLINT: implicit, as raw pointers convert
    if (p_) p_->AddRef();
  }
  SmartPtr(const SmartPtr& other) : SmartPtr(other.p_) {}
  template <typename U>
  SmartPtr(const SmartPtr<U>& other) : SmartPtr(other.get()) {}  // NOLINT
  SmartPtr(SmartPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ~SmartPtr() {
    if (p_) p_->Release();
  }

  // The new reference is taken before the old one goes, so assigning an
  // object that only the old one keeps alive is safe.
  SmartPtr& operator=(T* p) {
    if (p == p_) return *this;
    if (p) p->AddRef();
    T* old = p_;
    p_ = p;
    if (old) old->Release();
    return *this;
  }
  SmartPtr& operator=(const SmartPtr& other) { return *this = other.p_; }
  SmartPtr& operator=(SmartPtr&& other) noexcept {
    if (this != &other) {
      T* old = p_;
      p_ = other.p_;
      other.p_ = nullptr;
      if (old) old->Release();
    }
    return *this;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  operator T*() const { return p_; }  // NOLINT: plain retrieval, as the kit passes raw pointers on
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A key of up to 32 bits with a shared value, as the kit's maps store them.
template <typename T>
struct MapEntry {
  uint32_t key = 0;
  SmartPtr<T> value;
};

}  // namespace QAVAPI
