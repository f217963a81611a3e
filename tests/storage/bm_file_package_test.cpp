// XPKG file packages: the format byte for byte, hostile lengths, entry
// lookup, the script class FilePackage and a package database's slot.
#include "storage/bm_file_package.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/bm_block.h"
#include "base/bm_variant.h"
#include "base/t_read_buf_file.h"
#include "host/disk_service_hooks.h"
#include "script/js_global_object.h"
#include "script/js_parse_script.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"
#include "storage_fixture.h"
#include "support/temp_dir.h"

namespace {

// Exercises the package format, the script class over it and the package slot of a database. Small
// helpers turn a package into a string and a string into a package, so the tests can compare whole
// files, cut or patch them at known offsets and build bodies by hand. Packages are reference
// counted, and PackageRef gives its reference back even when an assertion leaves a test early. The
// script tests need the environments and the class registered before a script runs. The database
// tests point the registry at two temporary folders and tell from the first entry's name which
// package was loaded.
std::string Bytes(BmFilePackage* package) {
  BmBlock block;
  package->Write(&block);
  EXPECT_EQ(block.status, 0);
  // The explicit size matters: a zero byte follows the four magic bytes, and a string made from
  // the pointer alone would end there.
  return std::string(reinterpret_cast<const char*>(block.data), block.size);
}

// The status is handed back unchecked, so that the malformed-input test can compare it with the
// exact code.
int LoadBytes(BmFilePackage* package, const std::string& bytes) {
  TReadBufFile reader(bytes.data(), bytes.size());
  return package->Load(&reader);
}

// ASSERT_EQ needs a function returning void, and its failure leaves this helper but not the
// calling test. Empty data skips the write and leaves the new entry's data as AddEntry made it.
void Add(BmFilePackage* package, const char* name, const std::string& data, DateTime date = {}) {
  FilePackageEntry* entry = nullptr;
  ASSERT_EQ(package->AddEntry(&entry), 0);
  entry->name = BmStr::FromText(name);
  entry->date = date;
  uint64_t written = 0;
  if (!data.empty()) {
    ASSERT_EQ(entry->data->Write(data.data(), data.size(), &written), 0);
  }
}

std::string EntryText(const FilePackageEntry* entry) {
  return std::string(reinterpret_cast<const char*>(entry->data->data), entry->data->size);
}

// Most significant byte first: BE32(4) gives 00 00 00 04. Each cast keeps the low eight bits of
// the shifted value.
std::string BE32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A package whose key is the single byte 0, so the body is stored as it is.
std::string PlainPackage(const std::string& body) {
  // Byte 6 is the key length 1 and byte 7 the stored key. The XOR with position 0 changes nothing,
  // so the stored 0 is also the real key. The length 8 is needed because the literal contains zero
  // bytes.
  return std::string("XPKG\0\1\1\0", 8) + BE32(static_cast<uint32_t>(body.size())) + body;
}

// Owns the one reference that New() gives. It must not be copied, since both copies would release
// that same reference.
struct PackageRef {
  BmFilePackage* p = BmFilePackage::New();
  ~PackageRef() { p->Release(); }
};

TEST(BmFilePackageTest, EmptyPackageLayoutAndKeyStability) {
  PackageRef package;
  std::string first = Bytes(package.p);
  // 7 header bytes (the last, 0x20, is the key length 32), 32 key bytes, 4 bytes of body length
  // and 4 of entry count make 47.
  ASSERT_EQ(first.size(), 47u);
  EXPECT_EQ(first.substr(0, 7), std::string("XPKG\0\1\x20", 7));
  EXPECT_EQ(Bytes(package.p), first);  // the key made by the first write stays
  // The stored key is each byte XOR-ed with its position; the body is the
  // count 0 scrambled with the key.
  for (int i = 0; i < 4; ++i) {
    // The four count bytes are 0, so scrambling leaves the key itself in the body. A stored byte
    // 0x41 at position 3 means key byte 0x42, and the body's fourth byte must then be 0x42.
    uint8_t key_byte = static_cast<uint8_t>(first[7 + i]) ^ i;
    EXPECT_EQ(static_cast<uint8_t>(first[43 + i]), key_byte);
  }
  // The body length at offset 39 is stored plain; the key applies from offset 43 on.
  EXPECT_EQ(first.substr(39, 4), BE32(4));

  PackageRef other;
  EXPECT_NE(Bytes(other.p).substr(7, 32), first.substr(7, 32)) << "each package makes its key";
  PackageRef loaded;
  ASSERT_EQ(LoadBytes(loaded.p, first), 0);
  EXPECT_EQ(Bytes(loaded.p), first);  // the loaded key is kept
}

// A stored date has seven bytes, from the year to the second, with no room for a weekday or a
// zone. The loaded date therefore reports no weekday and the local zone, whatever the date had
// when it was added.
TEST(BmFilePackageTest, EntriesRoundTripWithoutZoneAndWeekday) {
  PackageRef package;
  DateTime date = DateTime::Make(2024, 2, 29, 23, 59, 58, 3);
  date.SetWeekday(4);
  Add(package.p, "Forms/a.xml", "<a/>", date);
  // An empty name is allowed, and data with a zero byte and 0xFF must come back at its full length
  // of 5.
  Add(package.p, "", std::string("\0bin\xff", 5));
  std::string bytes = Bytes(package.p);
  PackageRef loaded;
  ASSERT_EQ(LoadBytes(loaded.p, bytes), 0);
  ASSERT_EQ(loaded.p->entries.count, 2u);
  const FilePackageEntry* a = loaded.p->entries[0];
  EXPECT_EQ(Text(a->name), "Forms/a.xml");
  EXPECT_EQ(EntryText(a), "<a/>");
  EXPECT_EQ(a->date.year, 2024);
  EXPECT_EQ(a->date.month, 2);
  EXPECT_EQ(a->date.day, 29);
  EXPECT_EQ(a->date.hour, 23);
  EXPECT_EQ(a->date.minute, 59);
  EXPECT_EQ(a->date.second, 58);
  EXPECT_EQ(a->date.Weekday(), DateTime::kNoWeekday);
  EXPECT_EQ(a->date.Zone(), DateTime::kLocalZone);
  EXPECT_EQ(Text(loaded.p->entries[1]->name), "");
  EXPECT_EQ(EntryText(loaded.p->entries[1]), std::string("\0bin\xff", 5));
}

// Status 7 means the input ran out while a fixed part was read: header, key, body length or entry
// count. Status 13 means the parts contradict each other, which is why a body one byte short gives
// 13: its stated length exceeds what is left.
TEST(BmFilePackageTest, MalformedInputIsRefusedAndLeavesThePackage) {
  PackageRef good;
  Add(good.p, "a", "hello");
  std::string valid = Bytes(good.p);
  // An entry is a zero byte, the name, its closing zero byte, seven date bytes (07 E8 is the year
  // 2024), the data length and the data.
  std::string entry_a =
      std::string("\0a\0", 3) + std::string("\x07\xe8\1\2\3\4\5", 7) + BE32(1) + "x";
  // The cuts of the valid package follow its layout: 5 falls in the 7 header bytes, 20 in the key
  // at 7 to 38, and 41 halfway through the body length at 39 to 42.
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  } cases[] = {
      {"format byte 0x01 first", std::string("XPKG\1\1\1\0", 8) + BE32(0), 13},
      {"wrong magic", std::string("XPKH\0\1\1\0", 8) + BE32(4) + BE32(0), 13},
      {"key length 0", std::string("XPKG\0\1\0", 7) + BE32(0), 13},
      {"ends in the header", valid.substr(0, 5), 7},
      {"ends in the key", valid.substr(0, 20), 7},
      {"ends in the body length", valid.substr(0, 41), 7},
      {"body length beyond the data", valid.substr(0, 39) + BE32(0xFFFFFFFFu) + valid.substr(43),
       13},
      {"body cut short", valid.substr(0, valid.size() - 1), 13},
      {"entry count beyond the body", PlainPackage(BE32(0x7FFFFFFFu) + entry_a), 13},
      {"data size beyond the body",
       PlainPackage(BE32(1) + std::string("\0a\0", 3) + std::string(7, '\1') + BE32(0xFFFFFFF0u) +
                    "x"),
       13},
      {"name without its zero byte", PlainPackage(BE32(1) + std::string("\0abcdefghijklmnop", 17)),
       13},
      {"entry not starting with 0x00", PlainPackage(BE32(1) + "\1" + entry_a.substr(1)), 13},
      {"body without a count", PlainPackage("ab"), 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackageRef package;
    Add(package.p, "kept", "1");
    // This write fixes the key, so the comparison after the load also notices a failed load that
    // replaced the key but kept the entry.
    std::string before = Bytes(package.p);
    EXPECT_EQ(LoadBytes(package.p, c.bytes), c.status);
    EXPECT_EQ(Bytes(package.p), before);
  }
  // The counterpart of the refusals: the same hand-made entry loads once its count fits, so the
  // cases above fail because of the field they change.
  PackageRef plain;
  ASSERT_EQ(LoadBytes(plain.p, PlainPackage(BE32(1) + entry_a)), 0);
  EXPECT_EQ(EntryText(plain.p->entries[0]), "x");
}

TEST(BmFilePackageTest, LookupIsExactAndFirstWinsAndReadersOutliveThePackage) {
  // Held without a PackageRef, because the test releases the package halfway while the reader is
  // still in use.
  BmFilePackage* package = BmFilePackage::New();
  Add(package, "Forms/a.xml", "first");
  Add(package, "Forms/a.xml", "second");
  EXPECT_EQ(EntryText(package->FindEntry(BmStr::FromText("Forms/a.xml"))), "first");
  EXPECT_EQ(package->FindEntry(BmStr::FromText("forms/a.xml")), nullptr);
  TFile* missing = nullptr;
  EXPECT_EQ(package->OpenEntry(BmStr::FromText("forms/a.xml"), &missing), 4);
  EXPECT_EQ(missing, nullptr);
  TFile* reader = nullptr;
  // The reader is opened before the entry's first byte becomes 'F' and the package is released.
  // Reading "first" afterwards shows that it depends on neither the entry's buffer nor the
  // package.
  ASSERT_EQ(package->OpenEntry(BmStr::FromText("Forms/a.xml"), &reader), 0);
  package->entries[0]->data->data[0] = 'F';
  package->Release();
  BmStr text;
  ASSERT_EQ(reader->ReadAllToStr(&text, false), 0);
  EXPECT_EQ(Text(text), "first");
  reader->Release();
}

class FilePackageScriptTest : public ::testing::Test {
 protected:
  // The test framework calls this once before the first test of the class, so the registrations
  // are not repeated for each test.
  static void SetUpTestSuite() {
    InstallDiskServiceHooks();
    ASSERT_EQ(InitScriptEnvironments(), 0);
    ASSERT_EQ(RegisterFilePackageClass(), 0);
  }
  // The script's status; its value's text in *out.
  int Run(const std::string& text, std::string* out = nullptr) {
    JsEnvironment env;
    EXPECT_EQ(env.Init(&GlobalEnvironment()), 0);
    BmStr script;
    EXPECT_EQ(script.AssignBytes(text.data(), text.size()), 0);
    JsSyntaxNode* tree = nullptr;
    int status = ParseScript(script, JsSourcePos{}, &tree);
    BmVariant result;
    if (status == 0) status = tree->Run(&env, &result);
    JsSyntaxNode::Delete(tree);
    // The text must be taken before ReleaseValueObject gives up the object the value may hold. A
    // script that fails to parse is never run, and its parse status is what the caller gets.
    if (status == 0 && out != nullptr) *out = Text(result.ToStr());
    ReleaseValueObject(result);
    return status;
  }
  TempDir dir_;
};

TEST_F(FilePackageScriptTest, BuildsSavesAndReloads) {
  std::string one = (dir_.path() / "one.xfp").string();
  std::string two = (dir_.path() / "two.xfp").string();
  std::string source = dir_.WriteFile("source.txt", "from a file");
  std::string value;
  ASSERT_EQ(Run("var p = FilePackage(); p.AddFileData('a.txt', 'hello');"
                "p.AddFile('dir/s.txt', '" +
                    source +
                    "');"
                    "var q = FilePackage(); q.LoadFromStr(p.GetData());"
                    "p.SaveToFile('" +
                    one + "'); q.SaveToFile('" + two +
                    "');"
                    "return q.GetData() == p.GetData();",
                &value),
            0)
      << LastError();
  EXPECT_EQ(value, "true");
  std::string saved = dir_.ReadFile("one.xfp");
  // LoadFromStr takes over the key of p along with its entries. With a key of its own, q would
  // hold the same entries but write different bytes.
  EXPECT_EQ(saved, dir_.ReadFile("two.xfp"));
  PackageRef loaded;
  ASSERT_EQ(LoadBytes(loaded.p, saved), 0);
  ASSERT_EQ(loaded.p->entries.count, 2u);
  EXPECT_EQ(Text(loaded.p->entries[0]->name), "a.txt");
  EXPECT_EQ(EntryText(loaded.p->entries[0]), "hello");
  EXPECT_EQ(Text(loaded.p->entries[1]->name), "dir/s.txt");
  EXPECT_EQ(EntryText(loaded.p->entries[1]), "from a file");
  EXPECT_FALSE(loaded.p->entries[1]->date.IsEmpty());
}

TEST_F(FilePackageScriptTest, Failures) {
  std::string missing = (dir_.path() / "none.txt").string();
  EXPECT_NE(Run("FilePackage().AddFile('x', '" + missing + "')"), 0);
  // 16 answers a missing argument. "XPKG" ends right after the magic and gives 7, while "nonsense"
  // has a wrong magic and gives 13, the same codes as the direct loads.
  struct Case {
    const char* script;
    int status;
  } cases[] = {
      {"FilePackage().AddFile('x')", 16},       {"FilePackage().AddFileData('x')", 16},
      {"FilePackage().LoadFromStr()", 16},      {"FilePackage().SaveToFile()", 16},
      {"FilePackage().LoadFromStr('XPKG')", 7}, {"FilePackage().LoadFromStr('nonsense')", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(Run(c.script), c.status);
  }
}

class DbPackageTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    InstallDiskServiceHooks();
    std::filesystem::create_directories(data_.path());
    std::filesystem::create_directories(design_.path());
    registry().dataDir = BmStr::FromText(data_.path().c_str());
    registry().designDir = BmStr::FromText(design_.path().c_str());
  }
  // The single entry's name serves as a label: FirstName() reads it back to tell which folder's
  // file was opened.
  static std::string PackageWith(const char* name) {
    PackageRef package;
    Add(package.p, name, "x");
    return Bytes(package.p);
  }
  // An empty slot and a package without entries both give "", so the tests that need an empty slot
  // check the pointer itself.
  static std::string FirstName(XmDb* db) {
    return db->package != nullptr && db->package->entries.count != 0
               ? Text(db->package->entries[0]->name)
               : "";
  }
  TempDir data_, design_;
};

