/*
 * Tests opening, reading, writing, inspecting, moving and replacing files, with real files in the
 * fixture's folder. A typical test prepares files, makes a call, checks its status and then reads
 * the disk back, so that a refused call is also shown to have left the contents alone. MessageOf
 * and FilePathOf give the text or path that went with a failure status. The second half covers
 * atomic replacement, where content goes to a temporary file first, and the cleanup that later
 * recognises such files by name and age.
 */
#include "util/file_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/t_cache_reader.h"
#include "base/t_cache_writer.h"
#include "base/t_file.h"
#include "support/file_test_folder.h"

namespace {

using FileAccessTest = FileTestFolder;

// Closes the stream even when the write failed and returns the first failure, so an error that
// shows up only at close is not lost. Empty text skips the write, which leaves just the effect of
// opening.
int WriteAndClose(TFile* stream, const std::string& text) {
  uint64_t count = 0;
  int status = text.empty() ? 0 : stream->Write(text.data(), text.size(), &count);
  int closed = stream->Close();
  return status != 0 ? status : closed;
}

TEST_F(FileAccessTest, OpenModesAndFlags) {
  struct Case {
    const char* label;
    bool exists;  // holds "old" before the open
    int mode;
    uint32_t flags;
    int status;
    const char* written;
    const char* after;  // the file's contents afterwards
  };
  // The cases pin down the flag bits. 0x1 creates a missing file and, alone, refuses an existing
  // one with 9; 0x2 beside it accepts the existing one; 0x4 empties the file; 0x8 writes at its
  // end. So 0xB appends and also creates. Without truncation, writing starts at the first byte:
  // "N" over "old" gives "Nld".
  const Case cases[] = {
      {"create new, file exists", true, 1, 0x1, 9, "", "old"},
      {"create new, file missing", false, 1, 0x1, 0, "new", "new"},
      {"open or create keeps contents", true, 1, 0x3, 0, "N", "Nld"},
      {"open or create, file missing", false, 1, 0x3, 0, "new", "new"},
      {"create or truncate", true, 1, 0x7, 0, "x", "x"},
      {"truncate existing", true, 1, 0x4, 0, "", ""},
      {"truncate, file missing", false, 1, 0x4, 20, "", ""},
      {"append", true, 1, 0x8, 0, "+", "old+"},
      {"append, creating", false, 1, 0xB, 0, "+", "+"},
      {"read, file missing", false, 0, 0x2, 20, "", ""},
      {"flags 0 open existing only", false, 0, 0x0, 20, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The index of the case, so each has its own file: f0, f1 and so on. This needs c to be a
    // reference into the array, not a copy.
    std::string name = std::string("f") + std::to_string(&c - cases);
    if (c.exists) WriteText(name, "old");
    TFile* stream = nullptr;
    int status = OpenFileStream(S(Path(name)), &stream, c.mode, c.flags);
    ASSERT_EQ(status, c.status);
    if (status != 0) {
      EXPECT_EQ(stream, nullptr);
      EXPECT_EQ(FilePathOf(status), Path(name));
      // A failed open neither creates nor removes the file.
      EXPECT_EQ(Exists(name), c.exists);
    } else {
      ASSERT_EQ(WriteAndClose(stream, c.written), 0);
    }
    // Failed opens are checked here too: the refused "create new" must still hold "old". The guard
    // covers cases where there is no file to read.
    if (Exists(name)) { EXPECT_EQ(ReadText(name), c.after); }
  }
}

TEST_F(FileAccessTest, CacheFlagsWrapTheFile) {
  TFile* writer = nullptr;
  // 0x23 is open-or-create (0x3) with 0x20, which puts a TCacheWriter around the file; 0x10 below
  // gives a TCacheReader.
  ASSERT_EQ(OpenFileStream(S(Path("c")), &writer, 1, 0x23), 0);
  EXPECT_NE(dynamic_cast<TCacheWriter*>(writer), nullptr);
  ASSERT_EQ(WriteAndClose(writer, "cached"), 0);
  // Read only after Close, when no bytes can still be waiting in the cache.
  EXPECT_EQ(ReadText("c"), "cached");

  TFile* reader = nullptr;
  ASSERT_EQ(OpenFileStream(S(Path("c")), &reader, 0, 0x10), 0);
  EXPECT_NE(dynamic_cast<TCacheReader*>(reader), nullptr);
  BmStr text;
  EXPECT_EQ(reader->ReadAllToStr(&text, false), 0);
  EXPECT_STREQ(text.Text(), "cached");
  EXPECT_EQ(reader->Close(), 0);
}

TEST_F(FileAccessTest, WholeFileReadsAndWrites) {
  std::string big(200000, '\0');
  // The first byte is zero and zeros return every 256 bytes, so code that stopped at a null would
  // lose data. The comparisons below pass the length for the same reason.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  WriteText("big", big);

  BmBlock block;
  ASSERT_EQ(ReadFileToBlock(S(Path("big")), &block), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data), block.size), big);
  BmStr text;
  ASSERT_EQ(ReadFileToString(S(Path("big")), &text), 0);
  EXPECT_EQ(std::string(text.data, text.length), big);

