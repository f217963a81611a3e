// The hosted virtual file system's native side over statics registered by
// name: its start, what each answer means, the listing, and the global
// mapping table's adder that the hosted side calls.
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/bm_object.h"
#include "base/wide_lower_case_map.h"
#include "dotnet/dotnet_global_mappings.h"
#include "dotnet/dotnet_vfs_file_system.h"
#include "host/disk_files.h"
#include "host/disk_service_hooks.h"
#include "host/dotnet_host.h"
#include "script/js_array.h"
#include "support/temp_dir.h"
#include "util/dir_enumeration.h"
#include "util/file_access.h"
#include "util/global_settings.h"
#include "util/lower_case_map_file.h"
#include "util/zq_global_mapping_file_system.h"
#include "web/server_startup.h"

namespace {

// Runs the native file system against fake managed statics, registered under this prefix, that
// record their arguments and answer from tables a test fills. In the first fixture a test puts
// answers into g_fakes, calls the file system or the general file functions, and then checks the
// status and the recorded lines. The fakes share g_fakes, so answers must be set before the call
// that reads them. The second fixture drives the global mapping table, first by direct calls and
// then through the function pointer handed to a static, while threads read and add at once.
constexpr char kPrefix[] = "Kavro.Core.VFS.Prime.";
// An entry's position is the template argument of Fake, so index 2 answers as
// Kavro.Core.VFS.Prime.OpenFile. The sequence length 11 in SetUp and TearDown must follow the
// number of entries: a shorter one leaves the last names out, a longer one reads past the array.
const char* const kMethods[] = {"Init",      "GetFileMappings", "OpenFile",   "GetItemInfo",
                                "ReadMappedDir", "DirExists",   "ItemExists", "CreateDir",
                                "DeleteItem", "CopyFile",       "MoveItem"};

// What every fake static saw, and what it answers: a text, a bool, a list
// of texts, or undefined when none is set.
struct Fakes {
  std::vector<std::string> calls;  // "Method a|b|c"
  std::map<std::string, std::string> texts;
  std::map<std::string, bool> bools;
  std::map<std::string, std::vector<std::string>> lists;
};
// A registered static is a plain function without a context argument, so what the fakes record and
// answer has to live at file scope.
Fakes g_fakes;
// SetUp does not reset this count, so a test that needs an exact number sets it to zero first.
std::atomic<int> g_managed_calls{0};

JsArray* ListOf(const std::vector<std::string>& texts) {
  JsArray* array = nullptr;
  EXPECT_EQ(JsArray::NewFilled(
                [&](VariantArray* values) {
                  for (const std::string& text : texts) {
                    BmVariant* value = nullptr;
                    // A failed append stops the filling and its status becomes the result of
                    // NewFilled, which the expectation around it reports.
                    if (int status = AppendNewVariant(values, &value)) return status;
                    value->SetText(text.c_str());
                  }
                  return 0;
                },
                &array),
            0);
  return array;
}

// One instantiation per method, since a plain function pointer cannot carry the name. The status
// is 0 whatever the answer, so a failing static has to be registered separately, as the start test
// does for Init.
template <int N>
int Fake(const BmVariant* args, int count, BmVariant* result) {
  const std::string method = kMethods[N];
  ++g_managed_calls;
  std::string line = method;
  for (int i = 0; i < count; ++i) {
    line += i == 0 ? " " : "|";
    // Undefined gets a mark of its own, so that it can be told from an empty text, which leaves
    // nothing between two bars.
    line += args[i].kind == kKindUndefined ? "<undefined>" : args[i].ToStr().Text();
  }
  g_fakes.calls.push_back(line);
  // The first map that knows the method decides: texts before bools before lists. A method in none
  // of them answers undefined.
  if (auto it = g_fakes.texts.find(method); it != g_fakes.texts.end()) {
    result->SetText(it->second.c_str());
  } else if (auto b = g_fakes.bools.find(method); b != g_fakes.bools.end()) {
    result->SetBool(b->second);
  } else if (auto l = g_fakes.lists.find(method); l != g_fakes.lists.end()) {
    result->SetObject(ListOf(l->second));
  } else {
    result->SetUndefined();
  }
  return 0;
}

// The fold registers the names in index order. With on false each name gets a null function, which
// takes the fake back.
template <int... I>
void RegisterAll(std::integer_sequence<int, I...>, bool on) {
  (RegisterDotNetStaticMethod((std::string(kPrefix) + kMethods[I]).c_str(), on ? &Fake<I> : nullptr),
   ...);
}

void RemoveSetting(const char* name) {
  // Counting down keeps the indexes still to be visited valid after an Erase, and going on after a
  // hit removes duplicates too. An empty list ends the loop before the unsigned index is used.
  for (uint64_t i = GlobalSettings.pairs.count; i-- > 0;) {
    NameValuePair* pair = GlobalSettings.pairs[i];
    if (std::string(pair->name.Text(), pair->name.length) == name) {
      delete pair;
      GlobalSettings.pairs.Erase(i);
    }
  }
}

BmStr S(const std::string& text) { return BmStr::FromText(text.c_str()); }

// The file system made by Started lives in owned_, which is destroyed after TearDown has run.
// TearDown therefore clears the global pointer first, so that it does not outlast the object.
class DotNetVfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDiskServiceHooks();
    // A failure here leaves SetUp before the fakes are registered, and the framework then skips
    // the test body.
    ASSERT_EQ(LoadLowerCaseMapping(), 0);
    g_fakes = Fakes{};
    RegisterAll(std::make_integer_sequence<int, 11>{}, true);
  }
  void TearDown() override {
    SetVfsFileSystem(nullptr);
    RegisterAll(std::make_integer_sequence<int, 11>{}, false);
    // Settings belong to the whole process: a leftover TARVO-INI-PATH from the start test would
    // change DotNetVfsConfigPath for the tests after it.
    RemoveSetting("TARVO-INI-PATH");
    RemoveSetting("DOTNETCORE-DEBUG-VFS");
  }
  // A started file system whose mount list is the given texts.
  DotNetVfsFileSystem* Started(const std::vector<std::string>& list) {
    // Must be in place before Start, which asks for the mount list.
    g_fakes.lists["GetFileMappings"] = list;
    auto* vfs = new DotNetVfsFileSystem(nullptr);
    EXPECT_EQ(vfs->Start("/prog", DotNetVfsConfigPath(), false), 0);
    // owned_ holds one file system, so a second call in the same test destroys the one returned
    // before.
    owned_.reset(vfs);
    // Drops what the start itself recorded and used, so that a test sees just its own calls.
    g_fakes.calls.clear();
    g_fakes.lists.clear();
    return vfs;
  }

  std::unique_ptr<DotNetVfsFileSystem> owned_;
};