TEST_F(DbPackageTest, DataFolderWinsOverDesignFolder) {
  design_.WriteFile("crm.xfp", PackageWith("design"));
  XmDb* db = Db("crm");
  ASSERT_OK(db->OpenPackage());
  EXPECT_EQ(FirstName(db), "design");

  data_.WriteFile("other.xfp", PackageWith("data"));
  design_.WriteFile("other.xfp", PackageWith("design"));
  XmDb* other = Db("other");
  BmFilePackage* held = nullptr;
  // No OpenPackage() comes before this: acquiring opens the package on demand. The caller gets a
  // reference of its own and has to release it, while the slot keeps the package.
  ASSERT_OK(other->AcquirePackage(&held));
  EXPECT_EQ(FirstName(other), "data");
  EXPECT_EQ(held, other->package);
  held->Release();
}

TEST_F(DbPackageTest, FailuresLeaveTheSlotEmptyAndRetry) {
  registry().dataDir = BmStr();
  XmDb* db = Db("crm");
  int status = db->OpenPackage();
  EXPECT_NE(status, 0);
  // 13 is kept for a file that was found but is malformed, as with "bad" below. Here there is no
  // file to find, and the failure is not remembered: the next open succeeds once the file exists.
  EXPECT_NE(status, 13);
  EXPECT_EQ(db->package, nullptr);
  design_.WriteFile("crm.xfp", PackageWith("later"));
  ASSERT_OK(db->OpenPackage());
  EXPECT_EQ(FirstName(db), "later");

  design_.WriteFile("bad.xfp", "XPKG\1\1 not a package");
  XmDb* bad = Db("bad");
  EXPECT_EQ(bad->OpenPackage(), 13);
  EXPECT_EQ(bad->package, nullptr);
}

TEST_F(DbPackageTest, EqualFoldersAndScriptPackages) {
  registry().designDir = registry().dataDir;
  data_.WriteFile("crm.xfp", PackageWith("same"));
  XmDb* db = Db("crm");
  ASSERT_OK(db->OpenPackage());
  EXPECT_EQ(FirstName(db), "same");

  PackageRef own;
  Add(own.p, "own", "1");
  EXPECT_EQ(db->SetPackage(own.p), 3);  // not a package database
  Spec("crm")->package = true;
  // The slot already holds the package from the file, and setting another one replaces it.
  ASSERT_OK(db->SetPackage(own.p));
  EXPECT_EQ(FirstName(db), "own");
}

}  // namespace
