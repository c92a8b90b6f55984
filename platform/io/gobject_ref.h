/*
 * Ties GObject references and GError values to C++ scopes, so that early returns and exceptions
 * release them.
 */
#pragma once
// Owning handle for a GObject reference (internal to platform/io).
#include <glib-object.h>

#include <utility>

namespace nelvo::platform::detail {

template <typename T>
class GRef {
 public:
  GRef() = default;
  // Takes over one reference.
  explicit GRef(T* p) : p_(p) {}
  GRef(const GRef& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // The by-value parameter already holds the copied or moved reference. After the swap it carries
  // the old pointer and drops it on return, which also covers self-assignment.
  GRef& operator=(GRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRef() {
    if (p_) g_object_unref(p_);
  }
  // Adds a reference.
  static GRef share(T* p) {
    if (p) g_object_ref(p);
    return GRef(p);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // The temporary takes the pointer and releases it at the end of the statement, when this handle
  // is already null.
  void reset() { GRef().swapWith(*this); }
  void swapWith(GRef& o) noexcept { std::swap(p_, o.p_); }

 private:
  T* p_ = nullptr;
};

// Frees a GError on scope exit.
class GErrorHolder {
 public:
  GErrorHolder() = default;
  ~GErrorHolder() {
    if (e_) g_error_free(e_);
  }
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  GError** out() { return &e_; }
  GError* get() const { return e_; }
  explicit operator bool() const { return e_ != nullptr; }
  const char* message() const { return e_ && e_->message ? e_->message : "unknown error"; }

 private:
  GError* e_ = nullptr;
};

}  // namespace nelvo::platform::detail
