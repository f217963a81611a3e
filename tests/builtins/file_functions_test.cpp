// File names, information, listings, data, copies and moves through the
// real engine on real files in a temporary folder; stat and ls are the
// oracles. Restricted callers and the path rule run in the real program
// (builtin_program_test.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "builtins_fixture.h"
#include "host/command_line.h"
#include "script/script_harness.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

// Makes a script literal without escaping anything, so the text must hold no quote, backslash or
// line break. Paths given to a shell command go through ShellQuote instead.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A file that cannot be opened reads as an empty string, the same as an empty file. Tests that
// care about the difference ask std::filesystem::exists.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Takes off every trailing newline, not just one, and leaves other white space alone: "a\n\n"
// becomes "a".
std::string TrimNewlines(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Each test gets its own folder and harness, so file names can be reused between tests. Members
// are destroyed in reverse order, which ends the harness before the folder object it worked in.
class FileFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  // Cases run in the order given, on one harness and one folder, and some rely on what an earlier
  // one left on disk, so they cannot be reordered freely. For a "!!" expectation just the
  // beginning of the output is compared.
  void ExpectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.script);
      const std::string out = harness_.Run(c.script);
      if (c.expected.rfind("!!", 0) == 0) {
        EXPECT_EQ(out.rfind(c.expected, 0), 0u) << out;
      } else {
        EXPECT_EQ(out, c.expected);
      }
    }
  }
  // Joins the name to the test's folder without creating anything, so it also serves for files
  // that must be missing. An absolute name would replace the folder altogether.
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
  TempDir dir_;
  ScriptHarness harness_;
};

TEST_F(FileFunctionsTest, NamesAndTests) {
  const std::string file = dir_.WriteFile("a.txt", "hello");
  const std::string folder = dir_.path().string();
  // FileName forgives one closing slash but fails with status 12 on two. UrlFileName cuts the
  // query and the fragment before taking the last part. The four backslashes reach the script as
  // two and stand for one in its string, so the path tested is c:\x, which does not count as
  // absolute here.
  ExpectCases({
      {"return FileName('/a/dir/')", "=> dir\n"},
      {"return FileName('/a/b.txt')", "=> b.txt\n"},
      {"FileName('/a/b//')", "!! status 12\n"},
      {"FileName('')", "!! status 12\n"},
      {"return ParentDirectory('/a/b.txt')", "=> /a\n"},
      {"return '[' + ParentDirectory('abc') + ']'", "=> []\n"},
      {"return UrlFileName('http://h/a/b.txt?q=1#f')", "=> b.txt\n"},
      {"return '[' + UrlFileName('http://h/a/') + ']'", "=> []\n"},
      {"return IsAbsoluteFilePath('/a') + ' ' + IsAbsoluteFilePath('a/b') + ' ' +"
       " IsAbsoluteFilePath('c:\\\\x')",
       "=> true false false\n"},
      {"return FileExists(" + Quoted(folder) + ") + ' ' + FileExists(" + Quoted(file) +
           ") + ' ' +"
           " FileExists(" +
           Quoted(Path("none")) + ")",
       "=> true true false\n"},
      {"return FilePathExists(" + Quoted(file) + ") + ' ' + IsDirectory(" + Quoted(folder) +
           ") + ' ' + PathIsDirectory(" + Quoted(file) + ")",
       "=> true true false\n"},
      {"FileIsBusy()", "!! status 16\n"},
      {"return FileIsBusy(" + Quoted(Path("none")) + ") + ' ' + FileIsBusy(" + Quoted(file) + ")",
       "=> true false\n"},
  });
  // The program's own stream holds the file while it lives, the cached
  // forms too; a released one lets go.
  ExpectCases({
      {"var h = FileStream('file://" + file + "'); var busy = FileIsBusy(" + Quoted(file) +
           ") + ' ' + FileIsBusy('file://" + file + "'); h = null; return busy + ' ' + FileIsBusy(" +
           Quoted(file) + ")",
       "=> true true false\n"},
      {"var h = FileStream('file://" + file + "', 'ReadCache=1'); return FileIsBusy(" +
           Quoted(file) + ")",
       "=> true\n"},
      {"var h = FileStream('file://" + file + "', 'WriteCache=1'); return FileIsBusy(" +
           Quoted(file) + ")",
       "=> true\n"},
      {"return FileIsBusy(" + Quoted(file) + ")", "=> false\n"},
  });
  // Another holder of the shared lock (as another process would be) also
  // keeps the file busy.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // An flock lock belongs to the open file description, so this descriptor counts as a separate
  // holder even inside the same process. Shared locks can coexist, so the true below shows that a
  // mere shared holder is enough to make a file busy.
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  EXPECT_EQ(harness_.Run("return FileIsBusy(" + Quoted(file) + ")"), "=> true\n");
  close(fd);
}

