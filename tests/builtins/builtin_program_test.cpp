// The built-in functions in the real program: a console script of the
// running `tarvo` reaches the names its start-up bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/daemon_state.h"
#include "net/net_test_peer.h"
#include "support/command_peer.h"

namespace {

// Runs the program with the console lines on its standard input and
// returns what it wrote; the program ends with "quit".
std::string RunConsole(const TempDir& dir, const std::string& script, const std::string& after = "",
                       const std::string& settings = "") {
  // The script, the settings and the logs all land in the caller's folder, so a test can read the
  // logs after the run. A second run in the same folder overwrites the first two.
  std::string path = dir.WriteFile("check.js", script);
  // The extra settings are appended as they stand, so each must be a whole line ending in a
  // newline. The port is asked for anew on each run.
  std::string ini =
      dir.WriteFile("Tarvo.ini", "APP-ID: builtins\nPORT: " + std::to_string(nettest::FreePort()) +
                                     "\nLOG-DIR: " + (dir.path() / "logs").string() +
                                     "\nX-SHELL-COMMAND: ShellEval\n" + settings);
  std::string program = std::string(getenv("TARVO_BIN")) + "/tarvo";
  // The shell's printf writes two console lines, "x-shell" with the script's path and then "quit".
  // The path is an argument for %s, so a percent sign in it is not read as a format. The timeout
  // ends a program that ignores "quit", and error output joins the result. The text in "after"
  // continues the same shell line and can therefore read $?.
  return RunCommand("printf 'x-shell %s\\nquit\\n' " + ShellQuote(path) + " | timeout 120 " +
                    ShellQuote(program) + " -ini=" + ShellQuote(ini) + " 2>&1" + after);
}

// The script's own lines: the server's stamped console lines ("dd.mm.yyyy
// hh:mm:ss  ...") come from its own thread and may fall between them.
std::string ScriptLines(const std::string& out) {
  // Works line by line, keeping each line's newline, so that several expected lines can be
  // searched for as one block.
  std::string kept;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    // Steps past the newline, or to the end of the text when the last line has none. The end is
    // thus beyond the start on each pass and the loop finishes.
    end = end == std::string::npos ? out.size() : end + 1;
    const std::string line = out.substr(start, end - start);
    // The length test comes first and keeps the index checks inside the line. In "dd.mm.yyyy
    // hh:mm:ss  " the dots are at 2 and 5, the space at 10, the colons at 13 and 16, and the two
    // spaces at 19 and 20.
    const bool stamped = line.size() > 21 && line[2] == '.' && line[5] == '.' &&
                         line[10] == ' ' && line[13] == ':' && line[16] == ':' &&
                         line.compare(19, 2, "  ") == 0;
    if (!stamped) kept += line;
    start = end;
  }
  return kept;
}

// Each printed line starts with its own word and is looked for separately, so server lines between
// them do no harm.
TEST(BuiltinProgramTest, ConsoleScriptsReachTheBuiltInNames) {
  TempDir dir;
  std::string out =
      RunConsole(dir,
                 "print('global ' + (StrLen != null) + ' ' + (Cancel != null) + ' ' +"
                 " (CollectCallMap != null));\n"
                 "print('hosted ' + (DotNetCoreHost != null));\n"
                 "print('built ' + System.IsX64 + ' ' + Date(2024, 2, 31).Day + ' ' +"
                 " PlainSeq(3).length + ' ' + IsCancelError('Action cancelled'));\n"
                 "print('urls ' + UrlEncode('a b/c') + ' ' + AbsoluteUrl('d/../e'));\n"
                 "print('values ' + StrInt(1234567, 9, true) + ' ' +"
                 " StrHexColor('255,128,0') + ' ' + SqlLiteral(\"O'B\"));\n");
  EXPECT_NE(out.find("global true true true\n"), std::string::npos) << out;
  EXPECT_NE(out.find("hosted true\n"), std::string::npos) << out;
  // Date keeps day 31 for February here too, as it does not check the day against the month.
  EXPECT_NE(out.find("built true 31 3 true\n"), std::string::npos) << out;
  // StrInt pads 1234567 to nine digits and groups them by threes. StrHexColor turns 255, 128 and 0
  // into FF, 80 and 00, and SqlLiteral doubles the inner quote.
  EXPECT_NE(out.find("values 001 234 567 FF8000 'O''B'\n"), std::string::npos) << out;
  // The relative address is resolved against the folder of check.js, and "d/.." cancels out,
  // leaving "e" in that folder.
  EXPECT_NE(out.find("urls a%20b%2Fc file://" + (dir.path() / "e").string() + "\n"),
            std::string::npos)
      << out;
}