TEST_F(DotNetVfsTest, StartHandsInitItsPathsAndReadsTheMountList) {
  // The first entry holds the three header flags. The others are mounts of four fields (name,
  // path, root, flag), so the one with three fields is dropped and two mounts remain.
  DotNetVfsFileSystem* vfs = Started({"1|0|1", "n1|/Data|r1|1", "three|fields|only", "n2||r2|0"});
  EXPECT_TRUE(vfs->header_flags[0]);
  EXPECT_FALSE(vfs->header_flags[1]);
  EXPECT_TRUE(vfs->header_flags[2]);
  ASSERT_EQ(vfs->MountCount(), 2u);
  // The mount was given as /Data, so this lookup also shows that case does not matter.
  const ZqVfsMount* data = vfs->FindMapping(S("/data/x.xml"));
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(data->name.Text(), "n1");
  EXPECT_STREQ(data->root.Text(), "r1");
  EXPECT_TRUE(data->flag);
  // The mount with the empty path picks up a path that n1 does not cover.
  const ZqVfsMount* all = vfs->FindMapping(S("/other"));
  ASSERT_NE(all, nullptr);
  EXPECT_STREQ(all->name.Text(), "n2");
  EXPECT_FALSE(all->flag);

  // Without a settings file the configuration path is empty.
  DotNetVfsFileSystem plain(nullptr);
  g_fakes.lists["GetFileMappings"] = {"0|0|0"};
  ASSERT_EQ(plain.Start("/prog", DotNetVfsConfigPath(), false), 0);
  // Started cleared the list, so entry 0 is the Init of this second start. The gap between the two
  // bars is the empty configuration path.
  EXPECT_EQ(g_fakes.calls.at(0), "Init <undefined>|/prog||false");
  EXPECT_EQ(plain.MountCount(), 0u);  // on, nothing mounted

  // The folder of the settings file is kept and its file name replaced.
  GlobalSettings.AppendPair("TARVO-INI-PATH", "/etc/tarvo/tarvo.ini");
  EXPECT_EQ(DotNetVfsConfigPath(), "/etc/tarvo/vfs_config.json");

  // A list that is no array mounts nothing either; a failing Init ends the
  // start with its status.
  DotNetVfsFileSystem none(nullptr);
  // With the entry gone the fake answers undefined, and Start must still return 0.
  g_fakes.lists.clear();
  EXPECT_EQ(none.Start("/prog", "", true), 0);
  EXPECT_EQ(none.MountCount(), 0u);
  // Takes the place of the fake for the rest of this test; the next SetUp registers the fake
  // again.
  RegisterDotNetStaticMethod("Kavro.Core.VFS.Prime.Init",
                             [](const BmVariant*, int, BmVariant*) { return 23; });
  DotNetVfsFileSystem failing(nullptr);
  EXPECT_EQ(failing.Start("/prog", "", false), 23);
}

