/*
 * Implements the Python Selector class, whose instances each own a heap-allocated SelectorValue: a
 * path of string segments and a map of labels sorted by key. Construction goes through new_frame
 * into make_selector, which converts and checks both arguments before any instance is allocated.
 * The str, repr, path and labels entry points each build fresh Python objects from that value, and
 * dealloc deletes it. Other files unwrap instances with selector_value and wrap values with
 * selector_into_object. as_record and holds translate a value to a core::SecretSelectorV1 record
 * and compare it with one.
 */
#include "py/selector.h"

#include <array>
#include <utility>

#include "errors/text_form.h"
#include "errors/try.h"
#include "frontend/selector/grammar.h"
#include "py/args.h"
#include "py/class_cell.h"
#include "py/convert.h"
#include "py/exceptions.h"
#include "py/frame.h"
#include "py/messages.h"
#include "py/test_hooks.h"
#include "py/types.h"

namespace ostrel::py {
namespace {

// Instance layout: value is set right after new_instance, in make_selector or
// selector_into_object, and deleted in selector_dealloc.
struct SelectorObject {
  PyObject_HEAD
  SelectorValue* value;
};

// No check is made: the caller must know self is a Selector whose value has been set.
SelectorValue& value_of(PyObject* self) { return *reinterpret_cast<SelectorObject*>(self)->value; }

// make_selector reads these as given[0] and given[1]; labels may arrive null when omitted, which
// labels_arg treats as no labels.
constexpr std::array<Param, 2> kNewParams{{{"path", true, false}, {"labels", false, false}}};

// Converts any non-str sequence, such as a tuple or a list, into its items' texts, e.g. ("a", "b")
// gives {"a", "b"}; the bare string "ab" is refused rather than split into "a" and "b".
Result<std::vector<std::string>> path_arg(PyObject* object) {
  // A str is a sequence of characters, never a path.
  if (PyUnicode_Check(object) || !PySequence_Check(object)) {
    return std::unexpected(
        argument_error("path", "'" + type_name(object) + "' object cannot be converted to a sequence of 'str'"));
  }
  // A negative size means Python has an exception set, which becomes the argument error.
  const Py_ssize_t n = call_python(PySequence_Size, object);
  if (n < 0) return std::unexpected(argument_error_from_exception("path"));
  // Refused before any item is read: the items are asked for by index up to the claimed length.
  if (static_cast<std::uint64_t>(n) > kMaxPathItems) {
    return std::unexpected(argument_error("path", messages::path_too_long(kMaxPathItems)));
  }
  std::vector<std::string> path;
  for (Py_ssize_t i = 0; i < n; ++i) {
    // PySequence_GetItem returns a new reference, hence steal; a null item means the sequence
    // raised.
    Ref item = Ref::steal(call_python(PySequence_GetItem, object, i));
    if (!item) return std::unexpected(argument_error_from_exception("path"));
    // Each item must pass str_arg on its own; the first item that fails ends the conversion.
    OSTREL_TRY_ASSIGN(auto text, str_arg(item.get(), "path"));
    path.push_back(std::move(text));
  }
  return path;
}

// Accepts dict or a dict subclass and converts both keys and values with str_arg. The result is
// ordered by key, so the dict's own order is not kept.
Result<std::map<std::string, std::string>> labels_arg(PyObject* object) {
  std::map<std::string, std::string> labels;
  // An absent argument and an explicit None both mean no labels.
  if (object == nullptr || object == Py_None) return labels;
  if (!PyDict_Check(object)) {
    return std::unexpected(argument_error("labels", "'" + type_name(object) + "' object cannot be converted to 'dict'"));
  }
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(object, &pos, &key, &value)) {
    OSTREL_TRY_ASSIGN(auto k, str_arg(key, "labels"));
    OSTREL_TRY_ASSIGN(auto v, str_arg(value, "labels"));
    // Should two keys convert to the same text, the later one in the dict's order wins.
    labels.insert_or_assign(std::move(k), std::move(v));
  }
  return labels;
}

// Selector(path, labels=None)
Result<Ref> make_selector(PyTypeObject* type, const Given<2>& given) {
  // The path is converted before the labels, so a bad path is reported even when the labels are
  // bad too.
  OSTREL_TRY_ASSIGN(auto path, path_arg(given[0]));
  OSTREL_TRY_ASSIGN(auto labels, labels_arg(given[1]));
  // Emptiness is an ostrel error, not an argument error, and is checked only after both arguments
  // converted.
  if (path.empty()) return std::unexpected(Error::ostrel(std::string(messages::kSelectorPath)));
  // The test hook sees the first segment once the path is known to be non-empty, before the
  // segments and labels are checked.
  test_failure_trigger(path.front());
  for (const auto& segment : path) {
    // A single empty segment refuses the whole selector, e.g. ["a", ""].
    if (segment.empty()) return std::unexpected(Error::ostrel(std::string(messages::kSelectorPath)));
  }
  for (const auto& [name, value] : labels) {
    // An empty key or an empty value refuses the selector, e.g. {"env": ""}.
    if (name.empty() || value.empty()) return std::unexpected(Error::ostrel(std::string(messages::kSelectorLabels)));
  }
  // Allocation comes only after every check has passed, so a refused call builds no instance; an
  // allocation failure is passed back as it came.
  auto made = new_instance(type);
  if (!made) return made;
  // From here the instance owns the value until selector_dealloc.
  reinterpret_cast<SelectorObject*>(made->get())->value = new SelectorValue{std::move(path), std::move(labels)};
  return made;
}

PyObject* selector_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return new_frame("Selector.__new__", kNewParams, type, args, kwargs, make_selector);
}

