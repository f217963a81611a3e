/*
 * Packs and unpacks zip archives in a temporary folder and checks the results with independent
 * tools, so that a mistake shared by writer and reader cannot hide. Archives from
 * CreateZipViaDotNet are listed and tested by unzip, while ExtractZipViaDotNet is fed archives
 * made by Python's zipfile. Both return 0 on success; the failures here return 3, a status from
 * which FilePathOf gives the archive's path. The refusal tests also look at the disk, because a
 * failed call must leave neither a partial archive nor files outside the target.
 */
#include "host/zip_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/bm_error_info.h"
#include "base/thread_error.h"
#include "support/command_peer.h"
#include "support/file_test_folder.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte as stored. A file that cannot be opened reads as an empty string,
// so a comparison with expected text fails instead of crashing.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Uses EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns one.
OwnedStrArray List(const std::vector<std::string>& paths) {
  OwnedStrArray list;
  for (const std::string& path : paths) EXPECT_EQ(AppendStringCopy(&list, S(path)), 0);
  return list;
}

// Entry names of an archive as unzip lists them, one per line, sorted.
std::string EntryNames(const std::string& zip) {
  return RunCommand("unzip -Z1 " + ShellQuote(zip) + " | LC_ALL=C sort");
}

// Runs a Python program that writes an archive with zipfile; argv[1] is
// the archive's path.
void MakeArchiveWithPython(const std::string& program, const std::string& zip) {
  // Quoting hands the whole multi-line program to python3 as one argument. A failed ASSERT here
  // leaves only this helper; the calling test goes on and fails at its own checks.
  std::string command = "python3 -c " + ShellQuote(program) + " " + ShellQuote(zip);
  ASSERT_EQ(system(command.c_str()), 0) << command;
}

// gtest builds a new fixture for each test, so every test works in its own folder and may reuse
// names such as out.zip.
class ZipArchiveTest : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path Path(const std::string& relative) const { return dir_.path() / relative; }
  void Write(const std::string& relative, const std::string& bytes) const {
    fs::create_directories(Path(relative).parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // next call reads them. An existing file is replaced.
    std::ofstream(Path(relative), std::ios::binary) << bytes;
  }
};

TEST_F(ZipArchiveTest, CreatedArchiveVerifiesAndNamesEntriesBelowTheBase) {
  // The length is given because the data starts with a null byte, at which a plain C string would
  // end. The eight bytes also hold a CR LF pair, which any text conversion would change.
  std::string binary("\0\x01\xFFzip\r\n", 8);
  Write("src/a.txt", "alpha");
  Write("src/sub/b.bin", binary);
  Write("src/tree/c.txt", "gamma");
  Write("src/tree/deep/d.txt", std::string(100000, 'd'));
  Write("elsewhere/e.txt", "outside");
  // The literal is split after the second escape because "b" and "e" are hex digits and would
  // otherwise be read as part of it.
  Write(
      "src/\xC3\xBC"
      "ber.txt",
      "utf-8 name");
  std::string zip = Path("out.zip").string();

  int status = CreateZipViaDotNet(
      S(zip),
      List({Path("src/a.txt"), Path("src/sub/b.bin"), Path("src/tree"), Path("elsewhere/e.txt"),
            Path("src/\xC3\xBC"
                 "ber.txt")}),
      S(Path("src").string()));
  ASSERT_EQ(status, 0);
  EXPECT_EQ(system(("unzip -tq " + ShellQuote(zip) + " >/dev/null").c_str()), 0);
  // A file outside the base is named by its name alone; a folder brings
  // its tree; the non-ASCII name stays UTF-8.
  EXPECT_EQ(EntryNames(zip),
            "a.txt\ne.txt\nsub/b.bin\ntree/\ntree/c.txt\ntree/deep/\ntree/deep/d.txt\n"
            "\xC3\xBC"
            "ber.txt");
  // The bytes are compared as hex text, since they include a null and line ends that shell output
  // does not carry reliably.
  EXPECT_EQ(RunCommand("unzip -p " + ShellQuote(zip) + " sub/b.bin | od -An -tx1 | tr -d ' \\n'"),
            "0001ff7a69700d0a");
}

