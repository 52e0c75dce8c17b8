// The one include of the interpreter's headers, on the limited API of CPython 3.10; `Ref`, the
// owner of one strong reference; and `call_python`, the way into the interpreter's code that may
// run Python code. A Ref is released only while its thread holds the interpreter lock; every Ref
// of this module lives inside a call frame (py/frame.h) and never across a release of the lock,
// and the release checks it (the nesting count of py/gil.h).
#pragma once

#ifndef Py_LIMITED_API
#error "the module is built on the limited API only (Py_LIMITED_API=0x030A0000)"
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace ostrel::py {

namespace detail {
// Drops one reference. Aborts with "a Python reference was released without the interpreter
// lock" unless the calling thread's nesting count (py/gil.h) shows the lock held.
void release_reference(PyObject* object) noexcept;

// Stops the calling thread for good: it waits for signals until the process ends (py/gil.h).
[[noreturn]] void stop_thread() noexcept;

// Stops the thread when an unwind passes through it before returned(): see call_python.
class StopUnlessReturned {
 public:
  StopUnlessReturned() = default;
  StopUnlessReturned(const StopUnlessReturned&) = delete;
  StopUnlessReturned& operator=(const StopUnlessReturned&) = delete;
  ~StopUnlessReturned() {
    if (!returned_) stop_thread();
  }
  void returned() { returned_ = true; }

 private:
  bool returned_ = false;
};
}  // namespace detail

// Calls `f(args...)`, a function of the interpreter's that may run Python code (a method of the
// caller's object, an iterator, an __index__, a __del__ when a reference goes). Python code may
// let go of the interpreter lock and ask for it back, and while the interpreter finalises,
// CPython 3.10 to 3.13 end a thread that asks with pthread_exit. Its forced unwind cannot be
// told from an ordinary return by anything it passes but this guard, so the thread stops here,
// before a destructor of the calling frames runs without the lock (a Ref's would release a
// reference while the finalising thread frees objects). REQUIRES: `f` is a C function, through
// which no C++ exception passes.
template <class F, class... Args>
auto call_python(F&& f, Args&&... args) -> decltype(f(std::forward<Args>(args)...)) {
  detail::StopUnlessReturned guard;
  auto result = f(std::forward<Args>(args)...);
  guard.returned();
  return result;
}

class Ref {
 public:
  Ref() = default;
  // Takes over a new reference (null allowed).
  static Ref steal(PyObject* object) { return Ref(object); }
  // Adds a reference to a borrowed object.
  static Ref borrow(PyObject* object) {
    Py_XINCREF(object);
    return Ref(object);
  }

  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    Ref moved(std::move(other));
    std::swap(object_, moved.object_);
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (object_ != nullptr) detail::release_reference(object_);
  }

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference to the caller.
  PyObject* release() { return std::exchange(object_, nullptr); }

 private:
  explicit Ref(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

}  // namespace ostrel::py