TEST(BuiltinProgramTest, SimulateCrashLogsAndEndsTheProgramAtOnce) {
  TempDir dir;
  // The echo runs in the same shell after the pipeline and prints the status of its last command,
  // which is the program under timeout.
  std::string out =
      RunConsole(dir, "SimulateCrash();\nprint('still running');\n", "; echo \"exit=$?\"");
  EXPECT_NE(out.find("!!! SIMULATING CRASH..."), std::string::npos) << out;
  // The print follows SimulateCrash in the script, so its text would appear if the call returned.
  EXPECT_EQ(out.find("still running"), std::string::npos) << out;
  EXPECT_EQ(out.find("exit=0"), std::string::npos) << out;
  // Proves that the echo ran; without it the check for "exit=0" would also pass on output with no
  // status at all.
  EXPECT_NE(out.find("exit="), std::string::npos) << out;
}

// The code cache the start-up builds from the settings is native: a long
// text is parsed once per calling file, and a page of the same text gets
// its own tree.
TEST(BuiltinProgramTest, TheCodeCacheServesEvaluationsOfLongTexts) {
  TempDir dir;
  // The comment pads the text to 8 + 60 + 2 = 70 characters, over the minimum of 64 set below,
  // without changing the value 42.
  const std::string text = "6 * 7 /*" + std::string(60, 'x') + "*/";
  std::string out = RunConsole(dir,
                               "print('eval ' + eval('" + text + "') + ' ' + eval('" + text +
                                   "'));\n"
                                   "print('page ' + EvalCodePage('" +
                                   text + "'));\n",
                               "", "CODE-CACHE: 1\nCODE-CACHE-MIN-SIZE: 64\n");
  EXPECT_NE(out.find("eval 42 42\n"), std::string::npos) << out;
  // The page has no code marks in it, so it comes out as plain text, although eval of the same
  // text gave 42. A tree shared between the two would break one of these lines.
  EXPECT_NE(out.find("page " + text + "\n"), std::string::npos) << out;
  std::string log;
  // Joins every file of the log folder, so the check does not depend on the name of the log.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "logs")) {
    log += dir.ReadFile(("logs/" + entry.path().filename().string()).c_str());
  }
  EXPECT_NE(log.find("Code Cache Initialized. Minimal code size: 64"), std::string::npos) << log;
}

// In a windows-1251 application a letter is one byte: lengths, ranges and
// case work on the code page's bytes (the script file and the expected
// lines go through iconv).
TEST(BuiltinProgramTest, StringFunctionsInAWindows1251Application) {
  TempDir dir;
  // The letters are written as UTF-8 bytes, two for each, so a function that counted or cut the
  // wrong units would give other numbers. StrRangePos(…, 1, 2) returns just the second letter:
  // positions start at 0 and the end is not included.
  const std::string utf8 =
      dir.WriteFile("check.utf8",
                    "print('up ' + StrUpperCase('\xD0\xB6\xD1\x83\xD0\xBA') + ' ' +"
                    " StrLowerCase('\xD0\x96\xD0\xA3\xD0\x9A'));\n"
                    "print('title ' + StrTitleCase('\xD0\xB8\xD0\x92\xD0\x90\xD0\x9D') + ' ' +"
                    " StrNonTitleCase('\xD0\x98\xD0\x92\xD0\x90\xD0\x9D'));\n"
                    "print('len ' + StrLen('\xD0\xB6\xD1\x83\xD0\xBA') + ' ' +"
                    " StrCharCount('\xD0\xB6\xD1\x83\xD0\xBA') + ' ' +"
                    " StrRangePos('\xD0\xB6\xD1\x83\xD0\xBA', 1, 2));\n"
                    "print('rate ' + StrWordMatchRating('\xD0\xBA\xD0\xBE\xD1\x88\xD0\xBA\xD0\xB0',"
                    " '\xD0\xBA\xD0\xBE\xD1\x88\xD0\xBA\xD0\xB8'));\n"
                    "print('words ' + TextInt(1001, 1));\n");
  const std::string script = RunCommand("iconv -f utf-8 -t windows-1251 " + ShellQuote(utf8));
  // StrNonTitleCase lowers the first letter and leaves the others as they are, while StrTitleCase
  // also lowers the rest. The second argument 1 of TextInt gives the feminine forms of the number
  // words.
  const std::string expected = dir.WriteFile(
      "expected.utf8",
      "up \xD0\x96\xD0\xA3\xD0\x9A \xD0\xB6\xD1\x83\xD0\xBA\n"
      "title \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\xB8\xD0\x92\xD0\x90\xD0\x9D\n"
      "len 3 3 \xD1\x83\nrate 1\n"
      "words \xD0\xBE\xD0\xB4\xD0\xBD\xD0\xB0 \xD1\x82\xD1\x8B\xD1\x81\xD1\x8F\xD1\x87\xD0\xB0"
      " \xD0\xBE\xD0\xB4\xD0\xBD\xD0\xB0\n");
  const std::string lines = RunCommand("iconv -f utf-8 -t windows-1251 " + ShellQuote(expected));
  // Also guards the search below: had iconv failed and returned nothing, an empty string would be
  // found in any output.
  ASSERT_EQ(lines.size(), 66u);  // one byte per letter
  // The expected lines are searched for as one block, so stamped server lines have to be taken out
  // first.
  const std::string out =
      ScriptLines(RunConsole(dir, script + "\n", "", "CHARSET: windows-1251\n"));
  EXPECT_NE(out.find(lines), std::string::npos) << out;
}

