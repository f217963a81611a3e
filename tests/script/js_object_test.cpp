/*
 * Exercises script objects that keep their members as an ordered list of name and value records.
 * Names travel as atoms from AtomOf. The tests reach an object directly, through SetProperty,
 * AddProperty or FindMember, or by method name through CallMember, and then inspect the one
 * members list behind both roads. Statuses are compared as plain numbers: 0 is success, 15 an
 * unknown name, 16 too few arguments, 8 a raised error and 5 a failed allocation. ScopedAllocFault
 * makes allocations fail until its scope ends, so the atoms needed under it are made beforehand.
 */
#include "script/js_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "base/script_hooks.h"
#include "base/thread_error.h"
#include "script/js_array.h"
#include "script/script_value_util.h"
#include "support/alloc_fault.h"

namespace {

class JsObjectTest : public ::testing::Test {
 protected:
  // Runs after the fixture is constructed, so object_ already exists by then: JsObject::New must
  // not depend on this registration.
  void SetUp() override { RegisterCoreClassesOnce(); }

  // The elements of an array value as "i:1", "s:a", ... joined by blanks.
  static std::string Elements(const BmVariant& value) {
    // The class name is checked before the cast below, which does no check of its own.
    if (value.kind != kKindObject || !value.object->IsClass("JsArray")) return "not an array";
    std::string out;
    const auto* array = static_cast<JsArray*>(value.object);
    BmVariant scratch;
    for (uint64_t i = 0; i < array->Count(); ++i) {
      // The result may refer to scratch, so it is used up before the next View call.
      const BmVariant& e = array->View(i, &scratch);
      if (!out.empty()) out += ' ';
      // Only integers get a prefix. Any other element is its plain text, so a list of the names a
      // and a reads "a a".
      out += e.kind == kKindInteger ? "i:" + std::to_string(e.integer) : TextOf(e.ToStr());
    }
    return out;
  }