  // Appends after what the block holds.
  WriteText("small", "tail");
  BmBlock appended;
  appended.AssignStr(S("head-"));
  ASSERT_EQ(CopyFileToBlock(S(Path("small")), &appended), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(appended.data), appended.size), "head-tail");

  // Replacing cuts an older, longer file; a range write does not.
  WriteText("hundred", std::string(100, 'o'));
  BmBlock ten;
  ten.AssignStr(S("0123456789"));
  ASSERT_EQ(WriteBlockToFile(S(Path("hundred")), ten), 0);
  EXPECT_EQ(ReadText("hundred"), "0123456789");
  WriteText("hundred", std::string(100, 'o'));
  ASSERT_EQ(WriteFileRange(S(Path("hundred")), 0, 10, S("0123456789")), 0);
  EXPECT_EQ(ReadText("hundred"), "0123456789" + std::string(90, 'o'));

  ASSERT_EQ(WriteStringToFile(S(Path("new")), S("fresh")), 0);
  EXPECT_EQ(ReadText("new"), "fresh");
  // Starting at 3 in a new file leaves three zero bytes in front. The end is exclusive, so 3 to 5
  // takes the two bytes of "xy". The expected string needs its explicit length, or it would end at
  // the first zero.
  ASSERT_EQ(WriteFileRange(S(Path("gap")), 3, 5, S("xy")), 0);
  EXPECT_EQ(ReadText("gap"), std::string("\0\0\0xy", 5));

  EXPECT_EQ(ReadFileToString(S(Path("missing")), &text), 20);
  EXPECT_EQ(FilePathOf(20), Path("missing"));
}

TEST_F(FileAccessTest, ReadFileRange) {
  std::string alphabet;
  for (int i = 0; i < 100; ++i) alphabet += static_cast<char>('a' + i % 26);
  WriteText("f", alphabet);
  struct Case {
    uint64_t start;
    uint64_t end;
    int status;
    std::string text;
  };
  // Ranges include the start and exclude the end: 2 to 5 gives three characters. An end past the
  // file is cut, so 98 to 200 gives the last two. A start at or past the size of 100 fails with 7,
  // while an empty or reversed range succeeds with no text.
  const Case cases[] = {
      {2, 5, 0, "cde"},
      {98, 200, 0, alphabet.substr(98)},
      {0, 4294967294u, 0, alphabet},  // the largest range; the buffer stays file-sized
      {100, 110, 7, ""},
      {500, 510, 7, ""},
      {7, 7, 0, ""},
      {9, 3, 0, ""},
      {0, 4294967295u, 8, "stale"},  // refused before anything is touched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    // Old contents tell a cleared result from an untouched one.
    BmStr text = S("stale");
    EXPECT_EQ(ReadFileRange(S(Path("f")), c.start, c.end, &text), c.status);
    EXPECT_EQ(std::string(text.Text(), text.length), c.text);
  }
  EXPECT_EQ(MessageOf(8), "Range is too big");
  // An empty range does not open the file.
  BmStr text;
  EXPECT_EQ(ReadFileRange(S(Path("missing")), 10, 10, &text), 0);
}

