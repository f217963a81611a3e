// The direct road of the JSON reader: plain JSON read straight from the
// text, with the token road (json_reader.cpp) as its fallback.
#include <cstring>

#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "json_pending_values.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "scriptlib/json_reader.h"
#include "scriptlib/json_scanner.h"
#include "scriptlib/json_writer.h"

namespace {

// Plain JSON read straight from the text (JsonScanner's direct road): no
// tokens, no dispatch on their kinds. It reads only what it can read
// exactly as the token road would (quoted names, the scanner's strings,
// numbers and words, a minus before a number, trailing commas) and builds
// the same values (objects by MakePlainObject, elements held as
// AppendTaken holds them, in a list allocated once at its size); at
// anything else (a class-name member, a name without quotes, a comment,
// any other token, a nesting too deep, a lack of memory) it answers false,
// every value it made released, and the whole text is read again on the
// token road, which reads it as before and raises what it raises. So a
// text costs at most two readings, and the direct road never decides what
// a text means.
class DirectReader {
  // The member names of the last object read at each of the first levels,
  // as the text had them: objects of one shape (the records of a list)
  // then find each name by one comparison, without scanning or hashing it.
  struct KnownName {
    uint64_t atom;
    uint32_t length;  // of raw; 0: none yet
    char raw[24];     // quotes included
  };
  static constexpr uint64_t kKnownLevels = 8;
  static constexpr uint64_t kKnownMembers = 16;

 public:
  DirectReader(JsonScanner* text, const JsonImportOptions& options)
      : text_(text),
        options_(options),
        pending_(ThreadPendingMembers()),
        elements_(ThreadPendingElements()),
        startDepth_(ThreadJsonNesting()),
        depth_(ThreadJsonNesting()) {
    for (KnownName& name : known_) name.length = 0;
    for (uint64_t& count : distinct_) count = 0;
  }
  DirectReader(const DirectReader&) = delete;
  DirectReader& operator=(const DirectReader&) = delete;

  // At the first byte of a value (blanks skipped); reads up to its end.
  bool Value(char c, BmVariant* out) {
    switch (c) {
      case '{':
        return Made(Object(), out);
      case '[':
        return Made(Array(), out);
      case '"':
      case '\'':
        return text_->ScanString(c) && text_->TakeStringValue(out);
      case '-':
        return Negative(out);
      case 't':
        return Word("true", 4, out);
      case 'f':
        return Word("false", 5, out);
      case 'n':
        return Word("null", 4, out);
      default:
        if (c < '0' || c > '9' || !text_->ScanNumber()) return false;
        text_->TakeLiteral(out);
        return true;
    }
  }

 private:
  // Value, with a string or a plain number read in place: most members
  // and elements are one, and the call and dispatch cost as much as
  // reading them.
  bool Item(char c, BmVariant* out) {
    if (c == '"') return text_->ScanString(c) && text_->TakeStringValue(out);
    if (c >= '0' && c <= '9') {
      if (!text_->ScanNumber()) return false;
      text_->TakeLiteral(out);
      return true;
    }
    return Value(c, out);
  }

  bool Word(const char* word, uint64_t n, BmVariant* out) {
    if (!text_->ScanWord(word, n)) return false;
    text_->TakeLiteral(out);
    return true;
  }

  // As ReadValue negates the number token after a minus token.
  bool Negative(BmVariant* out) {
    text_->Step();
    const char c = text_->SkipBlanks();
    if (c < '0' || c > '9' || !text_->ScanNumber()) return false;
    BmVariant number;
    text_->TakeLiteral(&number);
    if (number.kind == kKindInteger) {
      out->SetInteger(-number.integer);
    } else {
      out->SetReal(-number.real);
    }
    return true;
  }

  // Deeper than the token road would go: left to it, so that it refuses.
  bool Enter() { return ++depth_ <= kMaxJsonNesting; }

  static bool Made(BmObject* made, BmVariant* out) {
    if (made == nullptr) return false;
    out->SetObject(made);
    return true;
  }

  // The object or array from its opening bracket past its closing one,
  // with one reference; null when the direct road cannot read it.
  JsObject* Object() {
    const bool entered = Enter();
    const uint64_t base = pending_.Count();
    JsObject* object = nullptr;
    bool all_known = false;
    const bool read = entered && Members(base, &all_known) &&
                      MakePlainObject(base, options_, &object, Distinct(base, all_known)) == 0;
    --depth_;
    if (!read) {
      pending_.DropFrom(base);
      return nullptr;
    }
    return object;
  }

  // Whether the pending members from base on surely have distinct names.
  // When every name was found among the remembered ones of its level, in
  // its place, the answer for those places is kept until one of them is
  // remembered anew, so that records of one shape are checked once.
  bool Distinct(uint64_t base, bool all_known) {
    const uint64_t level = depth_ - startDepth_ - 1;
    if (!all_known || level >= kKnownLevels) return false;
    const uint64_t count = pending_.Count() - base;
    if (count <= distinct_[level]) return true;
    if (MayRepeat(pending_, base)) return false;
    distinct_[level] = count;
    return true;
  }

