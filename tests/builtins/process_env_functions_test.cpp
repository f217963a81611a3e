// Processes, environment variables and thread cancellation through the
// real engine, with /bin/sh as the child. Restricted applications run in
// the real program (builtin_program_test.cpp).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "builtins_fixture.h"
#include "script/script_harness.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

// Starts real child processes, reads environment variables and cancels script threads, judging all
// of it by the text a script prints. ExpectCases runs a table in order in one harness, and some
// checks after a table depend on files its scripts left behind. The last test goes through the
// same functions from a field expression, where they are refused.
class ProcessEnvFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  // Failures are compared by their beginning and other results in full, so a message may go on
  // after the expected part; text that follows needs a check of its own, as with the child's error
  // output below.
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
  ScriptHarness harness_;
};

TEST_F(ProcessEnvFunctionsTest, ProcessesAndTheirExitCodes) {
  TempDir dir;
  const std::string out_file = (dir.path() / "env.txt").string();
  // The wait flag may stand alone, in any case, or as 1 or true; with "yes" the call doesn't wait
  // and returns undefined. exitCodeException waits by itself, which is why stdErr is accepted next
  // to it but refused alone. The sys flag lets the program be named without its path. In the
  // environment case "0 0" is the exit code, then the position of A=1, the first line of the file.
  ExpectCases({
      {"return ProcessExecute('/bin/sh', '-c \"exit 3\"', 'wait=1')", "=> 3\n"},
      {"return ProcessExecute('/bin/sh', '-c \"exit 0\"', 'wait=true')", "=> 0\n"},
      {"return ProcessExecute('/bin/sh', '-c \"exit 3\"', 'WAIT')", "=> 3\n"},
      {"return ProcessExecute('/bin/sh', '-c \"exit 3\"', 'wait=yes') === undefined", "=> true\n"},
      {"ProcessExecute('/bin/sh', '-c \"exit 3\"', 'exitCodeException=1')",
       "!! status 8\nProcess sh exited with code 3"},
      {"ProcessExecute('/bin/sh', '-c \"echo oops >&2; exit 4\"', 'exitCodeException=1;stdErr')",
       "!! status 8\nProcess sh exited with code 4"},
      {"ProcessExecute('/bin/sh', '', 'stdErr')",
       "!! status 8\nReading stderr requires 'wait' flag"},
      {"ProcessExecute('/bin/sh', '', 'bad name=1')", "!! status 8\nInvalid options."},
      {"return ProcessExecute('sh', '-c \"exit 5\"', 'sys;wait')", "=> 5\n"},
      {"ProcessExecute('/no/such/program', '', 'wait')", "!! status 20\n"},
      {"ProcessExecute()", "!! status 16\n"},
      {"return ProcessExecute('/bin/sh', '-c \"env > " + out_file +
           "\"', 'wait', {A: '1'}) + ' ' +"
           " LoadFileData('" +
           out_file + "').indexOf('A=1')",
       "=> 0 0\n"},
      {"ShellExecute('open', '/tmp', '', [1])", "!! status 8\nInvalid argument #4"},
      {"ShellExecute('open', 'x-local://a', '', {wait: 1})", "!! status 8\nValue is not boolean"},
  });
  // Runs the failing command again, because the table compared only the start of the message and
  // the child's error text comes after it.
  const std::string details = harness_.Run(
      "ProcessExecute('/bin/sh', '-c \"echo oops >&2; exit 4\"', 'exitCodeException=1;stdErr')");
  EXPECT_NE(details.find("oops"), std::string::npos) << details;
  // The child gets exactly the listed variables and SystemRoot.
  std::string names;
  // Reads the file written by the environment case in the table above, so it has to stay after
  // that table.
  for (const std::string& line : {std::string("A=1"), std::string("SystemRoot=")}) {
    EXPECT_NE(harness_.Run("return LoadFileData('" + out_file + "')").find(line), std::string::npos)
        << line;
  }
  // HOME is missing, so the child doesn't inherit this process's variables once an object of its
  // own is given.
  EXPECT_EQ(harness_.Run("return LoadFileData('" + out_file + "').indexOf('HOME=')"), "=> -1\n");
}