// Links met inside a packed folder: one that leads inside is packed, one
// that leads elsewhere is left out, and a link back to the folder itself
// ends instead of walking for ever.
TEST_F(ZipArchiveTest, LinksInsideAFolderStayInsideIt) {
  Write("tree/a.txt", "alpha");
  Write("outside/secret.txt", "secret");
  // Relative link targets resolve from the link's own folder: "a.txt" is tree/a.txt, "../outside"
  // is the sibling folder, and "." is tree itself.
  fs::create_symlink("a.txt", Path("tree/inner_link.txt"));
  fs::create_symlink("../outside", Path("tree/out"));
  fs::create_symlink("../outside/secret.txt", Path("tree/out_file.txt"));
  fs::create_symlink(".", Path("tree/again"));
  std::string zip = Path("out.zip").string();
  ASSERT_EQ(CreateZipViaDotNet(S(zip), List({Path("tree")}), S(dir_.path().string())), 0);
  EXPECT_EQ(EntryNames(zip), "tree/\ntree/a.txt\ntree/inner_link.txt");
  // The link is packed as the contents of its target; an entry stored as a link would print
  // "a.txt" here.
  EXPECT_EQ(RunCommand("unzip -p " + ShellQuote(zip) + " tree/inner_link.txt"), "alpha");
}

TEST_F(ZipArchiveTest, BaseFolderDefaultsToTheFirstFilesFolder) {
  Write("one/x.txt", "x");
  Write("one/two/y.txt", "y");
  std::string zip = Path("out.zip").string();
  // With an empty base, the folder of the first path, one/, becomes the base, which is why the
  // second file is named two/y.txt.
  ASSERT_EQ(CreateZipViaDotNet(S(zip), List({Path("one/x.txt"), Path("one/two/y.txt")}), BmStr()),
            0);
  EXPECT_EQ(EntryNames(zip), "two/y.txt\nx.txt");
}

TEST_F(ZipArchiveTest, EmptyListWritesAnArchiveWithoutEntries) {
  std::string zip = Path("empty.zip").string();
  ASSERT_EQ(CreateZipViaDotNet(S(zip), OwnedStrArray(), BmStr()), 0);
  // 22 bytes is the size of a zip end-of-central-directory record without a comment, the least a
  // valid archive can hold.
  EXPECT_EQ(fs::file_size(zip), 22u);
  EXPECT_EQ(ExtractZipViaDotNet(S(zip), S(Path("out").string())), 0);
  EXPECT_TRUE(fs::is_empty(Path("out")));
}

// The good file comes first, so the failure arises with work already accepted, yet no archive may
// remain. The error names the archive, not the missing file.
TEST_F(ZipArchiveTest, MissingListedFileLeavesNoArchive) {
  Write("a.txt", "a");
  std::string zip = Path("out.zip").string();
  int status = CreateZipViaDotNet(S(zip), List({Path("a.txt"), Path("missing.txt")}), BmStr());
  EXPECT_EQ(status, 3);
  EXPECT_EQ(FilePathOf(status), zip);
  EXPECT_FALSE(fs::exists(zip));
}

TEST_F(ZipArchiveTest, ExtractsAPythonArchiveByteForByte) {
  std::string zip = Path("py.zip").string();
  MakeArchiveWithPython(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("top.txt", "top level\n", zipfile.ZIP_STORED)
    z.writestr("dir/", "")
    z.writestr("dir/inner/data.bin", bytes(range(256)) * 300, zipfile.ZIP_DEFLATED)
    z.writestr("implicit/folder/file.txt", "parents made on the way", zipfile.ZIP_DEFLATED)
    z.writestr("\u00e4\u00f6\u00fc.txt", "utf-8 name")
    z.writestr("windows\\style.txt", "backslash separator")
)",
                        zip);
  std::string out = Path("out/nested").string();  // made on the way
  ASSERT_EQ(ExtractZipViaDotNet(S(zip), S(out)), 0);

  std::string all;
  for (int i = 0; i < 300; ++i)
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(ReadAll(Path("out/nested/top.txt")), "top level\n");
  EXPECT_TRUE(fs::is_directory(Path("out/nested/dir")));
  EXPECT_EQ(ReadAll(Path("out/nested/dir/inner/data.bin")), all);
  EXPECT_EQ(ReadAll(Path("out/nested/implicit/folder/file.txt")), "parents made on the way");
  EXPECT_EQ(ReadAll(Path("out/nested/\xC3\xA4\xC3\xB6\xC3\xBC.txt")), "utf-8 name");
  EXPECT_EQ(ReadAll(Path("out/nested/windows/style.txt")), "backslash separator");
}