// Runs a script written in UTF-8 as a windows-1251 application reads it and
// gives back what it printed in UTF-8; iconv converts both ways.
std::string RunWindows1251(const TempDir& dir, const std::string& utf8_script,
                           const std::string& settings = "") {
  // The test source holds its letters in UTF-8, so the script is converted before RunConsole
  // writes it as check.js.
  const std::string utf8 = dir.WriteFile("check.utf8", utf8_script);
  const std::string script = RunCommand("iconv -f utf-8 -t windows-1251 " + ShellQuote(utf8));
  const std::string out = RunConsole(dir, script + "\n", "", "CHARSET: windows-1251\n" + settings);
  // The output goes through a file, so that iconv gets the program's bytes unchanged.
  const std::string raw = dir.WriteFile("out.1251", out);
  // Stamped lines are dropped after the conversion; the stamp is plain ASCII and keeps its
  // positions.
  return ScriptLines(RunCommand("iconv -f windows-1251 -t utf-8 " + ShellQuote(raw)));
}

TEST(BuiltinProgramTest, NamesAndDateWordsInAWindows1251Application) {
  TempDir dir;
  // One surname with the arguments of PersonModLastname. Gender 0 selects the male forms and 1 the
  // female ones; case number 3 gives the dative, as in Иванов to Иванову.
  struct Decline {
    const char* surname;
    int gender;
    int case_number;
    const char* expected;
  };
  // The same surname may change for one gender only: Журавель becomes Журавелю for 0 and stays for
  // 1. Синих, Шмидт and the single letter Я stay as they are, and the capitals of ИВАНОВ are
  // normalised in the result.
  const Decline declines[] = {
      {"ИВАНОВ", 0, 3, "Иванову"},
      {"Иванов", 1, 3, "Иванов"},
      {"Петрова", 1, 3, "Петровой"},
      {"Рябинина", 1, 3, "Рябининой"},
      {"Белая", 1, 3, "Белой"},
      {"Журавель", 0, 3, "Журавелю"},
      {"Журавель", 1, 3, "Журавель"},
      {"Бугай", 0, 3, "Бугаю"},
      {"Борода", 0, 3, "Бороде"},
      {"Синих", 0, 3, "Синих"},
      {"Шмидт", 0, 3, "Шмидт"},
      {"пЕТРОВА", 1, 2, "Петрова"},
      {"Я", 0, 3, "Я"},
  };
  // The script and the expected text grow together, one line per row, so their order must stay the
  // same.
  std::string script;
  std::string expected;
  for (const Decline& d : declines) {
    script += "print('d ' + PersonModLastname('" + std::string(d.surname) + "', " +
              std::to_string(d.gender) + ", " + std::to_string(d.case_number) + "));\n";
    expected += "d " + std::string(d.expected) + "\n";
  }
  // The helper g turns null into the word 'null', so an undecided gender can be told from 0. The
  // organisation names differ only in their quotation marks and must all give the same display
  // name.
  script +=
      "function g(l, f, m) { var x = PersonGender(l, f, m); return x === null ? 'null' : x; }\n"
      "print('g ' + g('Иванова', 'Мария') + g('Иванов', 'Пётр') + g('Смит', 'Джон') +"
      " g('Смит', 'Иван') + g('Смит', 'Любовь') + g('Иванова', 'Мария', 'Ильич'));\n"
      "print('s ' + PersonShortName('Иванов', 'Иван', 'Петрович') + ' ' +"
      " PersonShortName('Иванов', ''));\n"
      "var plain = OrgDispName('ООО \"Ромашка\"');\n"
      "print('o ' + (OrgDispName('ООО «Ромашка»') == plain) + ' ' +"
      " (OrgDispName('ООО „Ромашка“') == plain) + ' ' + (OrgDispName('ООО \"\"Ромашка\"') == "
      "plain));\n"
      "print('p ' + StrDate(ParseDate('5 марта 2024')) + ' ' + StrLongDate(Date(2024, 3, 5)));\n"
      "try { PersonModLastname('Иванов', 'x', 3); } catch (e) { print('bad gender'); }\n";
  // The six genders run together as 1, 0, null, 0, 1, 0. Смит says nothing by itself, so the first
  // name decides, and Джон leaves it open. In the last call the patronymic Ильич outweighs both
  // the female surname and the first name.
  expected +=
      "g 10null010\n"
      "s Иванов И.П. Иванов\n"
      "o true true true\n"
      "p 05.03.2024 5 марта 2024 г.\n"
      "bad gender\n";
  const std::string out = RunWindows1251(dir, script);
  // One search for the whole block also checks the order of the lines and that nothing else was
  // printed between them.
  EXPECT_NE(out.find(expected), std::string::npos) << out;

  TempDir english;
  const std::string out_en = RunWindows1251(
      english, "print('e ' + PersonShortName('Иванов', 'Иван', 'Петрович'));\n", "LANGUAGE: en\n");
  // With English as the language the short name is the surname, a comma and the full first name,
  // without the patronymic.
  EXPECT_NE(out_en.find("e Иванов, Иван\n"), std::string::npos) << out_en;
}

