/*
 * Pins down what the base class of script objects does when a subclass overrides little or
 * nothing. Small fakes each override one or two methods, so that the inherited defaults do the
 * rest: they decline with a status, raise a message, or build on the overridden method. Many tests
 * compare reference counts before and after a call, because a value holding an object does not
 * manage its reference by itself. The remaining tests cover counting across threads, parts that
 * share their owner's count, and the order of nested destruction.
 */
#include "base/bm_object.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/runtime_hooks.h"
#include "base/script_hooks.h"
#include "object_fakes.h"

namespace {

// Has elements but overrides nothing about them.
class BareArray : public BmObject {
 public:
  // Being an array without any element access leads the defaults to a different message than for a
  // plain object; DefaultsDecline compares the two.
  bool IsArray() override { return true; }
};

// Answers SetValue with a fixed status and remembers the value.
class ValueSink : public BmObject {
 public:
  // The status to return: 0 to accept the value, or another one to see what the caller makes of
  // it.
  int answer = 0;
  BmVariant last;
  int SetValue(const BmVariant& value) override {
    last = value;
    return answer;
  }
};

// Properties from a record, with the defaults of SetProperty and CallMethod.
class PropertySource : public BmObject {
 public:
  Ref<BmPlainObject> fields = NewRecord({});
  // The only method overridden here. Names absent from the record answer 15, which the inherited
  // methods take as "no such property".
  int GetProperty(uint64_t atom, BmVariant* out) override { return fields->GetProperty(atom, out); }
};

// The array owns the copy, so the returned pointer lasts no longer than the array's contents.
// Tests free them with FreeVariantArray.
BmVariant* Arg(VariantArray* args, const BmVariant& v) {
  EXPECT_EQ(AppendVariantCopy(args, v), 0);
  return (*args)[args->count - 1];
}

TEST(BmObjectTest, ReferenceCountAndLifetime) {
  int before = CountedObject::live;
  auto* o = new CountedObject();
  // A new object starts with its creator's reference, so it must be adopted or released, not
  // shared on top. AddRef and Release return the new count, and reaching 0 deletes the object.
  EXPECT_EQ(o->RefCount(), 1);
  EXPECT_EQ(o->AddRef(), 2u);
  EXPECT_EQ(o->Release(), 1u);
  EXPECT_EQ(CountedObject::live, before + 1);
  EXPECT_EQ(o->Release(), 0u);
  EXPECT_EQ(CountedObject::live, before);
}

// Holds an embedded part whose references are the owner's, the way a
// binary holds the stream it hands out.
class PartOwner : public CountedObject {
 public:
  class Part : public BmObject {
   public:
    // The part switches to the owner's count at construction. It keeps a bare pointer to the
    // owner: a counted one would keep the owner alive forever.
    explicit Part(BmObject* owner) : owner_(owner) { UseOwnersCount(); }

   protected:
    BmObject* CountOwner() override { return owner_; }