  // The members up to and past the closing brace, pending from base on;
  // *all_known says every name was a remembered one in its place.
  bool Members(uint64_t base, bool* all_known) {
    text_->Step();
    const uint64_t level = depth_ - startDepth_ - 1;  // the outermost object: 0
    *all_known = level < kKnownLevels;
    // The remembered names of this level, the next member's place in them.
    KnownName* const row = level < kKnownLevels ? &known_[level * kKnownMembers] : nullptr;
    uint64_t index = 0;  // members pending so far
    char c = text_->SkipBlanks();
    for (; c != '}'; ++index) {
      KnownName* known = row != nullptr && index < kKnownMembers ? row + index : nullptr;
      uint64_t atom = NameAtomTable::kNoAtom;
      if (known != nullptr && known->length != 0 && text_->SkipExact(known->raw, known->length)) {
        atom = known->atom;
      } else {
        *all_known = false;
        if (!Name(c, base, known, &atom)) return false;
      }
      if (text_->SkipBlanks() != ':') return false;
      text_->Step();
      // Values are read in place: one built on the stack and then moved
      // as a block would be loaded right after its fields were stored,
      // which the processor cannot forward and waits for. A nested one
      // adds entries (the block may move), so its place is found again.
      const char first = text_->SkipBlanks();
      const uint64_t place = pending_.Count();
      JsMember* member = pending_.PushEmpty(atom);
      if (member == nullptr) return false;
      if (first == '{' || first == '[') {
        BmObject* nested = first == '{' ? static_cast<BmObject*>(Object()) : Array();
        if (nested == nullptr) return false;
        pending_[place].value.SetObject(nested);
      } else if (!Item(first, &member->value)) {
        return false;
      }
      c = text_->SkipBlanks();
      if (c == ',') {
        text_->Step();
        c = text_->SkipBlanks();
      } else if (c != '}') {
        return false;
      }
    }
    text_->Step();
    return true;
  }

  // A member name at its quote c, read by the scanner. A short name without
  // line feeds (which the reading counts) is remembered as the text had it,
  // escapes and all, for the member at the same place of the next object at
  // the same level: the same bytes there are the same name.
  bool Name(char c, uint64_t base, KnownName* known, uint64_t* atom) {
    const uint64_t start = text_->Offset();
    const int64_t line = text_->Line();
    if ((c != '"' && c != '\'') || !text_->ScanString(c)) return false;
    // The class-name member (first of an object) is the token road's.
    if (pending_.Count() == base && options_.classObjects &&
        text_->TextEquals(kJsonClassNameMember, sizeof kJsonClassNameMember - 1)) {
      return false;
    }
    *atom = text_->InternText();
    if (*atom == NameAtomTable::kNoAtom) return false;
    const uint64_t raw = text_->Offset() - start;
    if (known != nullptr && raw <= sizeof known->raw && text_->Line() == line) {
      // The places from this one on are no longer known to be distinct.
      const uint64_t place = static_cast<uint64_t>(known - known_);
      uint64_t& distinct = distinct_[place / kKnownMembers];
      if (distinct > place % kKnownMembers) distinct = place % kKnownMembers;
      known->atom = *atom;
      known->length = static_cast<uint32_t>(raw);
      text_->CopyBefore(known->raw, raw);
    }
    return true;
  }

  // The elements are read first, so that the array is made at once with
  // its list in its own block.
  JsArray* Array() {
    bool read = Enter();
    const uint64_t base = elements_.Count();
    if (read) {
      text_->Step();
      char c = text_->SkipBlanks();
      while (read && c != ']') {
        if (c == '"') {
          read = text_->ScanString(c) && elements_.PushString(text_);
        } else {
          BmVariant value;
          read = Item(c, &value) && elements_.Push(&value) == 0;
        }
        c = text_->SkipBlanks();
        if (c == ',') {
          text_->Step();
          c = text_->SkipBlanks();
        } else if (c != ']') {
          read = false;
        }
      }
    }
    --depth_;
    JsArray* array = read ? elements_.MakeArrayFrom(base) : nullptr;
    if (array == nullptr) {
      elements_.DropFrom(base);
      return nullptr;
    }
    text_->Step();
    return array;
  }

  JsonScanner* text_;
  const JsonImportOptions& options_;
  PendingMembers& pending_;
  PendingElements& elements_;
  const uint64_t startDepth_;
  uint64_t depth_;  // as the thread's nesting count would count
  KnownName known_[kKnownLevels * kKnownMembers];
  // Per level: the leading remembered names known to differ from each other.
  uint64_t distinct_[kKnownLevels];
};

}  // namespace

bool ReadJsonDirect(JsonScanner* text, const JsonImportOptions& options, BmVariant* out) {
  return DirectReader(text, options).Value(text->SkipBlanks(), out);
}