TEST(BuiltinProgramTest, ArrayFunctionsOverDocumentElements) {
  // The document has two children under r, the group g and the plain text s. An element counts as
  // an array when it holds child elements of the g kind, not when it holds text. The last sort
  // runs over an object without the field x.
  const std::string script =
      "var d = OpenDocFromStr('<r><g><p><City>b</City><Age>3</Age></p>"
      "<p><City>B</City><Age>5</Age></p><p><City>a</City><Age>3</Age></p></g><s>x</s></r>');\n"
      "print('is ' + IsArray(d.r) + ' ' + IsArray(d.r.s) + ' ' + IsArray(d) + ' ' + IsArray([]));\n"
      "var people = ArraySelectAll(d.r.g);\n"
      "print('count ' + ArrayCount(d.r) + ' ' + people.length + ' ' + ArraySum(people, "
      "'Int(Age)'));\n"
      "print('sorted ' + ArrayMerge(ArraySort(people, 'City', '+'), 'City', ','));\n"
      "print('keys ' + ArraySort([{x:1}, {y:2}], 'x', '+').length);\n";
  TempDir dir;
  // Turns on the log that receives errors from field expressions, which is read further down.
  const std::string out = RunConsole(dir, script, "", "LOG: expr-err\n");
  EXPECT_NE(out.find("is true false false true\n"), std::string::npos) << out;
  // r has the two children g and s, g holds three people, and their ages add up to 3 + 5 + 3 = 11.
  EXPECT_NE(out.find("count 2 3 11\n"), std::string::npos) << out;
  // The object without x does not stop the sort: both elements come back and the error goes to the
  // log instead of the script.
  EXPECT_NE(out.find("keys 2\n"), std::string::npos) << out;
  // Without case the order of b and B is open; a comes first.
  EXPECT_NE(out.find("sorted a,"), std::string::npos) << out;
  // The asterisk stays outside the quoted path so that the shell expands it.
  const std::string log =
      RunCommand("cat " + ShellQuote((dir.path() / "logs").string()) + "/expr-err*");
  EXPECT_NE(log.find("ArraySort() field expression error: "), std::string::npos) << log;
  EXPECT_NE(log.find("x not defined"), std::string::npos) << log;

  TempDir bytes;
  const std::string by_bytes = RunConsole(bytes, script, "", "SORT-IGNORE-CASE: 0\n");
  // Compared by bytes, the capital B (0x42) comes before a (0x61) and b (0x62), so the order is
  // now fixed.
  EXPECT_NE(by_bytes.find("sorted B,a,b\n"), std::string::npos) << by_bytes;
}