TEST_F(ZipArchiveTest, RoundTripReplacesExistingFiles) {
  Write("src/f.txt", "new contents");
  std::string zip = Path("rt.zip").string();
  ASSERT_EQ(CreateZipViaDotNet(S(zip), List({Path("src/f.txt")}), BmStr()), 0);
  // The old text is longer than the new, so writing over it without truncating would leave a
  // visible tail.
  Write("out/f.txt", "older and longer contents");
  ASSERT_EQ(ExtractZipViaDotNet(S(zip), S(Path("out").string())), 0);
  EXPECT_EQ(ReadAll(Path("out/f.txt")), "new contents");
}

TEST_F(ZipArchiveTest, EntriesLeavingTheTargetRefuseTheWholeArchive) {
  const std::vector<std::string> bad_names = {"../x",       "/abs/x", "a/../../x",
                                              "ok/../../x", "..\\x",  "\\abs"};
  // One archive per name, each with a harmless entry first: nothing at all
  // may be written.
  std::string names;
  for (const std::string& bad : bad_names) names += " " + ShellQuote(bad);
  std::string program =
      "import sys, zipfile\n"
      "for i, name in enumerate(sys.argv[2:]):\n"
      "    with zipfile.ZipFile('%s/slip%d.zip' % (sys.argv[1], i), 'w') as z:\n"
      "        z.writestr('first.txt', 'harmless')\n"
      "        z.writestr(zipfile.ZipInfo(name), 'escaped')\n";
  std::string command =
      "python3 -c " + ShellQuote(program) + " " + ShellQuote(dir_.path().string()) + names;
  ASSERT_EQ(system(command.c_str()), 0);
  for (size_t i = 0; i < bad_names.size(); ++i) {
    SCOPED_TRACE(bad_names[i]);
    std::string zip = Path("slip" + std::to_string(i) + ".zip").string();
    // The target is two folders deep so that escapes land where they can be seen: from
    // target/inner, both "../x" and "a/../../x" would reach target/x. The absence of first.txt
    // shows that all names are checked before anything is written.
    int status = ExtractZipViaDotNet(S(zip), S(Path("target/inner").string()));
    EXPECT_EQ(status, 3);
    EXPECT_EQ(FilePathOf(status), zip);
    EXPECT_FALSE(fs::exists(Path("target/inner/first.txt")));
    EXPECT_FALSE(fs::exists(Path("target/x")));
    EXPECT_FALSE(fs::exists(Path("x")));
    EXPECT_FALSE(fs::exists("/abs"));
  }
}

TEST_F(ZipArchiveTest, LinkInAFilesPlaceIsNotFollowed) {
  Write("victim.txt", "unchanged");
  Write("src/f.txt", "payload");
  std::string zip = Path("l.zip").string();
  ASSERT_EQ(CreateZipViaDotNet(S(zip), List({Path("src/f.txt")}), BmStr()), 0);
  fs::create_directories(Path("out"));
  fs::create_symlink(Path("victim.txt"), Path("out/f.txt"));
  // A regular file in this place is replaced, but a link fails the extraction, as writing through
  // it would change victim.txt outside the target.
  EXPECT_EQ(ExtractZipViaDotNet(S(zip), S(Path("out").string())), 3);
  EXPECT_EQ(ReadAll(Path("victim.txt")), "unchanged");
}

TEST_F(ZipArchiveTest, UnreadableArchivesFail) {
  Write("garbage.zip", "this is no zip archive at all");
  for (const std::string& zip : {Path("missing.zip").string(), Path("garbage.zip").string()}) {
    SCOPED_TRACE(zip);
    int status = ExtractZipViaDotNet(S(zip), S(Path("out").string()));
    EXPECT_EQ(status, 3);
    EXPECT_EQ(FilePathOf(status), zip);
  }
  // The target folder is not created until the archive has proved readable.
  EXPECT_FALSE(fs::exists(Path("out")));
}

}  // namespace