// Builds a str by decoding the bytes as UTF-8; on failure the Python exception stays set and is
// reported as already_set.
Result<Ref> text_object(const std::string& text) {
  Ref made = Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!made) return std::unexpected(Error::already_set());
  return made;
}

// The canonical text is the selector grammar's formatting of as_record, the same formatting vault
// listings sort by.
PyObject* selector_str(PyObject* self) {
  return object_frame("Selector.__str__",
                      [&]() -> Result<Ref> { return text_object(value_of(self).canonical_text()); });
}

// The labels part is added only when there are labels, so a selector without labels shows just its
// quoted path.
PyObject* selector_repr(PyObject* self) {
  return object_frame("Selector.__repr__", [&]() -> Result<Ref> {
    const SelectorValue& v = value_of(self);
    std::string text = "Selector(" + errors::quoted_list(v.path);
    if (!v.labels.empty()) text += ", labels=" + errors::quoted_map(v.labels);
    text += ")";
    return text_object(text);
  });
}

// Each read builds a new tuple. PyTuple_SetItem steals the item's reference, hence release; if an
// item fails partway, the partly filled tuple is dropped with its Ref.
PyObject* selector_path(PyObject* self, void*) {
  return object_frame("Selector.path", [&]() -> Result<Ref> {
    const auto& path = value_of(self).path;
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(path.size())));
    if (!tuple) return std::unexpected(Error::already_set());
    for (std::size_t i = 0; i < path.size(); ++i) {
      auto item = text_object(path[i]);
      if (!item) return item;
      PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), item->release());
    }
    return tuple;
  });
}

// Each read builds a new dict, so changing it leaves the selector unchanged. PyDict_SetItem does
// not steal, so k and v drop their own references when they go out of scope.
PyObject* selector_labels(PyObject* self, void*) {
  return object_frame("Selector.labels", [&]() -> Result<Ref> {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return std::unexpected(Error::already_set());
    for (const auto& [name, value] : value_of(self).labels) {
      auto k = text_object(name);
      if (!k) return k;
      auto v = text_object(value);
      if (!v) return v;
      if (PyDict_SetItem(dict.get(), k->get(), v->get()) != 0) return std::unexpected(Error::already_set());
    }
    return dict;
  });
}

void selector_dealloc(PyObject* self) {
  dealloc_frame("Selector.tp_dealloc", [&] {
    // The field is nulled before the value is deleted, and the instance memory is freed only after
    // that.
    delete std::exchange(reinterpret_cast<SelectorObject*>(self)->value, nullptr);
    free_instance(self);
  });
}

// Both getters have no setter, so path and labels are read-only attributes.
PyGetSetDef selector_getset[] = {
    {"path", selector_path, nullptr, nullptr, nullptr},
    {"labels", selector_labels, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The dealloc function is not a slot here; it is given to create_type alongside this table.
PyType_Slot selector_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(selector_new)},
    {Py_tp_str, reinterpret_cast<void*>(selector_str)},
    {Py_tp_repr, reinterpret_cast<void*>(selector_repr)},
    {Py_tp_getset, selector_getset},
};

ClassCell selector_cell;

Result<PyObject*> create_selector_type() {
  // The "--" line in the docstring gives Python the text signature Selector(path, labels=None).
  return create_type({"ostrel.Selector", static_cast<int>(sizeof(SelectorObject)), "Selector(path, labels=None)\n--\n\n",
                      selector_dealloc, selector_slots});
}

}  // namespace

// Copies the segments in order and the labels in map order, so the record's labels come out sorted
// by key.
core::SecretSelectorV1 SelectorValue::as_record() const {
  core::SecretSelectorV1 record;
  for (const auto& segment : path) record.tuple.emplace_back(std::string_view(segment));
  for (const auto& [name, value] : labels) {
    record.labels.push_back(core::SecretLabelV1{cord::Text(std::string_view(name)), cord::Text(std::string_view(value))});
  }
  return record;
}

std::string SelectorValue::canonical_text() const { return frontend::selector::format(as_record()); }

// True only when the counts match, the segments match in order and the labels match pair by pair
// in this value's sorted key order. For example, path {"a"} with labels {x:1, y:2} does not hold a
// record whose labels are listed as (y,2), (x,1).
bool SelectorValue::holds(const core::SecretSelectorV1& record) const {
  if (record.tuple.size() != path.size() || record.labels.size() != labels.size()) return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (record.tuple[i].view() != path[i]) return false;
  }
  // The label counts were checked equal above, so this iterator never runs past the end.
  auto label = record.labels.begin();
  for (const auto& [name, value] : labels) {
    if (label->key.view() != name || label->value.view() != value) return false;
    ++label;
  }
  return true;
}

Result<PyObject*> selector_type() { return class_cell_get(selector_cell, create_selector_type); }

// Compares the exact type, so any other type, a subclass included, gives null; a failure to create
// the class is raised as a Panic rather than returned.
const SelectorValue* selector_value(PyObject* object) {
  auto type = selector_type();
  if (!type) throw Panic("the Selector class could not be created");
  if (Py_TYPE(object) != reinterpret_cast<PyTypeObject*>(*type)) return nullptr;
  return &value_of(object);
}

// Wraps a value without the checks make_selector makes; vault listings use it for selectors that
// come from the store.
Result<Ref> selector_into_object(SelectorValue value) {
  OSTREL_TRY_ASSIGN(auto type, selector_type());
  auto made = new_instance(reinterpret_cast<PyTypeObject*>(type));
  if (!made) return made;
  reinterpret_cast<SelectorObject*>(made->get())->value = new SelectorValue(std::move(value));
  return made;
}

}  // namespace ostrel::py
