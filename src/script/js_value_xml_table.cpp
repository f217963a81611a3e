// The value XML table: writers by class name, readers by VALUE-TYPE, and
// the safe-object hooks. Filled at start-up, read without a lock.
#include <cstring>
#include <string>
#include <vector>

#include "script/js_value_xml.h"

namespace {

// Keeps two lists and one set of hooks in function-local statics, which are made on first use, so
// code that registers at start-up needs no set-up call first. Registering an existing key replaces
// its function and a new key is appended, so each key appears once and the lookups can stop at the
// first match. A lookup without a match gives nullptr.
struct WriterEntry {
  std::string class_name;
  ValueXmlWriteFn fn;
};

struct ReaderEntry {
  std::string value_type;
  bool with_class;
  ValueXmlReadFn fn;
};

std::vector<WriterEntry>& Writers() {
  static std::vector<WriterEntry> writers;
  return writers;
}

std::vector<ReaderEntry>& Readers() {
  static std::vector<ReaderEntry> readers;
  return readers;
}

SafeObjectHooks& SafeHooks() {
  static SafeObjectHooks hooks;
  return hooks;
}

}  // namespace

void RegisterValueXmlWriter(const char* class_name, ValueXmlWriteFn fn) {
  for (WriterEntry& entry : Writers()) {
    if (entry.class_name == class_name) {
      entry.fn = fn;
      return;
    }
  }
  Writers().push_back({class_name, fn});
}

void RegisterValueXmlReader(const char* value_type, bool with_class, ValueXmlReadFn fn) {
  for (ReaderEntry& entry : Readers()) {
    if (entry.value_type == value_type && entry.with_class == with_class) {
      entry.fn = fn;
      return;
    }
  }
  Readers().push_back({value_type, with_class, fn});
}

ValueXmlWriteFn FindValueXmlWriter(const BmStr& class_name) {
  for (const WriterEntry& entry : Writers()) {
    // Lengths are compared first, so memcmp stays within both texts.
    if (entry.class_name.size() == class_name.length &&
        memcmp(entry.class_name.data(), class_name.Text(), class_name.length) == 0) {
      return entry.fn;
    }
  }
  return nullptr;
}

ValueXmlReadFn FindValueXmlReader(const char* value_type, bool with_class) {
  for (const ReaderEntry& entry : Readers()) {
    // with_class must match too: a reader registered without a class is not used for an element
    // that has one.
    if (entry.with_class == with_class && entry.value_type == value_type) return entry.fn;
  }
  return nullptr;
}

void SetSafeObjectHooks(const SafeObjectHooks& hooks) { SafeHooks() = hooks; }

const SafeObjectHooks& GetSafeObjectHooks() { return SafeHooks(); }