   private:
    BmObject* owner_;
  };
  // A member, not a separate allocation: it is destroyed with the owner and must not be deleted by
  // its own Release.
  Part part{this};
};

TEST(BmObjectTest, AnEmbeddedPartCountsWithItsOwner) {
  int before = CountedObject::live;
  auto* owner = new PartOwner();
  BmObject* part = &owner->part;
  // The interface pointer has to reach the same count as a direct call. If it used a count of the
  // part's own, the sequence below would not run 2, 3, 4.
  IUnknown* automation = part;  // the interface's table, as an automation client calls
  EXPECT_EQ(part->RefCount(), 1);
  EXPECT_EQ(part->AddRef(), 2u);
  EXPECT_EQ(automation->AddRef(), 3u);
  EXPECT_TRUE(part->TryAddRef());
  // The creator's reference and three taken through the part, seen alike from both sides.
  EXPECT_EQ(owner->RefCount(), 4);
  EXPECT_EQ(part->RefCount(), 4);
  EXPECT_EQ(automation->Release(), 3u);
  EXPECT_EQ(part->Release(), 2u);
  EXPECT_EQ(part->Release(), 1u);

  // The part keeps its owner alive after the creator lets go; its last
  // release deletes the owner, and the part with it.
  part->AddRef();
  EXPECT_EQ(owner->Release(), 1u);
  EXPECT_EQ(CountedObject::live, before + 1);
  // One owner reference and one part reference were left. The owner's was given up first, so the
  // part's release is the one that deletes both.
  EXPECT_EQ(part->Release(), 0u);
  EXPECT_EQ(CountedObject::live, before);
}

TEST(BmObjectTest, CountsStayExactUnderThreads) {
  int before = CountedObject::live;
  auto* owner = new PartOwner();
  auto* plain = new CountedObject();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each round takes and returns two references on the owner's count, one of them through the
    // part, and one on plain. Over 4 threads that is 160000 and 80000 pairs, so a count that is
    // not atomic would very likely end off by some. The creators' references keep both objects
    // alive throughout.
    threads.emplace_back([owner, plain] {
      for (int i = 0; i < 20000; ++i) {
        owner->part.AddRef();
        plain->AddRef();
        owner->AddRef();
        owner->part.Release();
        plain->Release();
        owner->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(owner->RefCount(), 1);
  EXPECT_EQ(owner->part.RefCount(), 1);
  EXPECT_EQ(plain->RefCount(), 1);
  // Both objects must still exist here: a count that touched 0 along the way would have deleted
  // one.
  EXPECT_EQ(CountedObject::live, before + 2);
  owner->Release();
  plain->Release();
  EXPECT_EQ(CountedObject::live, before);
}

TEST(BmObjectTest, DefaultsDecline) {
  auto plain = Ref<BmObject>::Adopt(new BmObject());
  auto array = Ref<BmObject>::Adopt(new BareArray());
  EXPECT_EQ(TextOf(plain->GetClassName()), "BmObject");

  BmVariant v;
  uint64_t n = 0;
  // Two ways to decline without raising an error: 15 where the object has no such value or member,
  // 3 for operations it does not support at all.
  EXPECT_EQ(plain->GetValue(&v), 15);
  EXPECT_EQ(plain->GetProperty(AtomOf("x"), &v), 15);
  EXPECT_EQ(plain->GetOwnProperty(AtomOf("x"), &v), 15);
  BmStr s;
  EXPECT_EQ(plain->GetValueStr(&s), 15);
  bool is_method = true;
  EXPECT_FALSE(plain->HasMember(AtomOf("x"), &is_method));
  EXPECT_EQ(plain->GetNext(0, &v, &n), 3);
  EXPECT_EQ(plain->ReservedOp(), 3);
  EXPECT_EQ(plain->WriteBinaryTo(nullptr), 3);
  EXPECT_FALSE(plain->IsArray() || plain->IsHierarchical() || plain->HasDirectAccess() ||
               plain->ElemRefsOwned() || plain->IsBinary() || plain->IsStream() ||
               plain->IsDocDefObject());

  ExpectRaised(plain->SetValue(IntValue(1)), "The object dies not suport setting its value");
  ExpectRaised(plain->GetSize(&n), "Object is not an array.");
  ExpectRaised(plain->GetOptSize(&n), "Object is not an array.");
  // The same call gives another message once IsArray is true: the object has elements but no way
  // to count them.
  ExpectRaised(array->GetSize(&n), "Array object does not support size retrieval.");
  ExpectRaised(plain->GetElemByIndex(0, &v), "Object is not an array.");
  ExpectRaised(array->GetElemByIndex(0, &v), "Array object does not support direct access.");
  ExpectRaised(array->SetElemByIndex(0, v), "Array object does not support direct access.");
  ExpectRaised(plain->GetPrimaryKey(&n), "Array primary key not defined");
  ExpectRaised(plain->FindByKey(IntValue(1), 0, nullptr), "Array primary key not defined");
}

TEST(BmObjectTest, GetEnumeratorHandsOutItselfWithReference) {
  auto plain = Ref<BmObject>::Adopt(new BmObject());
  BmObject* e = nullptr;
  ASSERT_EQ(plain->GetEnumerator(&e), 0);
  EXPECT_EQ(e, plain.get());
  EXPECT_EQ(plain->RefCount(), 2);
  // The object serves as its own enumerator, and the caller owes a release for the reference that
  // came with it.
  e->Release();
}

TEST(BmObjectTest, PropertyReadAddsReferenceValueCopyDoesNot) {
  Ref<CountedObject> held = NewCounted();
  Ref<BmPlainObject> record = NewRecord({{"child", ObjectValue(held.get())}});
  EXPECT_EQ(held->RefCount(), 2);  // the record's own reference

  BmVariant v;
  ASSERT_EQ(record->GetProperty(AtomOf("child"), &v), 0);
  EXPECT_EQ(held->RefCount(), 3);
  // Copying a value copies the bare pointer. Only one of v and copy may be released, as just one
  // reference was added by the read.
  BmVariant copy = v;
  EXPECT_EQ(held->RefCount(), 3);
  ReleaseValueObject(v);
  record.Reset();
  // Left is the reference of held itself, after the release of v and the end of the record.
  EXPECT_EQ(held->RefCount(), 1);
}

TEST(BmObjectTest, SetPropertyDefault) {
  auto source = Ref<PropertySource>::Adopt(new PropertySource());
  auto sink = Ref<ValueSink>::Adopt(new ValueSink());
  ASSERT_EQ(source->fields->SetProperty(AtomOf("text"), StrValue("s")), 0);
  ASSERT_EQ(source->fields->SetProperty(AtomOf("sink"), ObjectValue(sink.get())), 0);

  // The default reads the property first and then hands the new value to the object found there. A
  // missing property therefore answers 15, a text cannot be assigned to, and an object receives
  // the value through SetValue.
  EXPECT_EQ(source->SetProperty(AtomOf("missing"), IntValue(1)), 15);
  ExpectRaised(source->SetProperty(AtomOf("text"), IntValue(1)), "l-value requred");
  EXPECT_EQ(source->SetProperty(AtomOf("sink"), IntValue(4)), 0);
  EXPECT_EQ(sink->last.integer, 4);
  // A target that declines with 15 must not look like a missing property, so the caller sees 3
  // instead.
  sink->answer = 15;
  EXPECT_EQ(source->SetProperty(AtomOf("sink"), IntValue(5)), 3);
  EXPECT_EQ(sink->RefCount(), 2);  // the reference GetProperty added was released
}

TEST(BmObjectTest, HasOwnPropertyIsTheOnlyDefaultMethod) {
  auto source = Ref<PropertySource>::Adopt(new PropertySource());
  Ref<CountedObject> held = NewCounted();
  ASSERT_EQ(source->fields->SetProperty(AtomOf("a"), ObjectValue(held.get())), 0);
  // The atom is kept ready by the runtime; it has to equal the one that the name itself gives.
  uint64_t has_own = HasOwnPropertyAtom();
  ASSERT_EQ(has_own, AtomOf("hasOwnProperty"));

  VariantArray args;
  BmVariant result;
  EXPECT_EQ(source->CallMethod(AtomOf("other"), &args, nullptr, JsSourcePos(), &result), 15);
  // The method takes exactly one argument: none here and two further down both answer 3.
  EXPECT_EQ(source->CallMethod(has_own, &args, nullptr, JsSourcePos(), &result), 3);
  Arg(&args, StrValue("a"));
  ASSERT_EQ(source->CallMethod(has_own, &args, nullptr, JsSourcePos(), &result), 0);
  EXPECT_EQ(result.kind, kKindBool);
  EXPECT_EQ(result.boolean, 1);
  // To find out whether the property exists, the default reads it, which adds a reference to held.
  // Only the test's and the record's may remain.
  EXPECT_EQ(held->RefCount(), 2);
  args[0]->SetText("b");
  ASSERT_EQ(source->CallMethod(has_own, &args, nullptr, JsSourcePos(), &result), 0);
  // A missing property is a normal answer: status 0 with false.
  EXPECT_EQ(result.boolean, 0);
  Arg(&args, StrValue("c"));
  EXPECT_EQ(source->CallMethod(has_own, &args, nullptr, JsSourcePos(), &result), 3);
  FreeVariantArray(&args);
}

TEST(BmObjectTest, Skip) {
  Ref<TestArray> array = NewArray();
  Ref<CountedObject> element = NewCounted();
  for (int i = 0; i < 3; ++i) array->Add(ObjectValue(element.get()));
  uint64_t position = 0;
  ASSERT_EQ(array->Skip(1, 10, &position), 0);  // direct access: no walk
  // Start 1 plus 10 gives 11, although the array has three elements: with direct access the end is
  // not checked.
  EXPECT_EQ(position, 11u);

  // Without direct access Skip has to fetch the elements one by one, each with a reference that it
  // must release.
  array->direct = false;
  ASSERT_EQ(array->Skip(0, 2, &position), 0);
  EXPECT_EQ(position, 2u);
  // One reference of the test and three of the array.
  EXPECT_EQ(element->RefCount(), 4);  // every element handed out was released
  // Starts with a marker to show that a failed Skip leaves the position alone.
  position = 99;
  // From position 1 only two elements are left, fewer than the five asked for, so the walk ends
  // with 4.
  EXPECT_EQ(array->Skip(1, 5, &position), 4);
  EXPECT_EQ(position, 99u);
}

TEST(BmObjectTest, TypedHelpers) {
  Ref<CountedObject> number = NewWithValue(RealValue(2.9));
  Ref<CountedObject> typed = NewCounted();
  typed->class_name = "XmElem";
  auto source = Ref<PropertySource>::Adopt(new PropertySource());
  ASSERT_EQ(source->fields->SetProperty(AtomOf("n"), ObjectValue(number.get())), 0);
  ASSERT_EQ(source->fields->SetProperty(AtomOf("nothing"), NullValue()), 0);
  ASSERT_EQ(source->fields->SetProperty(AtomOf("word"), StrValue("w")), 0);
  ASSERT_EQ(source->fields->SetProperty(AtomOf("elem"), ObjectValue(typed.get())), 0);
  // Taken after the record has its reference, as the level to which the helpers below must return.
  int base_refs = number->RefCount();

  int64_t i = 0;
  bool is_null = false;
  ASSERT_EQ(BmObject::GetValueInt64(number.get(), &i), 0);
  // The object's value 2.9 loses its fraction: 2, not 3.
  EXPECT_EQ(i, 2);
  ASSERT_EQ(BmObject::GetPropertyInt64OrNull(source.get(), AtomOf("n"), &i, &is_null), 0);
  EXPECT_EQ(i, 2);
  EXPECT_FALSE(is_null);
  // Null is reported through is_null with status 0, while a text that is no number fails with 3.
  ASSERT_EQ(BmObject::GetPropertyInt64OrNull(source.get(), AtomOf("nothing"), &i, &is_null), 0);
  EXPECT_TRUE(is_null);
  EXPECT_EQ(BmObject::GetPropertyInt64OrNull(source.get(), AtomOf("word"), &i, &is_null), 3);
  ASSERT_EQ(BmObject::GetPropertyInt64ByName(source.get(), "n", &i), 0);

  BmVariant v;
  ASSERT_EQ(BmObject::GetPropertyPrimitive(source.get(), AtomOf("n"), &v), 0);
  // The helper goes on from the object in the property to that object's own value, so the result
  // is a real and carries no reference.
  EXPECT_EQ(v.kind, kKindReal);
  BmStr s;
  ASSERT_EQ(GetPropertyStrByName(source.get(), "word", &s), 0);
  EXPECT_EQ(TextOf(s), "w");
  ExpectRaised(GetPropertyStrByName(source.get(), "zzz", &s), "No such property: zzz");
  EXPECT_EQ(number->RefCount(), base_refs);

  BmObject* found = nullptr;
  ASSERT_EQ(BmObject::GetPropertyOfClass(source.get(), AtomOf("elem"), "XmElem", &found), 0);
  // The test, the record and now found, which the caller must release.
  EXPECT_EQ(typed->RefCount(), 3);
  found->Release();
  ExpectRaised(BmObject::GetPropertyOfClass(source.get(), AtomOf("elem"), "JsArray", &found),
               "JsArray object expected");
  ExpectRaised(BmObject::GetPropertyOfClass(source.get(), AtomOf("word"), "JsArray", &found),
               "Value is not an object");
  ASSERT_EQ(BmObject::GetOptPropertyOfClass(source.get(), "elem", "XmElem", &found), 0);
  // Unlike GetPropertyOfClass, this helper lends the pointer without adding a reference: nothing
  // is released here, and the count is still 2 at the end. An absent property gives null with
  // status 0.
  EXPECT_EQ(found, typed.get());
  ASSERT_EQ(BmObject::GetOptPropertyOfClass(source.get(), "zzz", "XmElem", &found), 0);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(typed->RefCount(), 2);

  DateTime date;
  // Without the property the answer is "no date" with status 0; a value of the wrong kind, such as
  // an integer, is an error.
  ASSERT_EQ(BmObject::GetMinLastModDate(source.get(), &date, &is_null), 0);
  EXPECT_TRUE(is_null);
  ASSERT_EQ(source->fields->SetProperty(AtomOf("MinLastModDate"), IntValue(1)), 0);
  EXPECT_EQ(BmObject::GetMinLastModDate(source.get(), &date, &is_null), 3);
}

TEST(BmObjectTest, InvokeMethodRunsInAFreshEnvironment) {
  // Static, so that the hooks can count without a capture, which a plain function pointer could
  // not hold.
  static int created = 0;
  static int freed = 0;
  ScriptHooks& hooks = GetScriptHooks();
  // Stands in for the script engine (src/script), which sets the real hook in the program.
  hooks.new_environment = [] {
    ++created;
    // The address serves as a recognisable token and is never dereferenced as an environment.
    return reinterpret_cast<JsEnvironment*>(&created);
  };
  hooks.free_environment = [](JsEnvironment* env) {
    EXPECT_EQ(env, reinterpret_cast<JsEnvironment*>(&created));
    ++freed;
  };
  auto source = Ref<PropertySource>::Adopt(new PropertySource());
  VariantArray args;
  Arg(&args, StrValue("x"));
  EXPECT_EQ(BmObject::InvokeMethod(source.get(), HasOwnPropertyAtom(), &args), 0);
  EXPECT_EQ(BmObject::InvokeMethod(source.get(), AtomOf("nope"), &args), 15);
  // One environment for each call, freed again even for the method that answered 15.
  EXPECT_EQ(created, 2);
  EXPECT_EQ(freed, 2);
  // The hooks are global; left set, they would hand this fake environment to later tests.
  hooks.new_environment = nullptr;
  hooks.free_environment = nullptr;
  FreeVariantArray(&args);
}

}  // namespace

// An owner that lets its parts go in order, the way an element tree lets
// its children go before the form they were made from.
class Owner : public BmObject {
 public:
  Owner(const char* name, std::vector<std::string>* log) : name_(name), log_(log) {}
  std::vector<BmObject*> parts;

 protected:
  // Logs its name before releasing the parts, so the log shows when each destructor begins. The
  // parts carry their creation references, which end here.
  ~Owner() override {
    log_->push_back(name_);
    for (BmObject* part : parts) part->Release();
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

TEST(BmObjectTest, ReleasesInsideADestructorKeepTheNestedOrder) {
  std::vector<std::string> log;
  auto* root = new Owner("root", &log);
  auto* first = new Owner("first", &log);
  auto* inner = new Owner("inner", &log);
  auto* second = new Owner("second", &log);
  first->parts.push_back(inner);
  root->parts = {first, second};
  root->Release();
  // inner comes before second: releasing first must destroy it and all it holds before the loop in
  // root goes on. Putting nested deletions off until later would give root, first, second, inner.
  EXPECT_EQ(log, (std::vector<std::string>{"root", "first", "inner", "second"}));
}