TEST_F(FileFunctionsTest, SizesAndDatesAgreeWithStat) {
  const std::string file = dir_.WriteFile("sized.bin", std::string(1234, 'x'));
  const std::string folder = dir_.path().string();
  // A fixed modification time in UTC lets the path form and the URL form be compared with a
  // literal date, whatever the machine's clock or time zone.
  ASSERT_EQ(system(("touch -m -d '2023-07-08 09:10:11 UTC' " + ShellQuote(file)).c_str()), 0);
  ExpectCases({
      {"return FileSize(" + Quoted(file) + ")",
       "=> " + TrimNewlines(RunCommand("stat -c %s " + file)) + "\n"},
      {"return UrlFileSize('file://" + file + "')", "=> 1234\n"},
      {"return StrXmlDate(GetFileModDate(" + Quoted(file) + "))", "=> 2023-07-08T09:10:11+00:00\n"},
      {"return StrXmlDate(UrlModDate('file://" + file + "'))", "=> 2023-07-08T09:10:11+00:00\n"},
      {"return Year(GetFileCreationDate(" + Quoted(file) + ")) > 2000", "=> true\n"},
      {"FileSize(" + Quoted(folder) + ")", "!! status 8\nUrl is a directory"},
      {"UrlFileSize('file://" + folder + "')", "!! status 8\nUrl is a directory"},
      {"FileSize(" + Quoted(Path("none")) + ")", "!! status 20\n"},
  });
  // A folder's date is its own, to the second as stat reads it.
  const std::string stat_date = TrimNewlines(RunCommand(
      "TZ=UTC date -d @$(stat -c %Y " + ShellQuote(folder) + ") +%Y-%m-%dT%H:%M:%S+00:00"));
  // Nothing is written into the folder between the stat command and this script; a new entry there
  // would move the folder's date and break the comparison.
  EXPECT_EQ(harness_.Run("return StrXmlDate(GetFileModDate(" + Quoted(folder) + "))"),
            "=> " + stat_date + "\n");
  const std::string missing = harness_.Run("GetFileModDate(" + Quoted(Path("none")) + ")");
  EXPECT_EQ(missing.rfind("!! status 20\n", 0), 0u) << missing;
  // The output must also name the file that was not found, not just give the status.
  EXPECT_NE(missing.find(Path("none")), std::string::npos) << missing;  // the FilePath
}