TEST_F(FileAccessTest, WriteFileRangeRefusesBadRanges) {
  struct Case {
    uint64_t start;
    uint64_t end;
    const char* data;
    const char* message;
  };
  // Unlike a read, a write refuses a reversed range. The first two cases also have data of the
  // wrong length, so their messages show that order and size are checked before the data is
  // compared. The last offers 3 bytes for a range of 4.
  const Case cases[] = {
      {5, 3, "", "Invalid range"},
      {0, 4294967295u, "", "Range is too big"},
      {0, 4, "abc", "Range length mismatch"},
  };
  WriteText("f", "unchanged");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(WriteFileRange(S(Path("f")), c.start, c.end, S(c.data)), 8);
    EXPECT_EQ(MessageOf(8), c.message);
  }
  EXPECT_EQ(ReadText("f"), "unchanged");
}

TEST_F(FileAccessTest, TextFileByteOrderMark) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    bool utf8;
    std::string text;
    std::string written;
  };
  // Under UTF-8 the mark is added unless the text already starts with all three of its bytes, so
  // it is never doubled, and empty text still yields a 3-byte file. Under 1252 the text is written
  // as it is.
  const Case cases[] = {
      {true, "abc", bom + "abc"},
      {true, bom + "abc", bom + "abc"},
      {true, "\xEF\xBB", bom + "\xEF\xBB"},  // too short to hold the mark
      {true, "", bom},
      {false, "abc", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + (c.utf8 ? " utf-8" : " 1252"));
    SetProcessCodePage(c.utf8 ? 65001 : 1252);
    ASSERT_EQ(WriteTextFile(S(Path("t")), S(c.text)), 0);
    EXPECT_EQ(ReadText("t"), c.written);
  }
  // The code page belongs to the whole process, so later tests would otherwise run under 1252.
  SetProcessCodePage(65001);
}

TEST_F(FileAccessTest, InformationAndExistence) {
  WriteText("f", "12345");
  MakeDir("d");
  BmFileInfo info;
  ASSERT_EQ(GetFileInfo(S(Path("f")), &info), 0);
  // The name is the last part of the path, without the folder.
  EXPECT_STREQ(info.name.Text(), "f");
  EXPECT_FALSE(info.isDirectory);
  EXPECT_EQ(info.size, 5u);
  // The same object is filled again, so values from the file must be overwritten.
  ASSERT_EQ(GetFileInfo(S(Path("d")), &info), 0);
  EXPECT_TRUE(info.isDirectory);
  EXPECT_EQ(GetFileInfo(S(Path("none")), &info), 20);

  EXPECT_TRUE(PathExists(Path("f").c_str()));
  EXPECT_TRUE(PathExists(Path("d").c_str()));
  EXPECT_FALSE(PathExists(Path("none").c_str()));
  EXPECT_TRUE(IsDirectoryPath(Path("d").c_str()));
  EXPECT_FALSE(IsDirectoryPath(Path("f").c_str()));
  EXPECT_FALSE(IsDirectoryPath(Path("none").c_str()));
}

TEST_F(FileAccessTest, MakeMoveCopyRemove) {
  // Makes one level only: an existing folder gives 9 and a missing parent gives 20.
  ASSERT_EQ(MakeDirectory(Path("d").c_str()), 0);
  EXPECT_EQ(MakeDirectory(Path("d").c_str()), 9);
  EXPECT_EQ(MakeDirectory(Path("x/y").c_str()), 20);
  WriteText("d/f", "one");
  MakeDir("d/sub");
  WriteText("d/sub/g", "two");

  // Copying, moving and removing take a folder with everything below it, as well as a single file.
  ASSERT_EQ(CopyFileTo(Path("d").c_str(), Path("copy").c_str()), 0);
  EXPECT_EQ(ReadText("copy/f"), "one");
  EXPECT_EQ(ReadText("copy/sub/g"), "two");
  ASSERT_EQ(CopyFileTo(Path("d/f").c_str(), Path("f2").c_str()), 0);
  EXPECT_EQ(ReadText("f2"), "one");

  ASSERT_EQ(MoveFileTo(Path("copy").c_str(), Path("moved").c_str()), 0);
  EXPECT_FALSE(Exists("copy"));
  EXPECT_EQ(ReadText("moved/sub/g"), "two");
  EXPECT_EQ(MoveFileTo(Path("f2").c_str(), Path("d/f").c_str()), 9);  // never replaces

  ASSERT_EQ(RemoveFile(Path("moved").c_str()), 0);
  EXPECT_FALSE(Exists("moved"));
  ASSERT_EQ(RemoveFile(Path("f2").c_str()), 0);
  EXPECT_FALSE(Exists("f2"));
  EXPECT_EQ(RemoveFile(Path("f2").c_str()), 20);
}

}  // namespace

