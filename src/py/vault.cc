/*
 * Implements the Python Vault class, whose instances each own a SessionCell holding an open
 * ops::VaultSession, plus an atomic borrow counter. Each data method runs through vault_method,
 * which takes a shared hold on the counter for the call and then converts its arguments. The
 * method then enters locked, which releases the interpreter lock and serializes use of the session
 * behind a SessionLock. locked poisons the cell when an exception unwinds while the lock is held.
 * Reads turn the secret into str or bytes; writes go through locked_write and return None; list
 * returns Selector objects sorted by canonical text. __enter__ only checks that no call is holding
 * the object, and dealloc deletes the cell.
 */
#include "py/vault.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <limits>
#include <optional>
#include <type_traits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "errors/try.h"
#include "frontend/selector/grammar.h"
#include "ops/list_secrets.h"
#include "ops/read_secret.h"
#include "ops/session.h"
#include "ops/write_secret.h"
#include "py/args.h"
#include "py/class_cell.h"
#include "py/convert.h"
#include "py/exceptions.h"
#include "py/frame.h"
#include "py/messages.h"
#include "py/selector.h"
#include "py/session_lock.h"
#include "py/test_hooks.h"
#include "py/types.h"
#include "py/vault_open.h"

namespace ostrel::py {
namespace {

// The session mutex: one operation on the session at a time. Poisoned for good when an
// internal failure unwinds out of an operation that held it.
struct SessionCell {
  // The opened session is moved in; the cell is its only owner from here until vault_dealloc.
  explicit SessionCell(ops::VaultSession s) : session(std::move(s)) {}
  SessionLock mutex;
  // Once set it is never cleared, so every later call on this vault is refused with kPoisoned.
  bool poisoned = false;  // guarded by the mutex
  ops::VaultSession session;
};

// Holds the session mutex for its lifetime.
class SessionHeld {
 public:
  // Build this only after lock() returned Held, because the destructor unlocks unconditionally.
  explicit SessionHeld(SessionLock& lock) : lock_(lock) {}
  SessionHeld(const SessionHeld&) = delete;
  SessionHeld& operator=(const SessionHeld&) = delete;
  ~SessionHeld() { lock_.unlock(); }

 private:
  SessionLock& lock_;
};

using BorrowCount = std::atomic<std::size_t>;
// The counter value __enter__ sets for its brief check; while it is present, SharedHold::take
// refuses.
constexpr std::size_t kExclusive = std::numeric_limits<std::size_t>::max();

// The memory comes from new_instance, not a C++ constructor, so open_vault constructs borrow in
// place and vault_dealloc destroys it explicitly.
struct VaultObject {
  PyObject_HEAD
  SessionCell* cell;
  BorrowCount borrow;  // calls holding the object: n shared, or kExclusive
};

VaultObject* vault_of(PyObject* self) { return reinterpret_cast<VaultObject*>(self); }

// A shared hold on the object for the length of one method call; kept while the interpreter
// lock is released, so it is counted atomically.
class SharedHold {
 public:
  // Increments the counter unless it is kExclusive, e.g. 2 becomes 3. On failure
  // compare_exchange_weak reloads seen, so the kExclusive check repeats against the fresh value.
  static Result<SharedHold> take(VaultObject* v) {
    std::size_t seen = v->borrow.load(std::memory_order_relaxed);
    do {
      if (seen == kExclusive) return std::unexpected(Error::runtime(std::string(messages::kAlreadyMutablyBorrowed)));
    } while (!v->borrow.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire, std::memory_order_relaxed));
    return SharedHold(v);
  }
  // The source is nulled, so only the hold that ends up owning the share ever decrements.
  SharedHold(SharedHold&& other) noexcept : v_(std::exchange(other.v_, nullptr)) {}
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;
  SharedHold& operator=(SharedHold&&) = delete;
  ~SharedHold() {
    // The release decrement pairs with the acquire in take and in vault_enter's exchange.
    if (v_ != nullptr) v_->borrow.fetch_sub(1, std::memory_order_release);
  }