TEST_F(FileFunctionsTest, ListingsMatchLs) {
  dir_.WriteFile("one.txt", "1");
  dir_.WriteFile(".hidden", "2");
  std::filesystem::create_directories(dir_.path() / "sub" / "deeper");
  dir_.WriteFile("sub/inner.txt", "3");
  std::vector<std::string> expected;
  // The -A option includes hidden names but leaves out "." and "..", which the engine's listing
  // must leave out too. Neither side descends, so sub is expected while sub/inner.txt is not.
  std::istringstream names(RunCommand("ls -A " + ShellQuote(dir_.path().string())));
  for (std::string name; std::getline(names, name);) expected.push_back(name);
  // Directory order is unspecified and ls sorts by locale, so both lists are put into the same
  // byte order before they are compared.
  std::sort(expected.begin(), expected.end());
  const std::string folder = dir_.path().string();
  for (const bool by_url : {true, false}) {
    const std::string call = by_url ? "ReadDirectory('file://" + folder + "')"
                                    : "ReadDirectoryByPath(" + Quoted(folder) + ")";
    // The array is flattened with '|' so that it can be split again below. This works because no
    // name in the folder contains that character.
    const std::string out = harness_.Run("return ArrayMerge(" + call + ", 'This', '|')");
    // The marker is three characters long and is cut off by position below, so a failed run has to
    // stop here.
    ASSERT_EQ(out.rfind("=> ", 0), 0u) << out;
    std::vector<std::string> listed;
    std::istringstream entries(TrimNewlines(out.substr(3)));
    // Entries come back in full, so the folder part is checked and removed before the comparison
    // with the bare names of ls: folder + "/one.txt" leaves "one.txt".
    const std::string prefix = (by_url ? "file://" : "") + folder + "/";
    for (std::string entry; std::getline(entries, entry, '|');) {
      ASSERT_EQ(entry.rfind(prefix, 0), 0u) << entry;
      listed.push_back(entry.substr(prefix.size()));
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected) << call;
  }
  // An empty folder gives an empty array, while a missing one, checked next, fails with status 20.
  EXPECT_EQ(harness_.Run("return ReadDirectoryByPath(" + Quoted(Path("sub/deeper")) + ").length"),
            "=> 0\n");
  EXPECT_EQ(
      harness_.Run("ReadDirectoryByPath(" + Quoted(Path("none")) + ")").rfind("!! status 20", 0),
      0u);
}

TEST_F(FileFunctionsTest, DataRangesAndTexts) {
  const std::string file = dir_.WriteFile("data.bin", "0123456789");
  const std::string missing = Path("missing.bin");
  // Ranges are half open: 2 to 5 of "0123456789" gives "234". An end past the file is cut back,
  // and a start past it, or a missing file, gives empty data. A write is stricter: 2 to 5 needs
  // exactly three bytes, so 'ab' is refused. The limit on size applies to the range asked for,
  // since this file has just ten bytes.
  ExpectCases({
      {"return LoadFileData(" + Quoted(file) + ")", "=> 0123456789\n"},
      {"return '[' + LoadFileDataRange(" + Quoted(missing) + ", 5, 5) + ']'", "=> []\n"},
      {"return LoadFileDataRange(" + Quoted(file) + ", 2, 5)", "=> 234\n"},
      {"return LoadFileDataRange(" + Quoted(file) + ", 7, 50)", "=> 789\n"},
      {"return '[' + LoadFileDataRange(" + Quoted(file) + ", 20, 50) + ']'", "=> []\n"},
      {"LoadFileDataRange(" + Quoted(file) + ", 'x', 5)", "!! status 8\nInvalid argument #2"},
      {"LoadFileDataRange(" + Quoted(file) + ", 0, 5000000000)", "!! status 8\nRange is too big"},
      {"PutFileDataRange(" + Quoted(file) + ", 2, 5, 'ab')", "!! status 8\nRange length mismatch"},
      {"PutFileDataRange(" + Quoted(file) + ", 5, 2, '')", "!! status 8\nInvalid range"},
      {"PutFileDataRange(" + Quoted(file) + ", 2, 'y', 'ab')", "!! status 8\nInvalid argument #3"},
  });
  EXPECT_EQ(ReadBytes(file), "0123456789");  // untouched by the failures
  // The range 8 to 12 starts inside the ten-byte file and ends beyond it, so two bytes are
  // overwritten and the file grows to twelve.
  EXPECT_EQ(
      harness_.Run("return '[' + PutFileDataRange(" + Quoted(file) + ", 8, 12, 'abcd') + ']'"),
      "=> []\n");
  EXPECT_EQ(ReadBytes(file), "01234567abcd");
  // Unlike the range form this replaces the whole content; the old twelve bytes leave no tail
  // behind the new two.
  EXPECT_EQ(harness_.Run("PutFileData(" + Quoted(file) + ", 'xy')"), "");
  EXPECT_EQ(ReadBytes(file), "xy");

  const std::string text = Path("text.txt");
  EXPECT_EQ(harness_.Run("PutFileText(" + Quoted(text) + ", 'abc')"), "");
  // The literal is split because a hexadecimal escape takes in every hexadecimal digit that
  // follows, and "abc" would become part of \xBF.
  EXPECT_EQ(ReadBytes(text),
            "\xEF\xBB\xBF"
            "abc");
  EXPECT_EQ(harness_.Run("PutFileText(" + Quoted(text) +
                         ", '\xEF\xBB\xBF"
                         "abc')"),
            "");
  EXPECT_EQ(ReadBytes(text),
            "\xEF\xBB\xBF"
            "abc");  // the mark once
  // The length is given because the text contains zero bytes, which would end a plain C string
  // early: two bytes of mark and two for each of the two letters make 6.
  const std::string utf16 = dir_.WriteFile("utf16.txt", std::string("\xFF\xFEh\0i\0", 6));
  EXPECT_EQ(harness_.Run("return LoadFileText(" + Quoted(utf16) + ")"), "=> hi\n");
  // The file holds six bytes, but the mark is dropped on loading and three characters remain.
  EXPECT_EQ(harness_.Run("return LoadFileText(" + Quoted(text) + ").length"), "=> 3\n");
}