TEST(BuiltinProgramTest, RestrictedFileAccessKeepsFilesInTheAllowedFolders) {
  TempDir dir;  // outside the allowed folders
  // The program's own folder stays allowed.
  std::string pattern = std::string(getenv("TARVO_BIN")) + "/restricted-XXXXXX";
  // mkdtemp replaces the six X characters in place, so the string holds the real folder name only
  // after this call.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string folder = pattern;
  const std::string inside = folder + "/inside.txt";
  { std::ofstream(inside) << "data"; }
  // Each row is a label and a call that must be refused. Copies and archives are tried with the
  // forbidden path as source and as target, since both ends must be checked. The "dotdot" and
  // "unzip" rows start inside the allowed folder and climb out of it, so comparing only the
  // beginning of the path would let them through.
  const std::pair<const char*, std::string> refused[] = {
      {"copy-in", "CopyFile('/etc/hostname', '" + folder + "/x')"},
      {"copy-out", "CopyFile('" + inside + "', '/var/tmp/tarvo-x')"},
      {"temp", "PutFileData('" + dir.path().string() + "/w', 'x')"},
      {"move", "MoveFile('/etc/hostname', '" + folder + "/y')"},
      {"list", "ReadDirectoryByPath('/etc')"},
      {"dotdot", "ReadDirectoryByPath('" + folder + "/../../etc')"},
      {"load", "LoadFileData('/etc/hostname')"},
      {"url-copy", "CopyUrl('file://" + folder + "/z', 'file:///etc/hostname')"},
      {"delete", "DeleteFile('/etc/hostname')"},
      {"zip-out", "ZipCreate('/var/tmp/tarvo-x.zip', '" + inside + "')"},
      {"zip-in", "ZipCreate('" + folder + "/in.zip', '/etc/hostname')"},
      {"unzip", "ZipExtract('" + folder + "/in.zip', '" + folder + "/../../x')"},
      {"process", "ProcessExecute('/bin/sh', '-c \"exit 0\"', 'wait')"},
      {"shell", "ShellExecute('open', '" + inside + "')"},
      {"registry", "SetSysRegStrValue('HKEY_CURRENT_USER\\\\TarvoRestricted', 'v', 'x')"},
      {"keys", "GetSysRegKeyChildNames('HKEY_CURRENT_USER\\\\')"},
      {"daemon", "UnregisterDaemon('tarvo-never-registered')"},
  };
  std::string script;
  // Each call has its own try block, so one refusal does not keep the later calls from running. A
  // call that goes through prints "done" and fails the check for its label.
  for (const auto& [name, call] : refused) {
    script += "try { " + call + "; print('" + name +
              " done'); }"
              " catch (e) { print('" +
              name + " ' + e); }\n";
  }
  // Reading the value is not refused; the empty result shows that the "registry" row stored
  // nothing.
  script +=
      "print('read [' + GetSysRegStrValue('HKEY_CURRENT_USER\\\\TarvoRestricted', 'v') + "
      "']');\n";
  // A copy within the allowed folder must still work: inside.txt holds "data", so the copy has 4
  // bytes. This tells the rule apart from one that refuses everything.
  script += "CopyFile('" + inside + "', '" + folder +
            "/copy.txt');\n"
            "print('allowed ' + FileSize('" +
            folder + "/copy.txt'));\n";
  const std::string out = RunConsole(dir, script, "", "RESTRICTED-SYS-ACCESS: 1\n");
  for (const auto& [name, call] : refused) {
    EXPECT_NE(out.find(std::string(name) + " Prohibited by security policy"), std::string::npos)
        << call << "\n"
        << out;
  }
  EXPECT_NE(out.find("allowed 4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("read []\n"), std::string::npos) << out;
  // An error message alone could follow a finished or half-done write, so the targets themselves
  // must be absent.
  EXPECT_FALSE(std::filesystem::exists(folder + "/x"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/z"));
  EXPECT_FALSE(std::filesystem::exists("/var/tmp/tarvo-x"));
  EXPECT_FALSE(std::filesystem::exists("/var/tmp/tarvo-x.zip"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/in.zip"));
  // The folder came from mkdtemp and not from a TempDir, so nothing else here removes it.
  std::filesystem::remove_all(folder);
}

TEST(BuiltinProgramTest, ALaterRunDeletesTheSessionItemsOfAnEndedRun) {
  TempDir dir;
  // The script prints the path and the result of FileExists on one line, and leaves the file in
  // place when the program quits.
  const std::string first =
      RunConsole(dir,
                 "var p = UrlToFilePath(ObtainSessionTempFile('.txt'));\n"
                 "PutFileData(p, 'left behind');\nprint('item ' + p + ' ' + FileExists(p));\n");
  // The line may stand anywhere in the output, so its label is looked for first; the 5 added below
  // skips "item " itself.
  const size_t at = first.find("item ");
  ASSERT_NE(at, std::string::npos) << first;
  const std::string line = first.substr(at + 5, first.find('\n', at) - at - 5);
  // Cuts at the last space, which stands before the result of FileExists, so a path with spaces
  // stays whole.
  const std::string path = line.substr(0, line.rfind(' '));
  ASSERT_EQ(line.substr(line.rfind(' ') + 1), "true") << first;
  // The file has outlived its program, so its absence at the end is the work of the second run.
  EXPECT_TRUE(std::filesystem::exists(path));
  // The later run has its own folder and settings, so the clean-up cannot depend on sharing these
  // with the ended run.
  TempDir later;
  const std::string second =
      RunConsole(later, "print('second ' + ObtainSessionTempFile().length);\n");
  EXPECT_NE(second.find("second "), std::string::npos) << second;
  EXPECT_FALSE(std::filesystem::exists(path)) << path;
}

TEST(BuiltinProgramTest, DigestsAndPasswordChecksInTheProgram) {
  TempDir dir;
  // The encryption has to be initialised before the first AppLevelEncrypt, and the decrypted text
  // must equal the one put in.
  const std::string out = RunConsole(dir,
                                     "print('md5 ' + Md5Hex('') + ' ' + CRC('123456789'));\n"
                                     "print('verify ' + PasswordVerify('x', 'abc') + ' ' + "
                                     "PasswordVerify('pw', PasswordHash('pw')));\n"
                                     "InitAppLevelEncryption({owner: 'tekana'});\n"
                                     "print('app ' + AppLevelDecrypt(AppLevelEncrypt('kept')));\n");
  // 3421780262 is 0xCBF43926, the well-known CRC-32 check value for the text "123456789".
  EXPECT_NE(out.find("md5 D41D8CD98F00B204E9800998ECF8427E 3421780262\n"), std::string::npos)
      << out;
  // 'abc' is not a well-formed hash: the program reports it and PasswordVerify gives false, but
  // the script goes on to the next check.
  EXPECT_NE(out.find("Invalid password hash"), std::string::npos) << out;
  EXPECT_NE(out.find("verify false true\n"), std::string::npos) << out;
  EXPECT_NE(out.find("app kept\n"), std::string::npos) << out;
}

TEST(BuiltinProgramTest, ModalTasksPublishTheirStateAndLogIt) {
  // Must equal the APP-ID that RunConsole writes into the settings, because the published state is
  // looked up by it.
  const std::string app_id = "builtins";  // the console's application
  TempDir dir;
  const std::string ini_extra;
  const std::string first = RunConsole(
      dir, "StartModalTask('Task one');\nModalTaskMsg('half way');\nprint('published');\n", "",
      ini_extra);
  EXPECT_NE(first.find("published"), std::string::npos) << first;
  const BmStr id = BmStr::FromText(app_id.c_str());
  // Read in the test's own process after the program has ended, so the state must be kept outside
  // the program that published it.
  EXPECT_EQ(std::string(GetDaemonStateParam(id, BmStr::FromText("CurTask")).Text()), "Task one");
  EXPECT_EQ(std::string(GetDaemonStateParam(id, BmStr::FromText("CurMsg")).Text()), "half way");
  // A new process finishes the task, so it has to clear what the first one left behind. It uses
  // the same folder, which puts the logs of both runs in one place.
  const std::string second =
      RunConsole(dir, "FinishModalTask();\nprint('finished');\n", "", ini_extra);
  EXPECT_NE(second.find("finished"), std::string::npos) << second;
  EXPECT_EQ(std::string(GetDaemonStateParam(id, BmStr::FromText("CurTask")).Text()), "");
  EXPECT_EQ(std::string(GetDaemonStateParam(id, BmStr::FromText("CurMsg")).Text()), "");
  // "Task one" was logged by the first run and "Task finished" by the second, so the log files are
  // read together.
  const std::string log =
      RunCommand("cat " + ShellQuote((dir.path() / "logs").string()) + "/tarvo*");
  EXPECT_NE(log.find("Task one"), std::string::npos) << log;
  EXPECT_NE(log.find("Task finished"), std::string::npos) << log;
}

}  // namespace