 private:
  explicit SharedHold(VaultObject* v) : v_(v) {}
  VaultObject* v_;
};

// Sets the poison flag when a failure unwinds through it while the mutex is held.
class PoisonOnUnwind {
 public:
  // Records how many exceptions were already in flight, so the destructor reacts only to one
  // thrown after construction and not to an outer unwind.
  explicit PoisonOnUnwind(SessionCell& cell) : cell_(cell), unwinding_(std::uncaught_exceptions()) {}
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > unwinding_) cell_.poisoned = true;
  }
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;

 private:
  SessionCell& cell_;
  int unwinding_;
};


// The locked section: release the interpreter lock, take the session mutex, refuse a poisoned
// session, run `op` on the session; then release the mutex (poisoning it when a failure unwinds)
// and take the interpreter lock back. `op` returns a Result and never touches Python. The
// process's exit waits for the section (py/gil.h). In a forked child, a session whose call was
// in progress at the fork is refused as poisoned: that call was cut in half, and its mutex stays
// held by a thread the child does not have.
template <class Op>
auto locked(VaultObject* v, const core::SecretSelectorV1* selector, Op&& op) -> decltype(op(v->cell->session)) {
  // Declared first, so it is destroyed last: the interpreter lock is taken back only after the
  // session mutex has been released.
  AllowThreads released(ExitWaits::Yes);
  SessionCell& cell = *v->cell;
  // No SessionHeld is built for an orphaned lock, so unlock is never called on a word this thread
  // does not own.
  if (cell.mutex.lock() == SessionLock::Taken::Orphaned) {
    return std::unexpected(Error::ostrel(std::string(messages::kPoisoned)));
  }
  SessionHeld held(cell.mutex);
  // The flag is read only while the mutex is held, as its guard requires.
  if (cell.poisoned) return std::unexpected(Error::ostrel(std::string(messages::kPoisoned)));
  // Declared after held, so it is destroyed first and sets the flag while the mutex is still held.
  PoisonOnUnwind poison(cell);
  // A listing without a filter passes null, and the test hook then does not run.
  if (selector != nullptr && !selector->tuple.empty()) test_failure_trigger(selector->tuple.front().view());
  return std::forward<Op>(op)(cell.session);
}

// A method's frame (py/frame.h) that also takes the shared hold on the object for the call.
template <std::size_t N, class Body>
PyObject* vault_method(std::string_view entry, const std::array<Param, N>& params, PyObject* self, PyObject* args,
                       PyObject* kwargs, Body&& body) {
  // The hold is taken before body converts any argument and lasts until body returns, which covers
  // the span in locked when the interpreter lock is released.
  return method_frame(entry, params, self, args, kwargs, [&](PyObject* object, Given<N>& given) -> Result<Ref> {
    OSTREL_TRY_ASSIGN(auto hold, SharedHold::take(vault_of(object)));
    return body(vault_of(object), given);
  });
}

Result<Ref> none() { return Ref::borrow(Py_None); }

