// Object, Array, ClassObjectsArray, Enumerator, SingleElemArray, PlainSeq,
// BufStream, the standard streams and MailMessage.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "app/mail_message_doc.h"
#include "base/bm_block.h"
#include "base/t_win_file.h"
#include "base/thread_error.h"
#include "builtins/builtin_constructors.h"
#include "builtins/script_values.h"
#include "documents/xm_doc.h"
#include "elements/xm_elem.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "script/js_plain_seq.h"
#include "scriptlib/js_class_object.h"
#include "scriptlib/js_class_objects_array.h"
#include "scriptlib/js_code_collection.h"
#include "scriptlib/js_enumerator.h"
#include "util/bm_url.h"

namespace {

// The callers pass an object they have just made and do not release it afterwards, so the
// reference from its creation passes to the result.
void SetNewObject(BmObject* object, BmVariant* result) { result->SetObject(object); }

// A standard stream on its own descriptor, so that releasing the stream
// never closes the process's own.
int StdStream(int fd, JsEnvironment* env, BmVariant* result) {
  // The refusal comes before the descriptor is duplicated, so there is nothing to undo.
  if (env->restricted != 0) return 21;
  // The copy gets the lowest free number from 3 up, so it cannot land on 0, 1 or 2 even if one of
  // them is closed. Close-on-exec keeps it out of programs the process starts.
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return 5;
  auto* stream = new (std::nothrow) TWinFile(own);
  if (stream == nullptr) {
    // Until a stream object exists nothing else owns the copy, so it is closed by hand here.
    close(own);
    return 5;
  }
  SetNewObject(stream, result);
  return 0;
}

// Takes either a class reference object or anything whose text names a class in the current code
// collection. Null means that there is no collection or that it has no such class.
JsClassDeclaration* ClassOf(const BmVariant& value) {
  // The class name check is what makes the static_cast below valid.
  if (value.kind == kKindObject && value.object != nullptr &&
      strcmp(value.object->GetClassName().Text(), "JsClassReference") == 0) {
    return static_cast<JsClassReference*>(value.object)->declaration;
  }
  JsCodeCollection* collection = GetCurrentCodeCollection();
  return collection != nullptr ? collection->FindClassByName(value.ToStr()) : nullptr;
}

}  // namespace

TARVO_BUILTIN(ObjectFunction) {
  (void)atom, (void)args, (void)env, (void)position;
  JsObject* object = JsObject::New();
  if (object == nullptr) return 5;
  SetNewObject(object, result);
  return 0;
}

TARVO_BUILTIN(ArrayFunction) {
  (void)atom, (void)position;
  // A count from a restricted script is bounded before anything is made.
  if (args->count == 1 && ((*args)[0]->kind == kKindInteger || (*args)[0]->kind == kKindReal)) {
    int64_t wanted = 0;
    // A number that does not convert passes by here and is also no count below, so it becomes the
    // array's single element. Zero and negative numbers pass too and give an empty array.
    if ((*args)[0]->ToInt64(&wanted) == 0 && wanted > 0) {
      if (int status = CheckSafeValueItems(env, static_cast<uint64_t>(wanted), sizeof(BmVariant))) {
        return status;
      }
    }
  }
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  SetNewObject(array, result);
  int64_t count = 0;
  // A text of digits is an element, not a count.
  bool is_count = args->count == 1 &&
                  ((*args)[0]->kind == kKindInteger || (*args)[0]->kind == kKindReal) &&
                  (*args)[0]->ToInt64(&count) == 0;
  // Array(3) asks for three places, Array("3") holds one text and Array(3, 4) holds two numbers.
  if (is_count) {
    // A count that cannot be had leaves the array empty.
    if (count > 0) (void)array->GrowTo(static_cast<uint64_t>(count));
    return 0;
  }
  for (uint64_t i = 0; i < args->count; ++i) {
    if (int status = array->AppendCopy(*(*args)[i])) {
      // The result already holds this array, so it has to be cleared after the release, or the
      // caller would keep a pointer to an object that may be gone.
      array->Release();
      result->SetUndefined();
      return status;
    }
  }
  return 0;
}

TARVO_BUILTIN(ClassObjectsArrayFunction) {
  (void)env, (void)atom, (void)position;
  if (args->count == 0) return 16;
  JsClassDeclaration* declaration = ClassOf(*(*args)[0]);
  if (declaration == nullptr) {
    BmStr name = (*args)[0]->ToStr();
    return RaiseError(std::string("No such class: ").append(name.Text(), name.length).c_str());
  }
  JsClassObjectsArray* array = JsClassObjectsArray::New(declaration);
  if (array == nullptr) return 5;
  SetNewObject(array, result);
  return 0;
}

TARVO_BUILTIN(EnumeratorFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  BmObject* source = nullptr;
  if (int status = (*args)[0]->ToObject(&source)) return status;
  JsEnumerator* enumerator = JsEnumerator::New(source);
  if (enumerator == nullptr) return 5;
  // Reset runs before the script gets the enumerator, so a source that cannot be enumerated fails
  // here and the result stays unset.
  if (int status = enumerator->Reset()) {
    enumerator->Release();
    return status;
  }
  SetNewObject(enumerator, result);
  return 0;
}

// The argument is stored whatever its kind: SingleElemArray(5) holds the number 5, where Array(5)
// would take it as a count.
TARVO_BUILTIN(SingleElemArrayFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  if (int status = array->AppendCopy(*(*args)[0])) {
    array->Release();
    return status;
  }
  SetNewObject(array, result);
  return 0;
}

TARVO_BUILTIN(PlainSeqFunction) {
  (void)atom, (void)position;
  if (args->count == 0) return 16;
  int64_t count = 0;
  // Unlike in Array, an argument that is not a number ends the call with the conversion's status.
  if (int status = (*args)[0]->ToInt64(&count)) return status;
  // A restricted script's sequence counts as an array of that many values.
  if (count > 0) {
    if (int status = CheckSafeValueItems(env, static_cast<uint64_t>(count), sizeof(BmVariant))) {
      return status;
    }
  }
  // A negative count becomes 0 before the cast; cast directly, -1 would turn into 2^64 - 1.
  JsPlainSeq* seq = JsPlainSeq::New(count > 0 ? static_cast<uint64_t>(count) : 0);
  if (seq == nullptr) return 5;
  SetNewObject(seq, result);
  return 0;
}

TARVO_BUILTIN(BufStreamFunction) {
  (void)atom, (void)args, (void)env, (void)position;
  auto* block = new (std::nothrow) BmBlock();
  if (block == nullptr) return 5;
  SetNewObject(block, result);
  return 0;
}

TARVO_BUILTIN(StdInputStreamFunction) {
  (void)atom, (void)args, (void)position;
  return StdStream(STDIN_FILENO, env, result);
}

TARVO_BUILTIN(StdOutputStreamFunction) {
  (void)atom, (void)args, (void)position;
  return StdStream(STDOUT_FILENO, env, result);
}

TARVO_BUILTIN(MailMessageFunction) {
  (void)env, (void)atom, (void)args, (void)position;
  XmElem* top = nullptr;
  if (int status = NewMailMessageTop(&top)) return status;
  SetNewObject(top, result);
  return 0;
}