TEST_F(DotNetVfsTest, AnswersOfTheStatics) {
  DotNetVfsFileSystem* vfs = Started({"0|0|0", "name|/m/|root|0"});
  const ZqVfsMount& mount = *vfs->FindMapping(S("/m/x"));

  // The fields are created, modified, folder flag, name and size. The times count seconds from
  // 1970, so 100 reads back as minute 1, second 40, which the sum below turns into 100 again.
  g_fakes.texts["GetItemInfo"] = "100|200|0|a.txt|42";
  BmFileInfo info;
  ASSERT_EQ(vfs->GetItemInfo(mount, S("/m/a.txt"), &info), 0);
  EXPECT_STREQ(info.name.Text(), "a.txt");
  EXPECT_EQ(info.size, 42u);
  EXPECT_FALSE(info.isDirectory);
  EXPECT_EQ(info.created.year, 1970);
  EXPECT_EQ(info.created.minute * 60 + info.created.second, 100);
  EXPECT_EQ(info.modified.minute * 60 + info.modified.second, 200);
  EXPECT_EQ(g_fakes.calls.back(), "GetItemInfo name|/m/|root|/m/a.txt");
  // Digits up to the first other character; a folder; too few fields.
  g_fakes.texts["GetItemInfo"] = "7x|8|1|d|12kb";
  ASSERT_EQ(vfs->GetItemInfo(mount, S("/m/d"), &info), 0);
  EXPECT_TRUE(info.isDirectory);
  EXPECT_EQ(info.size, 12u);
  // Four fields instead of five give status 4, the same as an undefined answer further down.
  g_fakes.texts["GetItemInfo"] = "1|2|0|short";
  EXPECT_EQ(vfs->GetItemInfo(mount, S("/m/d"), &info), 4);

  // The two statics are read differently: for DirExists even a false means yes, while ItemExists
  // goes by the value.
  g_fakes.bools["DirExists"] = false;
  g_fakes.bools["ItemExists"] = false;
  EXPECT_TRUE(vfs->DirExists(mount, S("/m/d")));  // any defined answer
  EXPECT_FALSE(vfs->ItemExists(mount, S("/m/d")));
  g_fakes.bools["ItemExists"] = true;
  EXPECT_TRUE(vfs->ItemExists(mount, S("/m/d")));

  // Undefined answers: not found.
  g_fakes = Fakes{};
  TFile* stream = nullptr;
  OwnedStrArray paths;
  EXPECT_EQ(vfs->OpenFile(mount, S("/m/f"), &stream, 1, 3), 20);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(vfs->DeleteItem(mount, S("/m/f")), 20);
  EXPECT_EQ(vfs->CopyFile(mount, S("/m/f"), S("/m/g")), 20);
  EXPECT_EQ(vfs->MoveItem(mount, S("/m/f"), S("/m/g")), 20);
  EXPECT_EQ(vfs->CreateDir(mount, S("/m/f")), 20);
  EXPECT_EQ(vfs->ReadMappedDir(mount, S("/m/f"), &paths), 20);
  EXPECT_EQ(vfs->GetItemInfo(mount, S("/m/f"), &info), 4);
  EXPECT_FALSE(vfs->DirExists(mount, S("/m/f")));
  EXPECT_FALSE(vfs->ItemExists(mount, S("/m/f")));
  // Each line starts with the mount's name, path and root, then the path asked for, then what the
  // call adds: the numbers 1 and 3 for OpenFile, the target path for copy and move.
  const std::vector<std::string> expected = {
      "OpenFile name|/m/|root|/m/f|1|3",      "DeleteItem name|/m/|root|/m/f",
      "CopyFile name|/m/|root|/m/f|/m/g",     "MoveItem name|/m/|root|/m/f|/m/g",
      "CreateDir name|/m/|root|/m/f",         "ReadMappedDir name|/m/|root|/m/f",
      "GetItemInfo name|/m/|root|/m/f",       "DirExists name|/m/|root|/m/f",
      "ItemExists name|/m/|root|/m/f"};
  EXPECT_EQ(g_fakes.calls, expected);
  // A defined answer that is no managed object opens nothing.
  g_fakes.texts["OpenFile"] = "not a file";
  EXPECT_EQ(vfs->OpenFile(mount, S("/m/f"), &stream, 0, 0), 20);
}