// A value as bytes, or as str when it is strict UTF-8 (else `not_utf8`).
Result<Ref> value_object(std::span<const std::uint8_t> bytes, bool as_bytes, std::string_view not_utf8) {
  const auto* data = reinterpret_cast<const char*>(bytes.data());
  const auto size = static_cast<Py_ssize_t>(bytes.size());
  Ref made = Ref::steal(as_bytes ? PyBytes_FromStringAndSize(data, size) : PyUnicode_DecodeUTF8(data, size, "strict"));
  if (made) return made;
  if (as_bytes || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return std::unexpected(Error::already_set());
  PyErr_Clear();
  return std::unexpected(Error::ostrel(std::string(not_utf8)));
}

// Raised as not_found, with the message built by FrontendError from the selector text and key.
Error no_such_field(std::string_view selector, std::string_view key) {
  return Error::not_found(FrontendError::no_such_field(std::string(selector), std::string(key)).message());
}

// `Vault::locked_read`: the secret under the session mutex, its failure mapped.
Result<core::SecretRead> locked_read(VaultObject* v, const SelectorArg& selector) {
  // The selector is passed so the test hook can see it, and a failure message uses the selector's
  // text as the caller wrote it.
  return locked(v, &selector.selector, [&](ops::VaultSession& s) -> Result<core::SecretRead> {
    auto got = ops::read_secret(s, selector.selector);
    if (!got) return std::unexpected(secret_op_error(got.error(), selector.text));
    return std::move(*got);
  });
}

// A write under the session mutex: `op` (session, selector) → OpsResult of what was written, or of
// a field edit's outcome; None, or the mapped failure. The operation takes the converted selector
// itself, not a copy; its text stays here for the messages.
template <class Op>
Result<Ref> locked_write(VaultObject* v, SelectorArg selector, std::string_view key, Op&& op) {
  auto done = locked(v, &selector.selector, [&](ops::VaultSession& s) -> Result<void> {
    // Only the record is moved into op; selector.text stays intact for the error messages below.
    auto written = op(s, std::move(selector.selector));
    if (!written) return std::unexpected(secret_op_error(written.error(), selector.text));
    // Decided at compile time: only operations that return a FieldEdit can report a missing field,
    // e.g. delete_field on an absent key becomes not_found.
    if constexpr (std::is_same_v<std::decay_t<decltype(*written)>, ops::FieldEdit>) {
      if (*written == ops::FieldEdit::NoSuchField) return std::unexpected(no_such_field(selector.text, key));
    }
    return {};
  });
  // On success every write returns None.
  if (!done) return std::unexpected(std::move(done).error());
  return none();
}

// Each array's order is the index order of given in its method; as_bytes and auth, which follow *
// in the docstrings, are the entries whose third flag is set.
constexpr std::array<Param, 2> kGetParams{{{"selector", true, false}, {"as_bytes", false, true}}};
constexpr std::array<Param, 3> kGetFieldParams{{{"selector", true, false}, {"key", true, false}, {"as_bytes", false, true}}};
constexpr std::array<Param, 2> kSetParams{{{"selector", true, false}, {"value", true, false}}};
constexpr std::array<Param, 1> kDeleteParams{{{"selector", true, false}}};
constexpr std::array<Param, 3> kSetFieldParams{{{"selector", true, false}, {"key", true, false}, {"value", true, false}}};
constexpr std::array<Param, 2> kDeleteFieldParams{{{"selector", true, false}, {"key", true, false}}};
constexpr std::array<Param, 1> kListParams{{{"selector", false, false}}};
constexpr std::array<Param, 2> kNewParams{{{"path", false, false}, {"auth", false, true}}};
// __exit__ takes all three required arguments and ignores them.
constexpr std::array<Param, 3> kExitParams{{{"_exc_type", true, false}, {"_exc_value", true, false}, {"_traceback", true, false}}};

// An omitted as_bytes means false; a given one must pass bool_arg.
Result<bool> as_bytes_arg(PyObject* given) { return given == nullptr ? Result<bool>(false) : bool_arg(given, "as_bytes"); }

// as_bytes is converted before the selector, so a bad as_bytes is reported first. Both are
// converted before the mutex is taken, because the locked part never touches Python.
PyObject* vault_get(PyObject* self, PyObject* args, PyObject* kwargs) {
  return vault_method("Vault.get", kGetParams, self, args, kwargs, [](VaultObject* v, auto& given) -> Result<Ref> {
    OSTREL_TRY_ASSIGN(auto as_bytes, as_bytes_arg(given[1]));
    OSTREL_TRY_ASSIGN(auto selector, extract_selector(given[0]));
    OSTREL_TRY_ASSIGN(auto secret, locked_read(v, selector));
    return value_object(secret.value.span(), as_bytes, messages::kSecretNotUtf8);
  });
}

// The dict is built after the mutex has been released. Field keys are decoded as UTF-8, with any
// failure propagated, and should two fields share a key, the later one wins.
PyObject* vault_fields(PyObject* self, PyObject* args, PyObject* kwargs) {
  return vault_method("Vault.fields", kGetParams, self, args, kwargs, [](VaultObject* v, auto& given) -> Result<Ref> {
    OSTREL_TRY_ASSIGN(auto as_bytes, as_bytes_arg(given[1]));
    OSTREL_TRY_ASSIGN(auto selector, extract_selector(given[0]));
    OSTREL_TRY_ASSIGN(auto secret, locked_read(v, selector));
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return std::unexpected(Error::already_set());
    for (const auto& field : secret.fields) {
      Ref key = Ref::steal(PyUnicode_FromStringAndSize(field.key.data(), static_cast<Py_ssize_t>(field.key.size())));
      if (!key) return std::unexpected(Error::already_set());
      auto value = value_object(field.value.span(), as_bytes, messages::kFieldNotUtf8);
      if (!value) return value;
      if (PyDict_SetItem(dict.get(), key.get(), value->get()) != 0) return std::unexpected(Error::already_set());
    }
    return dict;
  });
}

// Converts key, then as_bytes, then the selector. The whole secret is read, and the field is
// looked up with find_field outside the mutex; a missing key becomes not_found.
PyObject* vault_get_field(PyObject* self, PyObject* args, PyObject* kwargs) {
  return vault_method("Vault.get_field", kGetFieldParams, self, args, kwargs,
                      [](VaultObject* v, auto& given) -> Result<Ref> {
                        OSTREL_TRY_ASSIGN(auto key, str_arg(given[1], "key"));
                        OSTREL_TRY_ASSIGN(auto as_bytes, as_bytes_arg(given[2]));
                        OSTREL_TRY_ASSIGN(auto selector, extract_selector(given[0]));
                        OSTREL_TRY_ASSIGN(auto secret, locked_read(v, selector));
                        const core::SecretFieldEntryV1* field = ops::find_field(secret, key);
                        if (field == nullptr) return std::unexpected(no_such_field(selector.text, key));
                        return value_object(field->value.span(), as_bytes, messages::kFieldNotUtf8);
                      });
}

PyObject* vault_set(PyObject* self, PyObject* args, PyObject* kwargs) {
  return vault_method("Vault.set", kSetParams, self, args, kwargs, [](VaultObject* v, auto& given) -> Result<Ref> {
    OSTREL_TRY_ASSIGN(auto selector, extract_selector(given[0]));
    // The value is converted before the lock is taken and captured by reference in the operation
    // below, so no Python object is used inside locked.
    OSTREL_TRY_ASSIGN(auto value, extract_secret_value(given[1]));
    // Plain writes pass an empty key, which only a FieldEdit result would ever use.
    return locked_write(v, std::move(selector), {}, [&](ops::VaultSession& s, core::SecretSelectorV1 named) {
      return ops::set_secret(s, std::move(named), value.span());
    });
  });
}

PyObject* vault_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
  return vault_method("Vault.delete", kDeleteParams, self, args, kwargs, [](VaultObject* v, auto& given) -> Result<Ref> {
    OSTREL_TRY_ASSIGN(auto selector, extract_selector(given[0]));
    // The selector moves into locked_write, which passes its record on to delete_secret.
    return locked_write(v, std::move(selector), {}, [](ops::VaultSession& s, core::SecretSelectorV1 named) {
      return ops::delete_secret(s, std::move(named));
    });
  });
}