TEST_F(ProcessEnvFunctionsTest, EnvironmentAndStatelessContext) {
  // Changes this process's own environment, which the script function reads. The second name is
  // removed first so that the unset case doesn't depend on how the tests were started.
  setenv("TARVO_TEST_VALUE", "abc", 1);
  unsetenv("TARVO_TEST_UNSET");
  ExpectCases({
      {"return GetSysEnvironmentVariable('TARVO_TEST_VALUE')", "=> abc\n"},
      {"return '[' + GetSysEnvironmentVariable('TARVO_TEST_UNSET') + ']'", "=> []\n"},
      {"return GetHttpInfo().length", "=> 0\n"},
      {"return SetSecurityContext(1, 2) === undefined && GetActiveThreadIncumbency() === undefined",
       "=> true\n"},
      {"GetSysEnvironmentVariable()", "!! status 16\n"},
  });
}

TEST_F(ProcessEnvFunctionsTest, CancellingAScriptThreadByItsIdentifier) {
  // Zero and an identifier no thread has are ignored without an error. In the last case the first
  // loop waits up to 6000 * 10 ms = 60 seconds for the thread to run, since cancelling it sooner
  // could miss it; the second gives it as long to stop. The 60-second sleep keeps the thread busy
  // until the cancel arrives.
  ExpectCases({
      {"CancelThreadByUniqueId(0)", ""},
      {"CancelThreadByUniqueId(5000000000)", ""},
      {"CancelThreadByUniqueId('x')", "!! status 3\n"},
      {"CancelThreadByUniqueId()", "!! status 16\n"},
      {"var t = Thread(); t.EvalCode('Param.slept = 1; try { Sleep(60000); } catch (e) {"
       " Param.code = e.number; }');"
       " for (var i = 0; i < 6000 && !t.IsRunning; i++) Sleep(10);"
       " CancelThreadByUniqueId(t.UniqueThreadId);"
       " for (var j = 0; j < 6000 && t.IsRunning; j++) Sleep(10);"
       " return t.IsCancelled + ' ' + t.IsRunning",
       "=> true false\n"},
  });
}

// ArrayExtract evaluates its second argument as an expression for each element, which makes a
// restricted child of the calling script. Every listed call has to end with status 21, including
// those without arguments and those that take none.
TEST_F(ProcessEnvFunctionsTest, RestrictedChildrenOfGlobalAreRefused) {
  // A field expression runs restricted under the Global caller.
  for (const char* call :
       {"GetSysEnvironmentVariable(\\'PATH\\')", "SetSecurityContext()", "GetSecurityContext()",
        "SetActiveThreadIncumbency()", "GetActiveThreadIncumbency()", "GetHttpInfo()",
        "CancelThreadByUniqueId(0)", "ProcessExecute(\\'/bin/true\\')",
        "ShellExecute(\\'open\\', \\'/tmp\\')", "HttpRequest(\\'http://127.0.0.1:1/\\')",
        "SetHttpCookie(\\'http://h/\\', \\'a\\', \\'1\\')", "SetTcpDefaultConnTimeout(1)",
        "GetCurProcessUsedMemorySize()", "CollectMemory()", "ParseStoredOleObject(\\'\\')"}) {
    // The calls write their inner quotes with a backslash, because they are placed inside a text
    // that the script itself puts in single quotes.
    const std::string out = harness_.Run(std::string("ArrayExtract([1], '") + call + "')");
    EXPECT_EQ(out.rfind("!! status 21\n", 0), 0u) << call << "\n" << out;
  }
}

}  // namespace

namespace {

// The second field of statm is the resident size in pages; the factor turns it into bytes and
// holds for 4 KiB pages.
std::string ReadStatmResidentBytes() {
  return RunCommand("awk '{print $2 * 4096}' /proc/" + std::to_string(getpid()) + "/statm");
}

// Checks two functions against outside sources: the memory figure against the kernel's own count,
// and the parser of stored objects against files that a Python script packs byte by byte.
class MemoryOleFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  ScriptHarness harness_;
};

TEST_F(MemoryOleFunctionsTest, ResidentSizeAndCollection) {
  const std::string out = harness_.Run("return GetCurProcessUsedMemorySize()");
  ASSERT_EQ(out.rfind("=> ", 0), 0u) << out;
  const double ours = std::stod(out.substr(3));
  const double statm = std::stod(ReadStatmResidentBytes());
  // The two readings are taken at different moments, with a child process started in between, so a
  // tenth either way is allowed.
  EXPECT_GT(ours, statm * 0.9);
  EXPECT_LT(ours, statm * 1.1);
  EXPECT_EQ(
      harness_.Run("return CollectMemory() + ' ' + CollectMemory('x') + ' ' + CollectMemory(true)"),
      "=> true true true\n");
}