TEST_F(FileFunctionsTest, CopiesMovesAndMappings) {
  const std::string a = dir_.WriteFile("a.txt", "from a");
  const std::string b = dir_.WriteFile("b.txt", "from b");
  const std::string c = Path("c.txt");
  // A move refuses an existing destination with status 9 and must leave the source in place, since
  // the copy below reads it. The copy, in contrast, overwrites the same destination.
  EXPECT_EQ(
      harness_.Run("MoveFile(" + Quoted(a) + ", " + Quoted(b) + ")").rfind("!! status 9\n", 0), 0u);
  EXPECT_EQ(harness_.Run("CopyFile(" + Quoted(a) + ", " + Quoted(b) + ")"), "");
  EXPECT_EQ(ReadBytes(b), "from a");
  EXPECT_EQ(harness_.Run("MoveFile(" + Quoted(a) + ", " + Quoted(c) + ")"), "");
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_EQ(ReadBytes(c), "from a");
  // The move above took a.txt away, so this copy fails for want of its source.
  const std::string missing = harness_.Run("CopyFile(" + Quoted(a) + ", " + Quoted(b) + ")");
  EXPECT_EQ(missing.rfind("!! status 20\n", 0), 0u) << missing;

  // The destination comes first.
  const std::string d = dir_.WriteFile("d.txt", "from d");
  // CopyFile takes the source first, so the two calls have opposite argument order. The files hold
  // different text, which makes swapped arguments visible.
  EXPECT_EQ(harness_.Run("CopyUrl('file://" + b + "', 'file://" + d + "')"), "");
  EXPECT_EQ(ReadBytes(b), "from d");

  std::filesystem::create_directories(dir_.path() / "real");
  dir_.WriteFile("real/x.txt", "mapped");
  // The mapping replaces the beginning of a URL: virtual/x.txt is read from real/x.txt. No folder
  // named virtual exists, so the size of 6, the length of "mapped", can come only through the
  // mapping.
  EXPECT_EQ(harness_.Run("AddUrlMapping('file://" + Path("virtual") + "/', 'file://" +
                         Path("real") + "/')"),
            "");
  EXPECT_EQ(harness_.Run("return UrlFileSize('file://" + Path("virtual/x.txt") + "')"), "=> 6\n");
}