PyObject* vault_set_field(PyObject* self, PyObject* args, PyObject* kwargs) {
  return vault_method("Vault.set_field", kSetFieldParams, self, args, kwargs,
                      [](VaultObject* v, auto& given) -> Result<Ref> {
                        // Converts key, then the selector, then the value, so errors are reported
                        // in that order.
                        OSTREL_TRY_ASSIGN(auto key, str_arg(given[1], "key"));
                        OSTREL_TRY_ASSIGN(auto selector, extract_selector(given[0]));
                        OSTREL_TRY_ASSIGN(auto value, extract_secret_value(given[2]));
                        return locked_write(v, std::move(selector), key,
                                            [&](ops::VaultSession& s, core::SecretSelectorV1 named) {
                                              return ops::set_secret_field(s, std::move(named), key, value.span());
                                            });
                      });
}

PyObject* vault_delete_field(PyObject* self, PyObject* args, PyObject* kwargs) {
  return vault_method("Vault.delete_field", kDeleteFieldParams, self, args, kwargs,
                      [](VaultObject* v, auto& given) -> Result<Ref> {
                        OSTREL_TRY_ASSIGN(auto key, str_arg(given[1], "key"));
                        OSTREL_TRY_ASSIGN(auto selector, extract_selector(given[0]));
                        // ops::delete_secret_field reports an absent key through
                        // FieldEdit::NoSuchField, which locked_write turns into not_found.
                        return locked_write(v, std::move(selector), key,
                                            [&](ops::VaultSession& s, core::SecretSelectorV1 named) {
                                              return ops::delete_secret_field(s, std::move(named), key);
                                            });
                      });
}