TEST_F(MemoryOleFunctionsTest, StoredObjectsBuiltByPython) {
  TempDir dir;
  // Every file has an outer header, 20 fixed bytes followed by the object name and the class name,
  // and then the object itself. For "Package" the header size is 20 + 3 + 7 = 30. The payload runs
  // through all 256 byte values three times and ends in a zero and "end", 772 bytes in all, so a
  // parser that stops at a zero byte would lose data.
  const std::string builder =
      dir.WriteFile("ole.py",
                    "import struct, sys, os\n"
                    "d = sys.argv[1]\n"
                    "def outer(cls, count_zero):\n"
                    "    name = b'obj'\n"
                    "    c = cls + (b'\\0' if count_zero else b'')\n"
                    "    size = 20 + len(name) + len(c)\n"
                    "    return struct.pack('<HHIHHHHI', 0x1C15, size, 2, len(name), len(c), 20, "
                    "20 + len(name), 0) + name + c\n"
                    "def ole(cls, native):\n"
                    "    return struct.pack('<III', 0x0501, 2, len(cls) + 1) + cls + b'\\0' + "
                    "struct.pack('<III', 0, 0, len(native)) + native\n"
                    "data = bytes(range(256)) * 3 + b'\\0end'\n"
                    "pkg = struct.pack('<H', 2) + b'report.bin\\0' + b'C:\\\\src\\\\report.bin\\0' "
                    "+ struct.pack('<II', 0, 0) + b'C:\\\\tmp\\\\report.bin\\0' + "
                    "struct.pack('<I', len(data)) + data\n"
                    "whole = outer(b'Package', False) + ole(b'Package', pkg)\n"
                    "open(os.path.join(d, 'package.ole'), 'wb').write(whole)\n"
                    "open(os.path.join(d, 'zero.ole'), 'wb').write(outer(b'Package', True) + "
                    "ole(b'Package', pkg))\n"
                    "open(os.path.join(d, 'other.ole'), 'wb').write(outer(b'Paint.Picture', False) "
                    "+ ole(b'PBrush', b'native\\0bytes'))\n"
                    "open(os.path.join(d, 'cut.ole'), 'wb').write(whole[:-10])\n"
                    "open(os.path.join(d, 'bad.ole'), 'wb').write(b'\\0\\0' + whole[2:])\n"
                    "open(os.path.join(d, 'tiny.ole'), 'wb').write(struct.pack('<HH', 0x1C15, 2) + "
                    "b'\\xff' * 64)\n"
                    "open(os.path.join(d, 'data.hex'), 'w').write(data.hex().upper())\n");
  // The files must exist before anything is parsed, so a failing Python run ends the test here.
  ASSERT_EQ(
      system(("python3 " + ShellQuote(builder) + " " + ShellQuote(dir.path().string())).c_str()),
      0);
  const std::string folder = dir.path().string() + "/";
  std::ifstream hex_file(folder + "data.hex");
  std::string data_hex;
  // Python writes the hex on one line and in capitals, the form HexData prints, so the two can be
  // compared as text.
  std::getline(hex_file, data_hex);
  auto parse = [&](const std::string& name, const std::string& expression) {
    return harness_.Run("var o = ParseStoredOleObject(LoadFileData('" + folder + name +
                        "')); return " + expression);
  };
  EXPECT_EQ(parse("package.ole", "o.Class + '|' + o.FileName + '|' + HexData(o.Data)"),
            "=> Package|report.bin|" + data_hex + "\n");
  // In this file the header counts the closing zero as part of the class name, and the parser
  // keeps it: 7 letters and the zero make 8.
  EXPECT_EQ(parse("zero.ole", "o.Class.length + '|' + o.FileName"), "=> 8|report.bin\n");
  // The class comes from the outer header and not from the inner "PBrush". An object that isn't a
  // package has no file name and returns its raw bytes: 6 + 1 + 5 = 12 bytes, so the first 24 hex
  // digits are compared.
  EXPECT_EQ(parse("other.ole", "o.Class + '|' + o.FileName + '|' + HexData(o.Data)"),
            "=> Paint.Picture||" + std::string("6E617469766500627974657300").substr(0, 24) + "\n");
  // Data that ends 10 bytes early is status 3, whereas a damaged header is status 13.
  EXPECT_EQ(parse("cut.ole", "1").rfind("!! status 3\n", 0), 0u);
  EXPECT_EQ(parse("bad.ole", "1").rfind("!! status 13\n", 0), 0u);
  // The signature is right, but the header claims a size of 2, less than its own 20 fixed bytes.
  EXPECT_EQ(parse("tiny.ole", "1").rfind("!! status 13\n", 0), 0u);
  EXPECT_EQ(harness_.Run("ParseStoredOleObject()").rfind("!! status 16\n", 0), 0u);
}

}  // namespace