TEST_F(FileFunctionsTest, FoldersDeletionAndTemporaryFiles) {
  const std::string folder = dir_.path().string();
  std::filesystem::create_directories(dir_.path() / "full");
  dir_.WriteFile("full/inner.txt", "x");
  // The cases build on each other. CreateDirectory refuses an existing folder, ObtainDirectory
  // accepts it and makes missing parents when its second argument is true. DeleteFile removes the
  // empty folder "made" but refuses "full" and leaves its content alone, while DeleteDirectory
  // removes a folder with what is in it. FilePath returns an absolute second part unchanged.
  ExpectCases({
      {"CreateDirectory(" + Quoted(folder) + ")", "!! status 9\n"},
      {"CreateDirectory(" + Quoted(Path("made")) + ")", ""},
      {"return IsDirectory(" + Quoted(Path("made")) + ")", "=> true\n"},
      {"ObtainDirectory(" + Quoted(folder) + ")", ""},
      {"ObtainDirectory(" + Quoted(Path("p/q/r")) + ", false)", "!! status 20\n"},
      {"ObtainDirectory(" + Quoted(Path("p/q/r")) + ", true)", ""},
      {"return IsDirectory(" + Quoted(Path("p/q/r")) + ")", "=> true\n"},
      {"SetFileAccess(" + Quoted(folder) + ", 'std-users-access=read')", "!! status 3\n"},
      {"SetFileAccess(" + Quoted(folder) + ", 'bad name=1')", "!! status 13\n"},
      {"DeleteFile(" + Quoted(Path("full")) + ")", "!! status 8\n"},
      {"return FileExists(" + Quoted(Path("full/inner.txt")) + ")", "=> true\n"},
      {"DeleteDirectory(" + Quoted(Path("full")) + ")", ""},
      {"return FileExists(" + Quoted(Path("full")) + ")", "=> false\n"},
      {"DeleteFile(" + Quoted(Path("made")) + ")", ""},
      {"DeleteFile(" + Quoted(Path("none")) + ")", "!! status 20\n"},
      {"return FilePath('/a', 'b/c') + ' ' + FilePath('/a', '') + ' ' + FilePath('/a', '/b') +"
       " ' [' + FilePath('', 'x') + ']'",
       "=> /a/b/c /a/ /b []\n"},
      {"GetShellFolderPath('appdata')", "!! status 8\nUnknown shell folder ID"},
      {"return GetShellFolderPath('LocalAppData').length > 0", "=> true\n"},
      {"return AppDirectoryPath() == UserDataDirectoryPath()", "=> true\n"},
      {"GZipCompress('x')", "!! status 1\n"},
      {"GZipCompress()", "!! status 16\n"},
  });
  const std::string missing = harness_.Run("CreateDirectory(" + Quoted(folder) + ")");
  EXPECT_NE(missing.find(folder), std::string::npos) << missing;  // the FilePath

  // Two calls with the same ending must give different names, although the first file has not been
  // created by the time of the second call.
  const std::string first = harness_.Run("return ObtainTempFile('.txt')");
  const std::string second = harness_.Run("return ObtainTempFile('.txt')");
  ASSERT_EQ(first.rfind("=> file://", 0), 0u) << first;
  EXPECT_NE(first, second);
  EXPECT_EQ(first.substr(first.size() - 5), ".txt\n");
  EXPECT_FALSE(std::filesystem::exists(TrimNewlines(first.substr(10))));
  const std::string temp = harness_.Run("return ObtainTempDirectoryPath()");
  ASSERT_EQ(temp.rfind("=> /", 0), 0u) << temp;
  const std::string temp_path = TrimNewlines(temp.substr(3));
  // The folder form differs from the file form: it returns a plain path, and the folder already
  // exists and is empty.
  EXPECT_TRUE(std::filesystem::is_directory(temp_path));
  EXPECT_TRUE(std::filesystem::is_empty(temp_path));
  // The script leaves the folder to its caller, so the test removes it. This call deletes a folder
  // only when it is empty, as just checked.
  std::filesystem::remove(temp_path);
}