  Owned<JsObject> object_{JsObject::New()};
};

TEST_F(JsObjectTest, StrictModeDecidesWhatAMissingMemberReads) {
  BmVariant value;
  // Strict mode is on in a new object, so a missing member is an error here.
  EXPECT_EQ(object_->GetProperty(AtomOf("a"), &value), 15);
  BmVariant ignored;
  ASSERT_EQ(CallMember(object_.get(), "SetStrictMode", {BoolValue(false)}, &ignored), 0);
  // A leftover value, so that the kind check below shows that GetProperty has overwritten it.
  value.SetInteger(9);
  ASSERT_EQ(object_->GetProperty(AtomOf("a"), &value), 0);
  EXPECT_EQ(value.kind, kKindUndefined);
  // A scope chain must still move past the object.
  EXPECT_EQ(object_->GetOwnProperty(AtomOf("a"), &value), 15);
  // The method GetProperty answers 4 whatever the mode; GetOptProperty gives
  // the default or undefined.
  EXPECT_EQ(CallMember(object_.get(), "GetProperty", {StrValue("a")}, &value), 4);
  // The second argument is the default. It comes back because no member "a" exists; without one
  // the same call succeeds with undefined.
  ASSERT_EQ(CallMember(object_.get(), "GetOptProperty", {StrValue("a"), IntValue(5)}, &value), 0);
  EXPECT_EQ(value.integer, 5);
  ASSERT_EQ(CallMember(object_.get(), "GetOptProperty", {StrValue("a")}, &value), 0);
  EXPECT_EQ(value.kind, kKindUndefined);
  // Conversion failures of the flag pass up.
  EXPECT_EQ(CallMember(object_.get(), "SetStrictMode", {IntValue(1)}, &ignored), 8);
  // The status alone does not tell which conversion failed; the text is kept as the last message.
  EXPECT_EQ(LastMessage(), "Value is not boolean");
}

// AddProperty appends without looking for the name, so a name can occur twice. Reading, setting
// and deleting then act on the first match and leave the later ones alone.
TEST_F(JsObjectTest, DuplicateMembersAndFirstMatchLookup) {
  BmVariant r;
  ASSERT_EQ(CallMember(object_.get(), "AddProperty", {StrValue("a"), IntValue(1)}, &r), 0);
  ASSERT_EQ(CallMember(object_.get(), "AddProperty", {StrValue("a"), IntValue(2)}, &r), 0);
  BmVariant value;
  ASSERT_EQ(object_->GetProperty(AtomOf("a"), &value), 0);
  EXPECT_EQ(value.integer, 1);
  {
    HeldValue list;
    ASSERT_EQ(CallMember(object_.get(), "GetProperties", {StrValue("a")}, &list.value), 0);
    EXPECT_EQ(Elements(list.value), "i:1 i:2");
    // Without an argument GetProperties lists names instead of values, one for each record, so the
    // duplicate shows up twice.
    HeldValue names;
    ASSERT_EQ(CallMember(object_.get(), "GetProperties", {}, &names.value), 0);
    EXPECT_EQ(Elements(names.value), "a a");
  }
  // Setting replaces the first match in place: the values 1, 2 become 3, 2, with no third record.
  ASSERT_EQ(CallMember(object_.get(), "SetProperty", {StrValue("a"), IntValue(3)}, &r), 0);
  HeldValue list;
  ASSERT_EQ(CallMember(object_.get(), "GetProperties", {StrValue("a")}, &list.value), 0);
  EXPECT_EQ(Elements(list.value), "i:3 i:2");
  ASSERT_EQ(CallMember(object_.get(), "DeleteOptProperty", {StrValue("a")}, &r), 0);
  // Deleting a name that no member has succeeds as well and removes nothing.
  ASSERT_EQ(CallMember(object_.get(), "DeleteOptProperty", {StrValue("zz")}, &r), 0);
  ASSERT_EQ(object_->members.Count(), 1u);
  // The record with 3 was the first match and is gone; the later duplicate has moved up to index
  // 0.
  EXPECT_EQ(object_->members[0]->value.integer, 2);
  ASSERT_EQ(CallMember(object_.get(), "HasProperty", {StrValue("a")}, &r), 0);
  EXPECT_TRUE(r.boolean);
  ASSERT_EQ(CallMember(object_.get(), "HasProperty", {StrValue("A")}, &r), 0);
  EXPECT_FALSE(r.boolean);  // names are case-sensitive
}

TEST_F(JsObjectTest, InsertionOrderIsKept) {
  ASSERT_EQ(object_->SetProperty(AtomOf("b"), IntValue(1)), 0);
  ASSERT_EQ(object_->SetProperty(AtomOf("a"), IntValue(2)), 0);
  HeldValue names;
  ASSERT_EQ(CallMember(object_.get(), "GetProperties", {}, &names.value), 0);
  EXPECT_EQ(Elements(names.value), "b a");
  EXPECT_EQ(object_->FindMemberByName("a"), object_->members[1]);
  // "ab" begins with the member name "a"; a lookup has to compare the whole name, not a prefix.
  EXPECT_EQ(object_->FindMemberByName("ab"), nullptr);
}

// The first members live in the object's own block, the rest outside it:
// members keep their order and their records across that border, whatever
// is removed, re-added or copied.
TEST_F(JsObjectTest, MembersCrossTheBorderOfTheObjectsOwnRoom) {
  // With 0 no member fits inside the object, with 1 the border falls right after m0, and the
  // default puts it further on. The result must be the same for all three.
  for (uint32_t room : {0u, 1u, JsObject::kDefaultRoom}) {
    SCOPED_TRACE(room);
    Owned<JsObject> object{JsObject::New(room)};
    Owned<JsObject> inner{JsObject::New()};
    std::vector<std::string> names;
    for (int i = 0; i < 9; ++i) names.push_back("m" + std::to_string(i));
    ASSERT_EQ(object->SetProperty(AtomOf("m0"), StrValue("first")), 0);
    // Taken while the list has one member, to be compared after eight more have made it grow.
    JsMember* first = object->members[0];
    for (size_t i = 1; i < names.size(); ++i) {
      ASSERT_EQ(object->SetProperty(AtomOf(names[i].c_str()), ObjectValue(inner.get())), 0);
    }
    EXPECT_EQ(object->members[0], first);  // a record never moves
    EXPECT_STREQ(first->value.ToStr().Text(), "first");
    // Removing the newest and a middle member, then adding again.
    ASSERT_TRUE(object->DeleteMember(AtomOf("m8")));
    // Deleting m1 leaves a gap that the later members close. Adding m1 again makes a new record at
    // the end, not in its old place.
    ASSERT_TRUE(object->DeleteMember(AtomOf("m1")));
    ASSERT_EQ(object->SetProperty(AtomOf("m1"), IntValue(1)), 0);
    std::string order;
    for (JsMember* member : object->members.entries) {
      order += MemberNameTable().GetName(member->Name()).Text();
    }
    // From m0 to m8, m8 and m1 were removed and m1 was appended, which leaves eight names.
    EXPECT_EQ(order, "m0m2m3m4m5m6m7m1");
    // The room of 2 is smaller than the eight members, so the copy crosses its own border while it
    // is filled.
    Owned<JsObject> copy{JsObject::New(2)};
    ASSERT_EQ(copy->AppendMembersFrom(*object.get()), 0);
    EXPECT_EQ(copy->members.Count(), 8u);
    EXPECT_STREQ(copy->members[0]->value.ToStr().Text(), "first");
    copy->RemoveAllMembers();
    // Growing by SetCount makes records with undefined values; nothing of the removed members may
    // show through.
    ASSERT_EQ(copy->members.SetCount(5), 0);
    EXPECT_EQ(copy->members[4]->value.kind, kKindUndefined);
    ASSERT_EQ(copy->members.SetCount(1), 0);
    object->RemoveAllMembers();
    EXPECT_EQ(object->members.Count(), 0u);
    // An emptied list has to take members again, whichever form it had before.
    ASSERT_EQ(object->SetProperty(AtomOf("again"), ObjectValue(inner.get())), 0);
    EXPECT_EQ(object->members.Count(), 1u);
  }
}

// A list filled only by appends reads its members straight from the room;
// removing in the middle or growing past the room switches it to pointers
// without moving any record, and emptying it switches back.
TEST_F(JsObjectTest, MembersWithinTheRoomKeepTheirRecords) {
  // Gives the names in list order, then looks each one up and expects the very record at that
  // index; a mismatch adds "!" to the result. The names must be unique, since FindMember stops at
  // the first match.
  auto order = [](const JsObject& object) {
    std::string out;
    for (JsMember* member : object.members.entries) {
      out += MemberNameTable().GetName(member->Name()).Text();
    }
    for (uint64_t i = 0; i < object.members.Count(); ++i) {
      if (object.members[i] != object.FindMember(object.members[i]->Name())) return out + "!";
    }
    return out;
  };
  {
    // A 4-member object is one block of the allocator's 256-byte class.
    const uint64_t atoms[] = {AtomOf("a"), AtomOf("b"), AtomOf("c"), AtomOf("d")};
    JsObject* small = nullptr;
    // RequestedSizes gives the size of each allocation made in the callback. The atoms were made
    // before it, so that the name table's own requests are not counted.
    const std::vector<size_t> sizes = RequestedSizes([&] {
      small = JsObject::New();
      for (uint64_t atom : atoms) small->AddProperty(atom, IntValue(1));
    });
    Owned<JsObject> owned{small};
    // One request in all: the four members have cost no allocation beyond the object's.
    ASSERT_EQ(sizes.size(), 1u) << ::testing::PrintToString(sizes);
    EXPECT_LE(sizes[0], 256u);
  }
  Owned<JsObject> object{JsObject::New()};
  for (const char* name : {"a", "b", "c"}) object->AddProperty(AtomOf(name), StrValue(name));
  // Kept to show further down that removals and growth leave this record at its address.
  JsMember* b = object->FindMember(AtomOf("b"));
  ASSERT_TRUE(object->DeleteMember(AtomOf("c")));  // the newest: the room takes it back
  object->AddProperty(AtomOf("d"), IntValue(4));
  EXPECT_EQ(order(*object.get()), "abd");
  {
    // Without memory a member in the middle stays; the newest still goes.
    const uint64_t a = AtomOf("a");
    const uint64_t d = AtomOf("d");
    ScopedAllocFault fault;
    // Taking out a member from the middle needs the pointer form, which has to be allocated. When
    // that fails the list stays as it was and the answer is false. Dropping the last member needs
    // no allocation.
    EXPECT_FALSE(object->DeleteMember(a));
    EXPECT_TRUE(object->DeleteMember(d));
  }
  EXPECT_EQ(order(*object.get()), "ab");
  object->AddProperty(AtomOf("d"), IntValue(4));
  // With memory the same removal works: a, b, d becomes b, d, and b keeps its record although its
  // index changes from 1 to 0.
  ASSERT_TRUE(object->DeleteMember(AtomOf("a")));
  EXPECT_EQ(object->FindMember(AtomOf("b")), b);
  EXPECT_STREQ(b->value.ToStr().Text(), "b");
  // Takes the list from two members to five while it is in pointer form; b must still be the
  // record at index 0.
  for (const char* name : {"e", "f", "g"}) object->AddProperty(AtomOf(name), IntValue(5));
  EXPECT_EQ(order(*object.get()), "bdefg");
  EXPECT_EQ(object->members[0], b);
  object->RemoveAllMembers();
  // After emptying, the room is filled again from its start, and five members grow past it once
  // more.
  for (const char* name : {"h", "i", "j", "k", "l"}) object->AddProperty(AtomOf(name), IntValue(6));
  EXPECT_EQ(order(*object.get()), "hijkl");

  // SetCount and Assign inside the room and across its border.
  alignas(8) unsigned char room[JsMemberList::RoomBytes(3)];
  // Declared after room, so the list is destroyed first and never outlives the bytes it uses.
  JsMemberList list;
  list.UseRoom(room, 3);
  ASSERT_EQ(list.SetCount(2), 0);
  JsMember* first = list[0];
  // The first record lies at the very start of the room, with nothing before it.
  EXPECT_EQ(static_cast<void*>(first), static_cast<void*>(room));
  ASSERT_EQ(list.SetCount(1), 0);
  ASSERT_EQ(list.SetCount(3), 0);
  // Assigns five members to a list with room for three. The record at index 0 is reused in place,
  // which the comparison with first shows.
  ASSERT_EQ(list.Assign(object->members), 0);
  ASSERT_EQ(list.Count(), 5u);
  EXPECT_EQ(list[0], first);
  EXPECT_EQ(list[4]->Name(), AtomOf("l"));
  // Shrinking from five to two and appending one puts the new record at index 2, right after the
  // ones kept.
  ASSERT_EQ(list.SetCount(2), 0);
  JsMember* added = nullptr;
  ASSERT_EQ(list.AppendNew(&added), 0);
  EXPECT_EQ(list[2], added);
  list.Free();
  // A freed list has nothing left to move, so the call succeeds even with no room to move into.
  EXPECT_TRUE(list.TakeIntoRoom(nullptr, 0));
}

TEST_F(JsObjectTest, ArgumentCountsAndUnknownMembers) {
  // Each entry passes fewer arguments than its method needs: SetProperty and AddProperty want a
  // name and a value and get the name alone.
  struct Case {
    const char* method;
    int args;
  } cases[] = {{"SetStrictMode", 0},  {"HasProperty", 0},       {"GetProperty", 0},
               {"GetOptProperty", 0}, {"DeleteOptProperty", 0}, {"SetProperty", 1},
               {"AddProperty", 1},    {"ImportFromXml", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    BmVariant r;
    // Handles 0 or 1 argument only; a case with a higher count would still pass one and needs a
    // branch of its own.
    int status = c.args == 0 ? CallMember(object_.get(), c.method, {}, &r)
                             : CallMember(object_.get(), c.method, {StrValue("a")}, &r);
    EXPECT_EQ(status, 16);
  }
  BmVariant r;
  // An unknown method answers 15, which tells it apart from a known one called with too few
  // arguments.
  EXPECT_EQ(CallMember(object_.get(), "NoSuchMethod", {}, &r), 15);
}

TEST_F(JsObjectTest, GetOptPropertyIgnoresCaseOnlyWhenAsked) {
  ASSERT_EQ(object_->SetProperty(AtomOf("Content-Type"), StrValue("text/plain")), 0);
  BmVariant value;
  ASSERT_EQ(CallMember(object_.get(), "GetOptProperty", {StrValue("content-type")}, &value), 0);
  // The call succeeds although nothing matched, as no default was given; the kind shows that the
  // lookup minded the case.
  EXPECT_EQ(value.kind, kKindUndefined);
  // Set after the member was stored: the flag acts on the lookup and needs no change to stored
  // names.
  object_->ignoreCase = true;
  ASSERT_EQ(CallMember(object_.get(), "GetOptProperty", {StrValue("content-type")}, &value), 0);
  EXPECT_EQ(TextOf(value.text), "text/plain");
}

// A document element that records being made read-only.
class FakeElement : public BmObject {
 public:
  bool read_only = false;
  // The class name is what marks this object as a document element; FakeElement is otherwise a
  // plain BmObject.
  BmStr GetClassName() const override { return BmStr::FromText("XmElem"); }
};

TEST_F(JsObjectTest, SafeObjectsMakeStoredElementsReadOnly) {
  // The hook gets a BmObject pointer and casts it unchecked. That holds because this test stores
  // no elements but FakeElement ones.
  SetMakeElementReadOnly([](BmObject* e) { static_cast<FakeElement*>(e)->read_only = true; });
  Owned<FakeElement> in_plain(new FakeElement());
  Owned<FakeElement> in_safe(new FakeElement());
  Owned<FakeElement> added(new FakeElement());
  ASSERT_EQ(object_->SetProperty(AtomOf("e"), ObjectValue(in_plain.get())), 0);
  Owned<JsObject> session(JsObject::New());
  session->safe = true;
  ASSERT_EQ(session->SetProperty(AtomOf("e"), ObjectValue(in_safe.get())), 0);
  // AddProperty is a separate way in from SetProperty and must apply the hook too.
  session->AddProperty(AtomOf("f"), ObjectValue(added.get()));
  EXPECT_FALSE(in_plain->read_only);
  EXPECT_TRUE(in_safe->read_only);
  EXPECT_TRUE(added->read_only);
  // The hook outlives the test unless it is taken out, and later elements of other types would be
  // cast to FakeElement.
  SetMakeElementReadOnly(nullptr);
}

TEST_F(JsObjectTest, ObjectValuesAreCountedAndReleased) {
  JsObject* child = JsObject::New();
  // The caller's reference from New and the member's make 2.
  ASSERT_EQ(object_->SetProperty(AtomOf("c"), ObjectValue(child)), 0);
  EXPECT_EQ(child->RefCount(), 2);
  BmVariant read;
  ASSERT_EQ(object_->GetProperty(AtomOf("c"), &read), 0);
  EXPECT_EQ(child->RefCount(), 3);  // one for the receiver
  // Gives back the count taken for read. The variant does not do this by itself, so it must be
  // released by hand; read still points at the child but no longer owns a count.
  child->Release();
  // Replacing a value by itself when the member holds the last reference.
  child->Release();
  ASSERT_EQ(child->RefCount(), 1);
  // If the old value were released before the new one is counted, the count would fall from 1 to 0
  // and the child would be destroyed while it is being stored.
  ASSERT_EQ(object_->SetProperty(AtomOf("c"), ObjectValue(child)), 0);
  EXPECT_EQ(child->RefCount(), 1);
  ASSERT_EQ(object_->SetProperty(AtomOf("c"), IntValue(1)), 0);  // releases the last reference
}

TEST_F(JsObjectTest, MemberListSetCountAssignAndAppend) {
  Owned<JsObject> other(JsObject::New());
  for (const char* name : {"x", "y", "z"}) other->AddProperty(AtomOf(name), StrValue(name));
  object_->AddProperty(AtomOf("q"), IntValue(1));
  // Appends behind q without touching it: one member and three make four, with z at index 3.
  ASSERT_EQ(object_->AppendMembersFrom(*other.get()), 0);
  ASSERT_EQ(object_->members.Count(), 4u);
  EXPECT_EQ(TextOf(object_->members[3]->value.text), "z");

  JsMemberList copy;
  ASSERT_EQ(copy.SetCount(6), 0);
  EXPECT_EQ(copy[5]->value.kind, kKindUndefined);
  // Assign replaces what is there: the six undefined records become the three of other.
  ASSERT_EQ(copy.Assign(other->members), 0);
  ASSERT_EQ(copy.Count(), 3u);
  EXPECT_EQ(copy[0]->Name(), AtomOf("x"));
  ASSERT_EQ(copy.SetCount(1), 0);
  JsMember* added = nullptr;
  ASSERT_EQ(copy.AppendNew(&added), 0);
  EXPECT_EQ(copy.Count(), 2u);

  uint64_t new_atom = AtomOf("new");
  ScopedAllocFault fault;
  // No spare record is left in the list, so the append needs memory and answers 5.
  EXPECT_EQ(copy.AppendNew(&added), 5);
  // All or nothing: the count checked next is still 4, so no part of the three members stays
  // behind.
  EXPECT_EQ(object_->AppendMembersFrom(*other.get()), 5);
  EXPECT_EQ(object_->members.Count(), 4u);
  // A full list drops the new member and still succeeds.
  EXPECT_EQ(object_->SetProperty(new_atom, IntValue(1)), 0);
  EXPECT_EQ(object_->members.Count(), 4u);
}

// A member keeps its name in its value's spare word: whatever is stored in
// the value, by any road, leaves the name; copies of a member bring it.
TEST_F(JsObjectTest, MemberNamesOutliveTheirValues) {
  const uint64_t a = AtomOf("a");
  object_->AddProperty(a, IntValue(1));
  object_->AddProperty(AtomOf("b"), StrValue("bee"));
  JsMember* member = object_->FindMember(a);
  ASSERT_NE(member, nullptr);
  // Constant, so that the assignment below copies it, while moved is stored through the move
  // assignment.
  const BmVariant text = StrValue("a long enough text to need its own buffer");
  BmVariant moved = StrValue("moved");
  member->value = text;
  member->value = static_cast<BmVariant&&>(moved);
  member->value.SetReal(2.5);
  member->value.SetString(BmStr::FromText("set"));
  member->value.SetUndefined();
  // The last road is SetProperty, whose source is a member with the name "b"; its value has to
  // arrive without its name.
  ASSERT_EQ(object_->SetProperty(a, object_->members[1]->value), 0);
  EXPECT_EQ(member->Name(), a);
  EXPECT_EQ(object_->FindMember(a), member);
  EXPECT_EQ(TextOf(member->value.text), "bee");

  JsMember copy(*member);
  EXPECT_EQ(copy.Name(), a);
  // Construction and assignment of whole members, copied or moved, carry the name along with the
  // value, unlike the stores above.
  JsMember taken(static_cast<JsMember&&>(copy));
  EXPECT_EQ(taken.Name(), a);
  copy = static_cast<JsMember&&>(taken);
  EXPECT_EQ(copy.Name(), a);
  EXPECT_EQ(TextOf(copy.value.text), "bee");
  JsMember assigned(AtomOf("other"), StrValue("x"));
  // A whole member is assigned, so the name changes from "other" to "b" together with the value.
  assigned = *object_->members[1];
  EXPECT_EQ(assigned.Name(), AtomOf("b"));
  // The value's spare word is not the member's: copying the value alone
  // into another member keeps that member's name.
  assigned.value = member->value;
  EXPECT_EQ(assigned.Name(), AtomOf("b"));

  // The largest atom a table makes fits; a name that could not be made is
  // kept as such and found by no lookup.
  JsMember edge(JsMember::kNoName - 1, BmVariant());
  EXPECT_EQ(edge.Name(), uint64_t{JsMember::kNoName} - 1);
  object_->AddProperty(NameAtomTable::kNoAtom, IntValue(3));
  EXPECT_EQ(object_->members[2]->Name(), NameAtomTable::kNoAtom);
  EXPECT_EQ(object_->FindMember(NameAtomTable::kNoAtom), nullptr);
  // This number equals a in its low 32 bits and differs above them. A lookup that cut the atom to
  // 32 bits would wrongly find "a".
  EXPECT_EQ(object_->FindMember(uint64_t{1} << 32 | a), nullptr);
}

TEST_F(JsObjectTest, ErrorParametersUseScriptObjects) {
  // Error parameters are kept in an object that this hook makes; the class check shows that it is
  // the script's own kind.
  BmObject* params = GetScriptHooks().new_plain_object();
  ASSERT_NE(params, nullptr);
  EXPECT_TRUE(params->IsClass("JsObject"));
  params->Release();
  ASSERT_EQ(RaiseError("Failed"), 8);
  // Passes the status 8 through, so that a caller can add a parameter and return in one step.
  ASSERT_EQ(AddErrorParamText(8, "FilePath", "/tmp/x"), 8);
  // The parameter's value follows the message after a colon and a line break; its name FilePath
  // does not appear.
  EXPECT_EQ(TextOf(CurrentErrorFor(8)->GetMessageText()), "Failed:\r\n/tmp/x");
}

TEST_F(JsObjectTest, PropertyHelpersByName) {
  ASSERT_EQ(BmObject::SetPropertyByName(object_.get(), "n", RealValue(4.7)), 0);
  ASSERT_EQ(BmObject::SetPropertyByName(object_.get(), "s", StrValue("x")), 0);
  ASSERT_EQ(BmObject::SetPropertyByName(object_.get(), "b", StrValue("1")), 0);
  int64_t n = 0;
  ASSERT_EQ(BmObject::GetIntProperty(object_.get(), "n", &n), 0);
  // The real 4.7 is cut to 4, not rounded to 5.
  EXPECT_EQ(n, 4);
  EXPECT_EQ(BmObject::GetIntProperty(object_.get(), "s", &n), 3);
  // The same text that answers 3 through GetIntProperty raises an error here, with status 8 and a
  // message.
  EXPECT_EQ(BmObject::GetUIntProperty(object_.get(), "s", &n), 8);
  EXPECT_EQ(LastMessage(), "Value is not integer");
  bool b = false;
  ASSERT_EQ(BmObject::GetBoolProperty(object_.get(), "b", &b), 0);
  // The text "1" converts to true when a flag is asked for.
  EXPECT_TRUE(b);
  BmStr s;
  ASSERT_EQ(BmObject::GetStrProperty(object_.get(), "n", &s), 0);
  EXPECT_EQ(BmObject::GetStrProperty(object_.get(), "missing", &s), 15);
}

}  // namespace