// One listed secret, kept in two forms: the value later wrapped as a Selector and its canonical
// text used for sorting.
struct Listed {
  SelectorValue value;
  std::string text;  // canonical, the sort key
};

PyObject* vault_list(PyObject* self, PyObject* args, PyObject* kwargs) {
  return vault_method("Vault.list", kListParams, self, args, kwargs, [](VaultObject* v, auto& given) -> Result<Ref> {
    std::optional<SelectorArg> filter;
    // An omitted selector and None both mean no filter, and a null filter goes to list_secrets.
    if (given[0] != nullptr && given[0] != Py_None) {
      OSTREL_TRY_ASSIGN(auto selector, extract_selector(given[0]));
      filter = std::move(selector);
    }
    const core::SecretSelectorV1* filter_selector = filter ? &filter->selector : nullptr;
    // Converting records to SelectorValues, formatting them and sorting are done under the mutex
    // without Python; the Python objects are built only after the lock is released.
    auto listed = locked(v, filter_selector, [&](ops::VaultSession& s) -> Result<std::vector<Listed>> {
      std::vector<Listed> listed;
      for (const core::SecretSelectorV1& selector : ops::list_secrets(s, filter_selector)) {
        SelectorValue value;
        for (const auto& segment : selector.tuple) value.path.push_back(segment.str());
        // Should a record repeat a label key, the later value wins.
        for (const auto& label : selector.labels) value.labels.insert_or_assign(label.key.str(), label.value.str());
        listed.push_back({std::move(value), frontend::selector::format(selector)});
      }
      // Ordered by the bytes of the canonical text; equal texts keep the listing's order.
      std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.text < b.text; });
      return listed;
    });
    // A failure from locked, a poisoned session included, ends the call before any list is built.
    OSTREL_TRY_ASSIGN(auto rows, std::move(listed));
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
    if (!list) return std::unexpected(Error::already_set());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto item = selector_into_object(std::move(rows[i].value));
      if (!item) return item;
      // PyList_SetItem steals the item's reference, hence release.
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item->release());
    }
    return list;
  });
}

// Uses object_frame rather than vault_method, since a shared hold of its own would make the
// counter at least 1 and the check would always fail.
PyObject* vault_enter(PyObject* self, PyObject*) {
  return object_frame("Vault.__enter__", [&]() -> Result<Ref> {
    VaultObject* v = vault_of(self);
    std::size_t idle = 0;
    // Succeeds only while no call holds a share; e.g. with a get running on another thread the
    // counter is 1 and entry is refused with kAlreadyBorrowed.
    if (!v->borrow.compare_exchange_strong(idle, kExclusive, std::memory_order_acquire)) {
      return std::unexpected(Error::runtime(std::string(messages::kAlreadyBorrowed)));
    }
    Ref same = Ref::borrow(self);
    // The counter is reset to 0 at once, so after __enter__ returns the object is not held
    // exclusively; the exchange serves only as the refusal check.
    v->borrow.store(0, std::memory_order_release);
    return same;
  });
}

