// The script members of JsArray and the registrar of the class.
#include <cstring>

#include "base/name_atom_table.h"
#include "base/script_hooks.h"
#include "base/thread_error.h"
#include "script/js_array.h"
#include "script/js_method_args.h"
#include "script/text_builder.h"

namespace {

// The cast is unchecked, so a handler that calls this must be given a self that really is a
// JsArray.
JsArray* ArrayOf(BmObject* object) { return static_cast<JsArray*>(object); }

int RaiseOutOfRange() { return RaiseError("Index is out of range"); }

int Length(BmObject* self, BmVariant* result) {
  result->SetInteger(static_cast<int64_t>(ArrayOf(self)->Count()));
  return 0;
}

int IndexOf(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
            BmVariant* result) {
  // 16 is the status the methods here return for a wrong number of arguments.
  if (ArgCount(args) < 1) return 16;
  JsArray* array = ArrayOf(self);
  int64_t start = 0;
  // A start that cannot be converted is reported by its position counted from 1, hence 2 for
  // args[1].
  if (ArgCount(args) >= 2 && (*args)[1]->ToInt64(&start) != 0) return RaiseInvalidArgument(2);
  int64_t found = -1;
  // A negative start is not counted from the end: it skips the search and yields -1, as does a
  // start at or past the count.
  if (start >= 0) {
    BmVariant scratch;
    for (auto i = static_cast<uint64_t>(start); i < array->Count(); ++i) {
      if (array->View(i, &scratch).Equals(*(*args)[0])) {
        found = static_cast<int64_t>(i);
        break;
      }
    }
  }
  result->SetInteger(found);
  return 0;
}

int Push(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  if (ArgCount(args) < 1) return 16;
  JsArray* array = ArrayOf(self);
  for (BmVariant* value : *args) {
    // Dropped without memory; a run under a buffer limit that refused the
    // array's growth fails instead, as its other builders do.
    const int status = array->AppendCopy(*value);
    if (status != 0 && ThreadBufferLimit() < kMaxBufferBytes) return status;
  }
  // The count is read back from the array rather than worked out from the arguments, so a dropped
  // value is not included.
  result->SetInteger(static_cast<int64_t>(array->Count()));
  return 0;
}

// The elements joined when every one is a text: the whole length is known
// first, so the bytes are copied once, straight into the result's buffer.
// False, with nothing done, when an element is not a text.
bool JoinTexts(const JsArray& array, const BmStr& separator, BmVariant* result, int* status) {
  const uint64_t count = array.Count();
  // Each element after the first adds its separator too: "ab", "c" and "" joined by "," need 2 +
  // (1 + 1) + (0 + 1) = 5 bytes, "ab,c,".
  uint64_t total = 0;
  BmVariant scratch;
  for (uint64_t i = 0; i < count; ++i) {
    const BmVariant& element = array.View(i, &scratch);
    if (element.kind != kKindString) return false;
    total += element.text.length + (i > 0 ? separator.length : 0);
    // A text that long is refused before anything is allocated.
    if (total >= kMaxBufferBytes) {
      *status = 5;
      // True means the join is settled, with the outcome in status, so a failure returns true as
      // well. Only false sends Join on to its general path.
      return true;
    }
  }
  BmStr joined;
  // An empty array, or one of empty texts with an empty separator, skips the buffer and sets the
  // empty text.
  if (total > 0) {
    if ((*status = joined.SetLength(total)) != 0) return true;
    char* at = joined.data;
    for (uint64_t i = 0; i < count; ++i) {
      // Empty parts are skipped because memcpy must not be given a null pointer, even for zero
      // bytes.
      if (i > 0 && separator.length > 0) {
        memcpy(at, separator.data, separator.length);
        at += separator.length;
      }
      const BmStr& text = array.View(i, &scratch).text;
      if (text.length > 0) {
        memcpy(at, text.data, text.length);
        at += text.length;
      }
    }
  }
  *status = 0;
  result->SetString(static_cast<BmStr&&>(joined));
  return true;
}

int Join(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  JsArray* array = ArrayOf(self);
  BmStr separator = ArgCount(args) >= 1 ? (*args)[0]->ToStr() : BmStr::FromText(",");
  int status = 0;
  if (JoinTexts(*array, separator, result, &status)) return status;
  // At least one element is not a text, so each is converted as it is appended. The length is not
  // known beforehand, and a failure while building is picked up from Take.
  TextBuilder text;
  BmVariant scratch;
  for (uint64_t i = 0; i < array->Count(); ++i) {
    if (i > 0) text.Append(separator);
    text.Append(array->View(i, &scratch).ToStr());
  }
  BmStr joined;
  if (int status = text.Take(&joined)) return status;
  result->SetString(static_cast<BmStr&&>(joined));
  return 0;
}

int Splice(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (ArgCount(args) < 2) return 16;
  JsArray* array = ArrayOf(self);
  int64_t start = 0;
  int64_t count = 0;
  // Both numbers are converted and range-checked before the first removal, so a bad argument
  // leaves the array untouched.
  if (int status = (*args)[0]->ToInt64(&start)) return status;
  if (int status = (*args)[1]->ToInt64(&count)) return status;
  // As unsigned numbers, so negative values are out of range; the form
  // without an addition cannot wrap around.
  auto first = static_cast<uint64_t>(start);
  auto removed = static_cast<uint64_t>(count);
  uint64_t size = array->Count();
  // The first test must come first, as it keeps size - first from wrapping. With 5 elements and
  // start 3, a count of 2 passes and a count of 3 is refused; start 5 with count 0 is allowed and
  // inserts at the end.
  if (first > size || removed > size - first) return RaiseOutOfRange();
  // The index stays the same because the next element to remove moves into the gap.
  for (uint64_t i = 0; i < removed; ++i) array->RemoveElem(first);
  // The values to insert begin at the third argument. Advancing first after each success keeps
  // their order: start 1, count 1 and values x, y turn [a, b, c] into [a, x, y, c]. After a
  // dropped value first stays, so the next one takes its place.
  for (uint64_t i = 2; i < args->count; ++i) {
    if (array->InsertCopy(first, *(*args)[i]) == 0) ++first;  // dropped without memory
  }
  return 0;
}

int AddArray(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (ArgCount(args) < 1) return 16;
  BmObject* source = nullptr;
  if (int status = (*args)[0]->ToObject(&source)) return status;
  if (source == nullptr) return RaiseError("Value is not an object");
  return ArrayOf(self)->AppendFromEnumerable(source);
}

int FindIndexByKey(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                   BmVariant* result) {
  if (ArgCount(args) < 2) return 16;
  // The value to look for comes first and the member name second; the name becomes an atom once,
  // before the search.
  uint64_t atom = MemberNameTable().Intern((*args)[1]->ToStr());
  uint64_t index = 0;
  int status = ArrayOf(self)->FindByMemberValue(*(*args)[0], atom, &index);
  // Status 4 means no match, which the script sees as index -1 and not as an error.
  if (status == 4) {
    result->SetInteger(-1);
    return 0;
  }
  if (status != 0) return status;
  result->SetInteger(static_cast<int64_t>(index));
  return 0;
}

// Which value orders the elements of a sorted search.
struct SortKey {
  bool by_member;
  // The member's atom, ignored when by_member is false.
  uint64_t member;
};

// The value that orders element index in a sorted search: the element
// itself or its member, an object member replaced by its own value.
int SortValue(JsArray* array, uint64_t index, SortKey sort, BmVariant* out) {
  BmVariant scratch;
  const BmVariant& element = array->View(index, &scratch);
  uint64_t member = sort.member;
  // The element is copied out, since a view that lies in scratch would not outlive this call.
  if (!sort.by_member) {
    *out = element;
    return 0;
  }
  if (element.kind != kKindObject || element.object == nullptr) {
    return RaiseError("Array element is not an object");
  }
  BmVariant value;
  if (int status = element.object->GetProperty(member, &value)) return status;
  // Only one level is unwrapped: if the object's own value is an object again, it is compared as
  // it is.
  if (value.kind == kKindObject) {
    BmObject* object = value.object;
    BmVariant own;
    // A null object, or one that cannot give its own value, sorts as undefined instead of failing
    // the search.
    if (object == nullptr || object->GetValue(&own) != 0) own.SetUndefined();
    value = own;
    if (object != nullptr) object->Release();
  }
  *out = static_cast<BmVariant&&>(value);
  return 0;
}

// Exact search over elements sorted ascending by their sort values: 0 with
// the index of an equal element (not necessarily the first), 4 when there
// is none, or a failure to read a value.
int FindSorted(JsArray* array, SortKey member, const BmVariant& key, uint64_t* index) {
  uint64_t count = array->Count();
  // Must precede the reads below, where count - 1 would wrap around for an empty array.
  if (count == 0) return 4;
  BmVariant value;
  // Both ends are compared first. This rejects keys outside the range and gives the loop its
  // starting condition: the first element is not above the key and the last is not below it.
  if (int status = SortValue(array, count - 1, member, &value)) return status;
  int32_t last = BmVariant::Compare(key, value, false);
  if (last > 0) return 4;
  if (int status = SortValue(array, 0, member, &value)) return status;
  if (BmVariant::Compare(key, value, false) < 0) return 4;
  uint64_t candidate = count - 1;
  // A key equal to the last element needs no search, so [5, 5, 5] searched for 5 gives 2.
  if (last != 0) {
    uint64_t low = 0;
    uint64_t high = count - 1;
    candidate = low;
    // Throughout the loop the element at low is at most the key and the one at high is above it.
    // In [10, 20, 30, 40], key 25 reads 20 at index 1 and 30 at index 2, leaving low 1 and high 2.
    while (low != high) {
      uint64_t mid = low + (high - low) / 2;
      // low and high are now neighbours, and the midpoint rounds down to low. Without this exit
      // low = mid would change nothing and the loop would never end.
      if (mid == low) {
        candidate = low;
        break;
      }
      if (int status = SortValue(array, mid, member, &value)) return status;
      int32_t order = BmVariant::Compare(value, key, false);
      if (order == 0) {
        candidate = mid;
        break;
      }
      if (order > 0) {
        high = mid;
      } else {
        low = mid;
      }
    }
  }
  // The candidate may be just the nearest element below the key, so equality is tested here: for
  // key 25 above it is 20, and the answer is 4.
  if (int status = SortValue(array, candidate, member, &value)) return status;
  if (BmVariant::Compare(value, key, false) != 0) return 4;
  *index = candidate;
  return 0;
}

// Shared ending of the two sorted searches: no match becomes -1, while a failed read or conversion
// is passed on as a failure.
int SortedResult(int status, uint64_t index, BmVariant* result) {
  if (status == 4) {
    result->SetInteger(-1);
    return 0;
  }
  if (status != 0) return status;
  result->SetInteger(static_cast<int64_t>(index));
  return 0;
}

int FindIndexBySortedKey(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                         BmVariant* result) {
  if (ArgCount(args) < 2) return 16;
  uint64_t member = MemberNameTable().Intern((*args)[1]->ToStr());
  uint64_t index = 0;
  // An element that is not an object raises an error only if the search reads it; the elements it
  // skips go unchecked.
  int status = FindSorted(ArrayOf(self), SortKey{true, member}, *(*args)[0], &index);
  return SortedResult(status, index, result);
}

int FindIndexBySortedValue(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                           BmVariant* result) {
  if (ArgCount(args) < 1) return 16;
  uint64_t index = 0;
  int status = FindSorted(ArrayOf(self), SortKey{false, 0}, *(*args)[0], &index);
  return SortedResult(status, index, result);
}

int ObtainByValue(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                  BmVariant* result) {
  if (ArgCount(args) < 1) return 16;
  JsArray* array = ArrayOf(self);
  const BmVariant& value = *(*args)[0];
  BmVariant scratch;
  for (uint64_t i = 0; i < array->Count(); ++i) {
    if (array->View(i, &scratch).Equals(value)) {
      result->SetInteger(static_cast<int64_t>(i));
      return 0;
    }
  }
  // Taken before the append, when the count equals the position the new element will get: 3 in an
  // array of three.
  uint64_t index = array->Count();
  (void)array->AppendCopy(value);  // dropped when memory runs out
  result->SetInteger(static_cast<int64_t>(index));
  return 0;
}

int InsertElem(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (ArgCount(args) != 2) return 16;
  JsArray* array = ArrayOf(self);
  int64_t index = 0;
  if ((*args)[0]->ToInt64(&index) != 0) return RaiseInvalidArgument(1);
  // An index equal to the count is accepted and adds at the end, so three elements allow 0 to 3.
  // The sign is tested before the cast to unsigned.
  if (index < 0 || static_cast<uint64_t>(index) > array->Count()) {
    return RaiseOutOfRange();
  }
  (void)array->InsertCopy(static_cast<uint64_t>(index), *(*args)[1]);  // dropped without memory
  return 0;
}

int Remove(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (ArgCount(args) != 1) return 16;
  JsArray* array = ArrayOf(self);
  int64_t index = 0;
  if ((*args)[0]->ToInt64(&index) != 0) return RaiseInvalidArgument(1);
  // The cast turns a negative index into a huge one, so one comparison covers both ends. Unlike
  // insertion, the count itself is refused, and so is any index into an empty array.
  if (static_cast<uint64_t>(index) >= array->Count()) return RaiseOutOfRange();
  array->RemoveElem(static_cast<uint64_t>(index));
  return 0;
}

struct ArrayMethod {
  const char* name;
  JsMethodFn handler;
};

// RegisterJsArrayClass walks this table, so a new script method needs only its handler and a row
// here.
constexpr ArrayMethod kArrayMethods[] = {
    {"indexOf", &IndexOf},
    {"push", &Push},
    {"join", &Join},
    {"splice", &Splice},
    {"AddArray", &AddArray},
    {"FindIndexByKey", &FindIndexByKey},
    {"FindIndexBySortedKey", &FindIndexBySortedKey},
    {"FindIndexBySortedValue", &FindIndexBySortedValue},
    {"ObtainByValue", &ObtainByValue},
    {"InsertElem", &InsertElem},
    {"Remove", &Remove},
};

// The base runtime's array service: takes over the caller's elements.
BmObject* NewArrayFromElements(VariantArray* elements) {
  JsArray* array = JsArray::New();
  if (array == nullptr) return nullptr;
  if (array->AppendAllHeap(elements) != 0) {
    // Nobody else holds the array yet, so it is released here; the caller sees null for either
    // failure.
    array->Release();
    return nullptr;
  }
  return array;
}

}  // namespace

// Push sits in the unnamed namespace and cannot be named from other source files, so this hands
// out its address.
JsMethodFn ArrayPushHandler() { return &Push; }

// Fills tables shared by all arrays, so it has to run before scripts look up array members or the
// runtime calls the new_array hook.
void RegisterJsArrayClass() {
  JsArray::getters.Add("length", &Length);
  for (const ArrayMethod& method : kArrayMethods) {
    JsArray::methods.Add(method.name, method.handler);
  }
  GetScriptHooks().new_array = &NewArrayFromElements;
}