TEST_F(DotNetVfsTest, AListingEndsAtAnEntryOutsideEveryMount) {
  DotNetVfsFileSystem* vfs = Started({"0|0|0", "name|/m/|root|0"});
  // OpenDirEnumeration takes no file system, so the one under test has to be the global one.
  SetVfsFileSystem(vfs);
  // The second entry lies under no mount: /m/a is delivered, then ReadNext answers 20 instead of
  // skipping ahead to /m/c.
  g_fakes.lists["ReadMappedDir"] = {"/m/a", "/elsewhere/b", "/m/c"};
  g_fakes.texts["GetItemInfo"] = "0|0|0|a|1";
  DirEnumeration listing;
  ASSERT_EQ(OpenDirEnumeration(&listing, S("/m/d")), 0);
  BmStr path;
  BmFileInfo info;
  ASSERT_EQ(listing.ReadNext(&path, &info), 0);
  EXPECT_STREQ(path.Text(), "/m/a");
  EXPECT_EQ(listing.ReadNext(&path, &info), 20);
}

TEST_F(DotNetVfsTest, WithTheSettingOffNoFileOperationReachesTheManagedSide) {
  // The setting must be gone before StartHostedFileSystems runs, as its absence is what is tested.
  // The fakes stay registered, so a call that strayed to them would raise the counter.
  RemoveSetting("DOTNETCORE-VFS");
  SetVfsFileSystem(nullptr);
  g_managed_calls = 0;
  ASSERT_EQ(StartHostedFileSystems(), 0);
  EXPECT_EQ(GetVfsFileSystem(), nullptr);
  TempDir dir;
  const std::string file = (dir.path() / "a.txt").string();
  ASSERT_EQ(WriteStringToFile(S(file), S("disk")), 0);
  BmStr text;
  ASSERT_EQ(ReadFileToString(S(file), &text), 0);
  BmFileInfo info;
  EXPECT_EQ(GetFileInfo(S(file), &info), 0);
  EXPECT_TRUE(PathExists(file.c_str()));
  EXPECT_TRUE(IsDirectoryPath(dir.path().string().c_str()));
  DirEnumeration listing;
  EXPECT_EQ(OpenDirEnumeration(&listing, S(dir.path().string())), 0);
  // Comes last because the checks above need the file on disk.
  EXPECT_EQ(RemoveFile(file.c_str()), 0);
  EXPECT_EQ(g_managed_calls.load(), 0);
}

// The global mapping table as the hosted side fills it.
class GlobalMappingsAdderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDiskServiceHooks();
    table_ = new ZQGlobalMappingFileSystem;
    SetGlobalMappingFileSystem(table_);
  }
  void TearDown() override {
    // The table leaves the global slot before the fixture gives up its reference, so the slot is
    // not left with a released table.
    SetGlobalMappingFileSystem(nullptr);
    table_->Release();
  }
  int32_t Add(const std::string& text) { return AddGlobalMappings(text.data(), text.size()); }
  std::string TargetOf(const std::string& path) {
    BmStr target;
    bool found = false;
    EXPECT_EQ(table_->FindTarget(S(path), &target, &found), 0);
    return found ? target.Text() : "<none>";
  }

  ZQGlobalMappingFileSystem* table_ = nullptr;
};