namespace {

// Collects bare names from all levels. Directory iteration has no set order, so sorting is what
// allows a comparison with a fixed list.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Two hours back puts the file before the start of the test process, provided that has run for
// less time than that.
void AgeFile(const std::string& path) {
  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
}

// Writes seven bytes before it fails, so the temporary file already has content when the
// replacement is given up. The 6 must reach the caller unchanged.
int FailingFill(void*, TFile* out) {
  uint64_t count = 0;
  if (int status = out->Write("partial", 7, &count)) return status;
  return 6;  // the disk filled up half-way
}

TEST_F(FileAccessTest, AtomicReplacementLeavesTheOldOrTheNewFile) {
  // Far longer than the new text, so any leftover of the old contents would show.
  WriteText("doc.xml", std::string(5000, 'o'));
  ASSERT_EQ(ReplaceFileWithString(S(Path("doc.xml")), S("<new/>")), 0);
  EXPECT_EQ(ReadText("doc.xml"), "<new/>");
  ASSERT_EQ(ReplaceFileWithString(S(Path("fresh.xml")), S("")), 0);
  EXPECT_EQ(ReadText("fresh.xml"), "");

  // A failing fill keeps the target as it was and removes its temporary.
  EXPECT_EQ(ReplaceFileAtomically(S(Path("doc.xml")), &FailingFill, nullptr), 6);
  EXPECT_EQ(ReadText("doc.xml"), "<new/>");
  // Path("") stands for the fixture's folder itself, and any leftover temporary would be an extra
  // name. The parentheses keep the macro from splitting its arguments at the comma in the braces.
  EXPECT_EQ(NamesIn(Path("")), (std::vector<std::string>{"doc.xml", "fresh.xml"}));

  // A folder that does not exist fails before anything is written.
  EXPECT_NE(ReplaceFileWithString(S(Path("none/doc.xml")), S("x")), 0);
}

TEST_F(FileAccessTest, TemporaryNamesAndStaleRemoval) {
  // A temporary name is a non-empty name, a dot, exactly 16 hex digits in either case and ".tmp".
  // The refused ones have 15 digits, a dash for the dot, a 'G', no digits, and nothing before the
  // digits.
  struct Case {
    const char* name;
    bool temp;
  } cases[] = {
      {"00.xml.0123456789ABCDEF.tmp", true}, {"a.0123456789abcdef.tmp", true},
      {"00.xml.0123456789ABCDE.tmp", false}, {"00.xml-0123456789ABCDEF.tmp", false},
      {"00.xml.0123456789ABCDEG.tmp", false}, {"report.tmp", false},
      {"0123456789ABCDEF.tmp", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAtomicTempName(S(c.name)), c.temp) << c.name;

  std::filesystem::create_directories(Path("db/obj/notes"));
  const std::string old_temp = Path("db/obj/notes/01.xml.00000000000000AA.tmp");
  const std::string other_tmp = Path("db/obj/notes/report.tmp");
  WriteText("db/obj/notes/01.xml.00000000000000AA.tmp", "half");
  WriteText("db/obj/notes/report.tmp", "kept");
  // Written after the process started: may be another writer's in flight.
  WriteText("db/00.xml.00000000000000BB.tmp", "new");
  // Five seconds ahead keeps the file later than the process start, even where file times are
  // coarse.
  std::filesystem::last_write_time(
      Path("db/00.xml.00000000000000BB.tmp"),
      std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
  AgeFile(old_temp);
  // As old as the stale file, so only its name protects it.
  AgeFile(other_tmp);
  uint64_t removed = 0;
  // Given only the top folder, the cleanup must find the stale file three levels down. The count
  // of 1 shows that it needs both the right name and the age.
  RemoveStaleTempFiles(S(Path("db")), &removed);
  EXPECT_EQ(removed, 1u);
  EXPECT_FALSE(std::filesystem::exists(old_temp));
  EXPECT_TRUE(std::filesystem::exists(other_tmp));
  EXPECT_TRUE(std::filesystem::exists(Path("db/00.xml.00000000000000BB.tmp")));
}

}  // namespace
