// Object-document URLs, the old numbered layout and the ids read back.
#include "storage/object_doc_url.h"

#include <gtest/gtest.h>

#include "base/name_atom_table.h"
#include "storage_fixture.h"
#include "support/variant_values.h"
#include "util/xml_writer.h"

namespace {

// Checks how object ids become document URLs and come back, in two layouts: x-db-obj paths made of
// a type and an id, and numbered x-local paths under /objects. Most tests run tables of paths
// against an expected status, where 3 marks a URL of another shape and 13 a malformed number.
// ForceDecimal is a global switch that changes how negative ids are written and read, so the
// fixture clears it after each test.
class ObjectDocUrlTest : public StorageTest {
 protected:
  // Done here rather than at the end of the test that sets the switch, since a failed ASSERT
  // leaves a test body early.
  void TearDown() override {
    ForceDecimal = false;
    StorageTest::TearDown();
  }
};

TEST_F(ObjectDocUrlTest, ParsePath) {
  // The defaults let a refused row give just its path and status.
  struct Case {
    const char* path;
    int status;
    const char* type = nullptr;
    int kind = 0;  // of the id
    int64_t integer = 0;
    const char* text = nullptr;
  };
  // A lowercase 0x prefix makes the id a hex integer: 0x7B is 7 * 16 + 11 = 123. With 0X the name
  // stays a string. After 0x, no digits or a bad digit gives 13, while a missing leading slash, a
  // missing second slash or an upper-case extension gives 3. The type ends at the second slash, so
  // later slashes belong to the id, as in b/c.
  const Case cases[] = {
      {"/person/123.xml", 0, "person", kKindString, 0, "123"},
      {"/person/0x7B.xml", 0, "person", kKindInteger, 123, ""},
      {"/person/0X7B.xml", 0, "person", kKindString, 0, "0X7B"},
      {"/person/0x.xml", 13},
      {"/person/0x7G.xml", 13},
      {"/person.xml", 3},
      {"/person/a.XML", 3},
      {"person/0x1.xml", 3},
      {".xml", 3},
      {"", 3},
      {"//0x1.xml", 0, "", kKindInteger, 1, ""},
      {"/a/b/c.xml", 0, "a", kKindString, 0, "b/c"},
      {"/person/.xml", 0, "person", kKindString, 0, ""},
      // 17 digits: the first shifts out, the low 64 bits stay.
      {"/t/0x1FEDCBA9876543210.xml", 0, "t", kKindInteger,
       static_cast<int64_t>(0xFEDCBA9876543210u), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    BmStr type;
    BmVariant id;
    ASSERT_EQ(ParseObjectDocPath(BmStr::FromText(c.path), &type, &id), c.status);
    EXPECT_EQ(LastError(), "");  // a test, never a raised error
    // Refused rows leave type null, which must not reach the string comparison below.
    if (c.status != 0) continue;
    EXPECT_EQ(Text(type), c.type);
    ASSERT_EQ(id.kind, c.kind);
    if (c.kind == kKindInteger) {
      EXPECT_EQ(id.integer, c.integer);
    }
    if (c.kind == kKindString) {
      EXPECT_EQ(Text(id.text), c.text);
    }
  }
}

TEST_F(ObjectDocUrlTest, MakeAndFormat) {
  BmUrl url;
  MakeObjectDocUrl(&url, BmStr::FromText("data"), BmStr::FromText("person"), IntValue(6699));
  // 6699 is 0x1A2B, padded to sixteen digits.
  EXPECT_EQ(Text(url.ToText()), "x-db-obj://data/person/0x0000000000001A2B.xml");
  MakeObjectDocUrl(&url, BmStr::FromText("data"), BmStr::FromText("person"), StrValue("ab-12"));
  EXPECT_EQ(Text(url.path), "/person/ab-12.xml");
  EXPECT_TRUE(url.query.IsEmpty() && url.fragment.IsEmpty());
  BmStr text;
  FormatObjectDocId(&text, IntValue(1));
  EXPECT_EQ(Text(text), "0x0000000000000001");
  // A string id is written as it stands, which keeps the string 1 apart from the integer 1.
  FormatObjectDocId(&text, StrValue("1"));
  EXPECT_EQ(Text(text), "1");
  // What is written reads back.
  for (int64_t id : {int64_t{0}, int64_t{6699}, int64_t{-1}, INT64_MIN}) {
    // The negative ids check that the sign bit survives the hex form.
    MakeObjectDocUrl(&url, BmStr::FromText("db"), BmStr::FromText("t"), IntValue(id));
    int64_t back = 0;
    uint64_t atom = 0;
    ASSERT_EQ(GetObjectDocId(url, &back, &atom), 0);
    EXPECT_EQ(back, id);
    EXPECT_EQ(atom, MemberNameTable().InternText("t"));
  }
}

TEST_F(ObjectDocUrlTest, GetObjectDocIdRefusesOtherKinds) {
  int64_t id = 0;
  EXPECT_EQ(GetObjectDocId(Url("x-db-obj://data/person/ab.xml"), &id), 3);
  // The path would suit the old layout, but the scheme does not.
  EXPECT_EQ(GetObjectDocId(Url("file:///objects/0000/05.xml"), &id), 3);
  EXPECT_EQ(GetObjectDocId(Url("x-db-obj://data/person/0xZ.xml"), &id), 13);
  // Starts at 99 so that the 0 expected below must have been written by the call: an old-style URL
  // names no type.
  uint64_t atom = 99;
  ASSERT_EQ(GetObjectDocId(Url("x-local://data/objects/0000/05.xml"), &id, &atom), 0);
  EXPECT_EQ(id, 5);
  EXPECT_EQ(atom, 0u);
}

TEST_F(ObjectDocUrlTest, OldStyleUrls) {
  struct Case {
    uint64_t id;
    const char* path;
  };
  // Below 4000000000 the id is split in decimal: the last two digits name the file and the rest
  // the folder, padded to four, so 123456 gives 1234/56. From there on it is split in hex:
  // 4000000000 is 0xEE6B2800, so the low byte 00 names the file and the upper 56 bits fill a
  // folder of fourteen digits.
  const Case cases[] = {
      {5, "/objects/0000/05.xml"},
      {123456, "/objects/1234/56.xml"},
      {3999999999u, "/objects/39999999/99.xml"},
      {4000000000u, "/objects/00000000EE6B28/00.xml"},
      {0xFFFFFFFFFFFFFFFFu, "/objects/FFFFFFFFFFFFFF/FF.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    BmUrl url;
    MakeOldStyleObjectUrl(&url, BmStr::FromText("db1"), static_cast<int64_t>(c.id));
    EXPECT_EQ(Text(url.ToText()), std::string("x-local://db1") + c.path);
    int64_t back = 0;
    ASSERT_EQ(ReadOldStyleObjectDocId(url, &back), 0);
    EXPECT_EQ(static_cast<uint64_t>(back), c.id);
  }
  // The database's settings record is made on the way.
  EXPECT_NE(registry().FindDbSpec(BmStr::FromText("db1")), nullptr);
}

TEST_F(ObjectDocUrlTest, OldStyleIdsReadBack) {
  struct Case {
    const char* url;
    int status;
    int64_t id = 0;
  };
  // In the short form 12/34 reads as 12 * 100 + 34 = 1234; in the long form it is 0x12 * 256 +
  // 0x34 = 0x1234. The extension may be in either case, the objects folder may not, and a query is
  // refused.
  const Case cases[] = {
      {"x-local://d/objects/12/34.xml", 0, 1234},
      {"x-local://d/objects/12/34.XML", 0, 1234},
      {"x-local://d/objects/12/34.xml?x=1", 3},
      {"x-local://d/Objects/12/34.xml", 3},
      {"x-db-obj://d/objects/12/34.xml", 3},
      {"x-local://d/objects/12/3.xml", 13},
      {"x-local://d/objects/12/34.txt", 3},
      {"x-local://d/objects/ab/34.xml", 13},
      {"x-local://d/objects/12x34.xml", 3},
      // 21 characters: always the hex form, also of decimal digits.
      {"x-local://d/objects/00000000000012/34.xml", 0, 0x1234},
      {"x-local://d/objects/0000000000001G/34.xml", 13},
      {"x-local://d/objects/00000000000012/34.txt", 3},
      // A folder number past 64 bits is malformed, not wrapped.
      {"x-local://d/objects/99999999999999999999/00.xml", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    int64_t id = 0;
    ASSERT_EQ(ReadOldStyleObjectDocId(Url(c.url), &id), c.status);
    if (c.status == 0) {
      EXPECT_EQ(id, c.id);
    }
  }
}

TEST_F(ObjectDocUrlTest, ForceDecimalMapsNegativeIds) {
  // The folder holds the upper 56 bits and the file the low byte, which gives 0xAAAAAAAA00000005,
  // negative as a signed id.
  const BmUrl url = Url("x-local://d/objects/AAAAAAAA000000/05.xml");
  int64_t id = 0;
  ASSERT_EQ(ReadOldStyleObjectDocId(url, &id), 0);
  EXPECT_EQ(static_cast<uint64_t>(id), 0xAAAAAAAA00000005u);
  ForceDecimal = true;
  ASSERT_EQ(ReadOldStyleObjectDocId(url, &id), 0);
  // The upper half AAAAAAAA is read as 1 and the lower half is kept: 4294967296 + 5.
  EXPECT_EQ(id, 4294967301);
  // Other negative ids lose their sign bit, written and read.
  BmUrl written;
  // -2 is 0xFFFFFFFFFFFFFFFE; without its top bit it is 0x7FFFFFFFFFFFFFFE, or INT64_MAX - 1. The
  // id read back therefore differs from the one passed in.
  MakeOldStyleObjectUrl(&written, BmStr::FromText("d"), -2);
  EXPECT_EQ(Text(written.path), "/objects/7FFFFFFFFFFFFF/FE.xml");
  ASSERT_EQ(ReadOldStyleObjectDocId(written, &id), 0);
  EXPECT_EQ(id, INT64_MAX - 1);
}

}  // namespace