PyObject* vault_exit(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Takes a shared hold like any other method and returns False, so an exception raised in the
  // with block keeps propagating.
  return vault_method("Vault.__exit__", kExitParams, self, args, kwargs,
                      [](VaultObject*, auto&) -> Result<Ref> { return Ref::borrow(Py_False); });
}

// Vault(path=".ostrel", *, auth=None)
Result<Ref> open_vault(PyTypeObject* type, const Given<2>& given) {
  // The session is opened before allocation, so a failure to open leaves nothing to clean up.
  OSTREL_TRY_ASSIGN(auto session, open_vault_session(given));
  auto made = new_instance(type);
  if (!made) return made;  // the session is dropped, its secrets wiped
  VaultObject* v = vault_of(made->get());
  // Placement new, because the instance memory was not built by a C++ constructor.
  new (&v->borrow) BorrowCount(0);
  v->cell = new SessionCell(std::move(session));
  return made;
}

PyObject* vault_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return new_frame("Vault.__new__", kNewParams, type, args, kwargs, open_vault);
}

// Deletes the cell, then runs the atomic's destructor to pair with the placement new, and only
// then frees the memory.
void vault_dealloc(PyObject* self) {
  dealloc_frame("Vault.tp_dealloc", [&] {
    // The session's identity wipes its seed and keys as it goes.
    delete std::exchange(vault_of(self)->cell, nullptr);
    vault_of(self)->borrow.~BorrowCount();
    free_instance(self);
  });
}

// Casting through void(*)() stores a three-argument function in the PyCFunction field; the
// METH_KEYWORDS flag in the table tells Python how to call it.
template <auto Fn>
PyCFunction as_cfunction() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Fn));
}

constexpr int kArgs = METH_VARARGS | METH_KEYWORDS;

// __enter__ is METH_NOARGS, so Python passes null for vault_enter's ignored second parameter.
PyMethodDef vault_methods[] = {
    {"get", as_cfunction<vault_get>(), kArgs, "get($self, selector, *, as_bytes=False)\n--\n\n"},
    {"set", as_cfunction<vault_set>(), kArgs, "set($self, selector, value)\n--\n\n"},
    {"delete", as_cfunction<vault_delete>(), kArgs, "delete($self, selector)\n--\n\n"},
    {"fields", as_cfunction<vault_fields>(), kArgs,
     "fields($self, selector, *, as_bytes=False)\n--\n\n"
     "The secret's additional key\u2192value fields as a dict. Values come back as `str` (UTF-8) or,\n"
     "with `as_bytes=True`, as `bytes`."},
    {"get_field", as_cfunction<vault_get_field>(), kArgs,
     "get_field($self, selector, key, *, as_bytes=False)\n--\n\n"
     "One additional field's value, as `str` (UTF-8) or, with `as_bytes=True`, as `bytes`."},
    {"set_field", as_cfunction<vault_set_field>(), kArgs,
     "set_field($self, selector, key, value)\n--\n\n"
     "Insert or replace one additional field, preserving the primary value and other fields."},
    {"delete_field", as_cfunction<vault_delete_field>(), kArgs,
     "delete_field($self, selector, key)\n--\n\n"
     "Remove one additional field, preserving the primary value and other fields."},
    {"list", as_cfunction<vault_list>(), kArgs, "list($self, selector=None)\n--\n\n"},
    {"__enter__", as_cfunction<vault_enter>(), METH_NOARGS, "__enter__($self)\n--\n\n"},
    {"__exit__", as_cfunction<vault_exit>(), kArgs, "__exit__($self, _exc_type, _exc_value, _traceback)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot vault_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(vault_new)},
    {Py_tp_methods, vault_methods},
};

ClassCell vault_cell;

// The "--" line in the docstring gives Python the text signature.
Result<PyObject*> create_vault_type() {
  return create_type({"ostrel.Vault", static_cast<int>(sizeof(VaultObject)), "Vault(path=..., *, auth=None)\n--\n\n",
                      vault_dealloc, vault_slots});
}

}  // namespace

Result<PyObject*> vault_type() { return class_cell_get(vault_cell, create_vault_type); }

}  // namespace ostrel::py
