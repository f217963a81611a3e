/*
 * Tests the tables that lead from a member's atom to a native getter, setter or method, first on
 * their own and then behind an object. Add files a handler under its name, and TableObject's
 * overrides pass each operation to a shared function together with the matching table. A name
 * without an entry answers 15; otherwise the handler's own status comes back. The small handlers
 * return fixed values or statuses, so an expectation shows which one ran. TableObject's tables are
 * static, so their entries outlive the object that uses them.
 */
#include "script/js_member_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "script/script_test_util.h"
#include "support/variant_values.h"

namespace {

int GetOne(BmObject*, BmVariant* result) {
  result->SetInteger(1);
  return 0;
}
int GetTwo(BmObject*, BmVariant* result) {
  result->SetInteger(2);
  return 0;
}
// A handler may answer 15 itself, and the caller cannot tell that from a name without an entry.
int GetMissing(BmObject*, BmVariant*) { return 15; }
int SetRefused(BmObject*, const BmVariant*) { return 3; }
// Tests the argument count first (16), then the restriction (21), then the value (8), so a test
// can bring out each failure separately. A null env counts as unrestricted. Adding the line to the
// argument shows that the position arrives.
int MethodNeedsOne(BmObject*, JsArgList* args, JsEnvironment* env, const JsSourcePos& position,
                   BmVariant* result) {
  if (args->count < 1) return 16;
  if (env != nullptr && env->restricted) return 21;
  int64_t n = 0;
  if ((*args)[0]->ToInt64(&n) != 0) return RaiseInvalidArgument(1);
  result->SetInteger(n + position.line);
  return 0;
}

// A class that publishes its members through three tables.
class TableObject : public BmObject {
 public:
  static JsGetterTable getters;
  static JsSetterTable setters;
  static JsMethodTable methods;

  int GetProperty(uint64_t atom, BmVariant* out) override {
    return GetPropertyFromTable(getters, this, atom, out);
  }
  int SetProperty(uint64_t atom, const BmVariant& value) override {
    return SetPropertyFromTable(setters, this, atom, value);
  }
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                 const JsSourcePos& position, BmVariant* result) override {
    return CallMethodFromTable(methods, this, atom, args, env, position, result);
  }
  // The setters are not consulted, so a name that has just a setter does not count as a member.
  bool HasMember(uint64_t atom, bool* is_method) override {
    return HasMemberInTables(getters, methods, atom, is_method);
  }
};
JsGetterTable TableObject::getters;
JsSetterTable TableObject::setters;
JsMethodTable TableObject::methods;

// A second Add under the same name is accepted, and lookups then give the later handler.
TEST(MemberHandlerTableTest, DuplicateNameFindsTheSecondHandler) {
  JsGetterTable table;
  table.Add("Twice", &GetOne);
  table.Add("Twice", &GetTwo);
  EXPECT_EQ(table.Lookup(AtomOf("Twice")), &GetTwo);
}

TEST(MemberHandlerTableTest, FullTableRefusesFurtherMembers) {
  static JsGetterTable table;  // 4 KiB: kept off the stack
  for (int i = 0; i < 256; ++i) {
    // The name's text is a temporary that dies with this statement, so later lookups must rest on
    // the atom and not on this pointer.
    table.Add(("member_" + std::to_string(i)).c_str(), &GetOne);
  }
  ASSERT_EQ(table.count, 256u);
  // The 257th name must be dropped without disturbing the rest: the count stays at 256, and the
  // first and last names added still resolve.
  table.Add("member_256", &GetTwo);
  EXPECT_EQ(table.count, 256u);
  EXPECT_EQ(table.Lookup(AtomOf("member_256")), nullptr);
  EXPECT_EQ(table.Lookup(AtomOf("member_0")), &GetOne);
  EXPECT_EQ(table.Lookup(AtomOf("member_255")), &GetOne);
  // Entries stay sorted, so a lookup can stop at the first greater atom.
  for (uint32_t i = 1; i < table.count; ++i) {
    // Strictly less, which also rules out two entries with the same atom.
    EXPECT_LT(table.entries[i - 1].atom, table.entries[i].atom);
  }
}

TEST(MemberHandlerTableTest, ObjectOperationsOverTables) {
  const uint64_t smallest = AtomOf("");  // atom 0 sorts before every member
  TableObject::getters.Add("Value", &GetOne);
  TableObject::getters.Add("Ghost", &GetMissing);
  TableObject::setters.Add("Value", &SetRefused);
  TableObject::methods.Add("Add", &MethodNeedsOne);

  auto* object = new TableObject();
  BmVariant value;
  EXPECT_EQ(object->GetProperty(AtomOf("Value"), &value), 0);
  EXPECT_EQ(value.integer, 1);
  EXPECT_EQ(object->GetProperty(smallest, &value), 15);
  EXPECT_EQ(object->GetProperty(AtomOf("NotThere"), &value), 15);
  EXPECT_EQ(object->GetProperty(AtomOf("Ghost"), &value), 15);  // same as missing
  EXPECT_EQ(object->SetProperty(AtomOf("Value"), value), 3);
  EXPECT_EQ(object->SetProperty(AtomOf("Other"), value), 15);

  JsArgList args;
  JsSourcePos position{0, 40};
  BmVariant result;
  EXPECT_EQ(object->CallMethod(AtomOf("Add"), &args, nullptr, position, &result), 16);
  // arg points at the variant inside the list, so writing through it later changes what the next
  // calls receive.
  BmVariant* arg = nullptr;
  ASSERT_EQ(AppendNewVariant(&args, &arg), 0);
  arg->SetInteger(2);
  EXPECT_EQ(object->CallMethod(AtomOf("Add"), &args, nullptr, position, &result), 0);
  EXPECT_EQ(result.integer, 42);
  JsEnvironment safe;
  ASSERT_EQ(safe.Init(nullptr), 0);
  // The argument is present and valid here, so 21 can come from nothing but the restriction.
  safe.restricted = 1;
  EXPECT_EQ(object->CallMethod(AtomOf("Add"), &args, &safe, position, &result), 21);
  // The conversion now fails. The error kept for status 8 names the argument by its position,
  // counted from 1, and holds the conversion's own error as its inner one.
  arg->SetText("x");
  EXPECT_EQ(object->CallMethod(AtomOf("Add"), &args, nullptr, position, &result), 8);
  BmErrorInfo* error = CurrentErrorFor(8);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(Bytes(error->message), "Invalid argument #1");
  ASSERT_NE(error->inner, nullptr);
  EXPECT_EQ(Bytes(error->inner->message), "Value is not integer");
  EXPECT_EQ(object->CallMethod(AtomOf("Missing"), &args, nullptr, position, &result), 15);
  FreeVariantArray(&args);

  // Starts as true so that the lookup of a getter has to write false for the check to pass.
  bool is_method = true;
  EXPECT_TRUE(object->HasMember(AtomOf("Value"), &is_method));
  EXPECT_FALSE(is_method);
  EXPECT_TRUE(object->HasMember(AtomOf("Add"), &is_method));
  EXPECT_TRUE(is_method);
  EXPECT_FALSE(object->HasMember(AtomOf("Missing"), &is_method));
  object->Release();
}

}  // namespace