TEST_F(GlobalMappingsAdderTest, PairsAreJoinedToTheProgramFolderAndAppended) {
  BmStr program = GetAppDirectoryPath();
  std::string dir(program.Text(), program.length);
  // Adds the slash just when it is missing, so that the expected paths do not get two.
  if (dir.back() != '/') dir += '/';
  EXPECT_EQ(Add("a/b.xml:c/d.xml"), 1);
  EXPECT_EQ(TargetOf(dir + "a/b.xml"), dir + "c/d.xml");
  // The backslash turns into a slash, the quotes let the target hold a space, and the absolute
  // target is not joined to the program folder.
  EXPECT_EQ(Add("x\\y.txt:\"/abs/z w.txt\""), 1);
  EXPECT_EQ(TargetOf(dir + "x/y.txt"), "/abs/z w.txt");

  // An empty text counts as success and adds nothing.
  EXPECT_EQ(Add(""), 1);
  EXPECT_EQ(table_->Count(), 2u);
  for (const char* bad : {"a:\"unclosed", "no-target:", ":no-source"}) {
    EXPECT_EQ(Add(bad), 0) << bad;
  }
  EXPECT_EQ(AddGlobalMappings(nullptr, 5), 0);
  EXPECT_EQ(table_->Count(), 2u);

  EXPECT_EQ(Add("/s:/t1"), 1);
  // Two pairs from before, one /s and now two more make 5. Which target a lookup of /s returns is
  // left open.
  EXPECT_EQ(Add("/s:/t2;/u:/v"), 1);
  EXPECT_EQ(table_->Count(), 5u);  // both pairs of /s stay
  const std::string found = TargetOf("/s");
  EXPECT_TRUE(found == "/t1" || found == "/t2") << found;
}

TEST_F(GlobalMappingsAdderTest, TheHostedSideGetsTheAdderAndReadsFollowItsPairs) {
  // Static because the lambda below is registered as a plain function and cannot capture a local.
  static intptr_t handed = 0;
  RegisterDotNetStaticMethod("Kavro.Core.StaticPrime.SetZqMappingFunc",
                             [](const BmVariant* args, int count, BmVariant*) {
                               EXPECT_EQ(count, 1);
                               EXPECT_EQ(args[0].kind, kKindInteger);
                               handed = static_cast<intptr_t>(args[0].integer);
                               return 0;
                             });
  SetDotNetVfsMappingCallback();
  RegisterDotNetStaticMethod("Kavro.Core.StaticPrime.SetZqMappingFunc", nullptr);
  ASSERT_EQ(handed, reinterpret_cast<intptr_t>(&AddGlobalMappings));

  TempDir dir;
  const std::string base = dir.path().string();
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // it is read.
  std::ofstream(base + "/target.xml") << "target bytes";
  // Turns the integer back into a function and calls it with the signature the receiver would use.
  auto adder = reinterpret_cast<int32_t (*)(const char*, int64_t)>(handed);
  const std::string pairs = base + "/mapped.xml:" + base + "/target.xml";
  ASSERT_EQ(adder(pairs.data(), static_cast<int64_t>(pairs.size())), 1);
  BmStr text;
  ASSERT_EQ(ReadFileToString(S(base + "/mapped.xml"), &text), 0);
  EXPECT_STREQ(text.Text(), "target bytes");

  // Native threads add while others read through the table.
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < 8; ++r) {
    threads.emplace_back([&] {
      // Runs until stop is set and for at least 50 rounds, so a reader that starts late still does
      // its share.
      for (int n = 0; !stop.load() || n < 50; ++n) {
        BmStr read;
        if (ReadFileToString(S(base + "/mapped.xml"), &read) != 0 ||
            std::string(read.Text()) != "target bytes") {
          ++wrong;
        }
      }
    });
  }
  std::vector<std::thread> adders;
  for (int w = 0; w < 4; ++w) {
    adders.emplace_back([&, w] {
      for (int n = 0; n < 50; ++n) {
        // Each text adds a new pair and repeats the pair the readers use, so the table grows while
        // their answer must stay the same. For w = 1 and n = 2 it starts with "/n1_2:/x;".
        const std::string more = "/n" + std::to_string(w) + "_" + std::to_string(n) + ":/x;" + pairs;
        if (AddGlobalMappings(more.data(), static_cast<int64_t>(more.size())) != 1) ++wrong;
      }
    });
  }
  // The adders are joined before stop is set, so the readers keep running for as long as pairs are
  // added.
  for (std::thread& t : adders) t.join();
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