TEST_F(FileFunctionsTest, ZipArchivesAgreeWithZipAndUnzip) {
  const std::string folder = dir_.path().string();
  std::filesystem::create_directories(dir_.path() / "t" / "sub");
  dir_.WriteFile("t/one.txt", "first file");
  // The explicit length keeps the leading zero byte, at which a plain C string would end. The data
  // is three raw bytes, a space and six letters, ten in all.
  dir_.WriteFile("t/sub/two.bin", std::string("\0\x01\xFF binary", 10));
  const std::string zip = Path("out.zip");
  // The listed names are looked up under BaseDir and stored as given, so the archive holds
  // sub/two.bin and no part of the temporary path.
  EXPECT_EQ(harness_.Run("ZipCreate(" + Quoted(zip) +
                         ", ['one.txt', 'sub/two.bin'], 'BaseDir=" + Path("t") + "')"),
            "");
  const std::string listing = RunCommand("unzip -Z1 " + ShellQuote(zip));
  EXPECT_EQ(TrimNewlines(listing), "one.txt\nsub/two.bin");
  const std::string single = Path("single.zip");
  // A single path may stand in place of an array. Without BaseDir the entry gets the bare file
  // name.
  EXPECT_EQ(harness_.Run("ZipCreate(" + Quoted(single) + ", " + Quoted(Path("t/one.txt")) + ")"),
            "");
  EXPECT_EQ(TrimNewlines(RunCommand("unzip -Z1 " + ShellQuote(single))), "one.txt");

  // An archive of the zip tool unpacks to the same bytes.
  const std::string made = Path("made.zip");
  // Changing into the folder makes zip store relative names. The archive is written outside that
  // folder, so it cannot pick up itself.
  ASSERT_EQ(
      system(("cd " + ShellQuote(Path("t")) + " && zip -qr " + ShellQuote(made) + " .").c_str()),
      0);
  // The target folder does not exist yet; extraction has to create it along with sub.
  EXPECT_EQ(harness_.Run("ZipExtract(" + Quoted(made) + ", " + Quoted(Path("back")) + ")"), "");
  EXPECT_EQ(ReadBytes(Path("back/one.txt")), "first file");
  EXPECT_EQ(ReadBytes(Path("back/sub/two.bin")), ReadBytes(Path("t/sub/two.bin")));

  // A name that climbs out of the folder refuses the whole archive.
  const std::string evil = Path("evil.zip");
  // The harmless entry is put first on purpose: if names were checked one at a time during
  // unpacking, ok.txt would already be on disk when the second entry is refused.
  ASSERT_EQ(system(("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w');"
                    " z.writestr('ok.txt','ok'); z.writestr('../x.txt','out'); z.close()\" " +
                    ShellQuote(evil))
                       .c_str()),
            0);
  EXPECT_EQ(harness_.Run("ZipExtract(" + Quoted(evil) + ", " + Quoted(Path("in/deep")) + ")")
                .rfind("!! status 3\n", 0),
            0u);
  // Seen from in/deep, the name ../x.txt leads to in/x.txt, so that is where an escaped file would
  // appear.
  EXPECT_FALSE(std::filesystem::exists(Path("in/x.txt")));
  EXPECT_FALSE(std::filesystem::exists(Path("in/deep/ok.txt")));
}

TEST_F(FileFunctionsTest, CommandLineWords) {
  // ProcessCommandLine gives access to one value for the whole process, so a copy is kept and put
  // back at the end. The checks between are ones that do not end the test, so the last line is
  // reached even when they fail.
  const BmStr saved = ProcessCommandLine();
  // The quotes hold a word with a space together and are not part of the result, which gives two
  // words and not three.
  ProcessCommandLine() = BmStr::FromText("\"one word\" -x=1");
  EXPECT_EQ(harness_.Run("return ArrayMerge(GetCommandLineArgs(), 'This', '|')"),
            "=> one word|-x=1\n");
  ProcessCommandLine() = BmStr();
  EXPECT_EQ(harness_.Run("return GetCommandLineArgs().length"), "=> 0\n");
  ProcessCommandLine() = saved;
}

TEST_F(FileFunctionsTest, SafeScriptsReachNoFile) {
  // The fixture's own harness runs with the full set of names, so this test makes one for the Safe
  // environment.
  ScriptHarness safe(true);
  // Two kinds of refusal appear here. FileName is known but rejects the caller with status 21,
  // while the functions in the loop below are not defined at all and fail with status 8.
  // UrlFileName just works on text and stays usable.
  EXPECT_EQ(safe.Run("FileName('/a/b')").rfind("!! status 21\n", 0), 0u);
  EXPECT_EQ(safe.Run("return UrlFileName('http://h/a/b')"), "=> b\n");
  // The single argument would be too few for CopyFile, but that does not matter: the name is not
  // found, so the arguments are never judged.
  for (const char* name : {"FileSize", "LoadFileData", "CopyFile", "ReadDirectory"}) {
    const std::string out = safe.Run(std::string("return ") + name + "('/a')");
    EXPECT_EQ(out.rfind("!! status 8\n" + std::string(name) + "() not defined", 0), 0u) << out;
  }
}

}  // namespace
