// The engine against BaseX where the dialect and standard XQuery agree: 200
// records with a nested record and a MULTIPLE field, kept in a block-file
// catalog for us and written as one XML file for BaseX (also read here as
// a free-form tree for the attribute, self and `//` steps). Each case holds
// our query and its standard twin; all twins run in one basex process.
#include <fstream>
#include <string>
#include <vector>

#include "support/command_peer.h"
#include "xq_catalog_fixture.h"

namespace {

// Has to agree with PersonXml in the names and nesting of its elements, since both describe the
// same records. The kind attribute is only in the XML, so the cases that ask for @kind read $doc
// and not the catalog.
constexpr char kForm[] =
    "<QARSO-FORM CATALOG=\"1\"><METHOD NAME=\"MatchDoc\" EXPR=\"false\"/><people>"
    "<person MULTIPLE=\"1\"><METHOD NAME=\"OnBuild\" EXPR=\"1\"/>"
    "<id TYPE=\"integer\"/><name TYPE=\"string\"/><age TYPE=\"integer\"/>"
    "<amount TYPE=\"real\"/>"
    "<address><city TYPE=\"string\"/><zip TYPE=\"integer\"/></address>"
    "<tag MULTIPLE=\"1\"><label TYPE=\"string\"/></tag>"
    "</person></people></QARSO-FORM>";

// MakePerson picks from these lists with fixed remainders: 5 for the cities, 9 for the syllables
// and 3 for the labels. A list that changes its length needs its remainder changed too.
constexpr const char* kCities[] = {"oslo", "rome", "lima", "kyiv", "baku"};
constexpr const char* kSyllables[] = {"an", "bo", "ci", "da", "el", "fu", "ga", "hi", "jo"};
constexpr const char* kLabels[] = {"red", "green", "blue"};

// The one source for both sides: the catalog record and the XML are filled from the same Person,
// so a difference in the answers comes from the engines and not from the data. The char pointers
// refer to the constant lists above and own nothing.
struct Person {
  int64_t id;
  std::string name;
  int64_t age;
  double amount;
  const char* city;
  int64_t zip;
  std::vector<const char*> tags;
  const char* kind;
};

// Computes a record from its number alone, so the data are the same in each run. Number 7 becomes
// name "joelda" (syllables 8, 4 and 3), age 80, amount 10.5, city rome, zip 1091, one tag, green,
// and kind "a".
Person MakePerson(int64_t i) {
  Person p;
  p.id = i;
  // The name depends on the number modulo 36, so 1 and 37 share one. The case that orders ids up
  // to 40 by name therefore has ties, and its second key, the id, makes the order definite.
  p.name = std::string(kSyllables[(i * 5) % 9]) + kSyllables[(i * 7) % 9] + kSyllables[i % 4];
  // Ages run from 1 to 90 and repeat after 90 records: 38 belongs to ids 1, 91 and 181. Number 17
  // has the age 90, which makes the case with "some" and age above 89 true.
  p.age = (i * 37) % 90 + 1;
  // Multiples of 1.5 are exact in binary and differ for each record, so texts compare cleanly and
  // ordering by amount needs no second key.
  p.amount = static_cast<double>(i) * 1.5;
  p.city = kCities[(i * 3) % 5];
  p.zip = 1000 + (i * 13) % 97;
  // Gives 0, 1 or 2 tags, with no label twice in a record. Number 5 gets blue and red, number 6
  // none, so the cases over tags also meet records without one.
  for (int64_t t = 0; t < i % 3; ++t) p.tags.push_back(kLabels[(i + t) % 3]);
  p.kind = i % 4 == 0 ? "b" : "a";
  return p;
}

std::string AmountText(double amount) {
  char buf[40];
  // Writes whole amounts without a fraction: 3.0 becomes "3" and 10.5 stays "10.5". The XML
  // carries this text, and BaseX returns it unchanged when a query asks for the amount.
  snprintf(buf, sizeof buf, "%.15g", amount);
  return buf;
}

std::string PersonXml(const Person& p) {
  // The texts are put in without escaping, which works because the names, cities and labels are
  // plain lower-case letters.
  std::string xml = "<person kind=\"" + std::string(p.kind) + "\"><id>" + std::to_string(p.id) +
                    "</id><name>" + p.name + "</name><age>" + std::to_string(p.age) +
                    "</age><amount>" + AmountText(p.amount) +
                    "</amount><address><city>" + p.city + "</city><zip>" +
                    std::to_string(p.zip) + "</zip></address>";
  for (const char* tag : p.tags) xml += "<tag><label>" + std::string(tag) + "</label></tag>";
  return xml + "</person>";
}

// Our query over $people (the catalog) or $doc (the same records read
// free-form), and the standard twin over $d (the document's people).
struct OracleCase {
  const char* ours;
  const char* theirs;
  bool records;  // where and order by read records as in a catalog query
};

// The catalog's fields have types from the form, but to BaseX the same values are untyped text.
// Standard order by compares such text as strings, which would put "10" before "9", so the twins
// cast their keys with xs:integer or xs:double, and likewise the bounds of "to". A comparison with
// a number needs no cast, because there the standard itself turns untyped text into a number.
const std::vector<OracleCase>& OracleCases() {
  // Built on the first call and kept, so the query text, the line count and the final loop all see
  // the same cases in the same order. As an example of an answer, count($p/tag) for ids 1 to 9
  // gives 1,2,0,1,2,0,1,2,0.
  static const std::vector<OracleCase> cases = {
      {"for $p at $i in $people where $p/id <= 4 return $i",
       "for $p at $i in $d/person where $p/id <= 4 return $i", true},
      {"for $p in $people where $p/age > 85 return $p/id",
       "for $p in $d/person where $p/age > 85 return $p/id", true},
      {"for $p in $people where $p/id <= 30 order by $p/age, $p/id return $p/id",
       "for $p in $d/person where $p/id <= 30 order by xs:integer($p/age), xs:integer($p/id) "
       "return $p/id",
       true},
      {"for $p in $people where $p/id <= 30 order by $p/age descending, $p/id return $p/age",
       "for $p in $d/person where $p/id <= 30 order by xs:integer($p/age) descending, "
       "xs:integer($p/id) return $p/age",
       true},
      {"for $p in $people where $p/id <= 40 order by $p/name, $p/id return $p/name",
       "for $p in $d/person where $p/id <= 40 order by string($p/name), xs:integer($p/id) "
       "return $p/name",
       true},
      {"for $p in $people where $p/id > 170 order by $p/name descending, $p/id return $p/id",
       "for $p in $d/person where $p/id > 170 order by string($p/name) descending, "
       "xs:integer($p/id) return $p/id",
       true},
      {"for $p in $people where $p/id > 150 order by $p/amount descending return $p/amount",
       "for $p in $d/person where $p/id > 150 order by xs:double($p/amount) descending "
       "return $p/amount",
       true},
      {"for $p in $people, $t in $p/tag where $p/id <= 12 return ($p/id, $t/label)",
       "for $p in $d/person, $t in $p/tag where $p/id <= 12 return ($p/id, $t/label)", false},
      {"for $p in $people where $p/id <= 8 return (for $t in $p/tag return $t/label)",
       "for $p in $d/person where $p/id <= 8 return (for $t in $p/tag return $t/label)", false},
      {"for $c in ('oslo', 'rome') return (for $p in $people where $p/address/city = $c and "
       "$p/id < 40 order by $p/id descending return $p/id)",
       "for $c in ('oslo', 'rome') return (for $p in $d/person where $p/address/city = $c and "
       "$p/id < 40 order by xs:integer($p/id) descending return $p/id)",
       false},
      {"for $p in $people where some $t in $p/tag satisfies $t/label = 'red' return $p/id",
       "for $p in $d/person where some $t in $p/tag satisfies $t/label = 'red' return $p/id",
       false},
      {"for $p in $people where $p/id < 30 and (every $t in $p/tag satisfies $t/label != "
       "'blue') return $p/id",
       "for $p in $d/person where $p/id < 30 and (every $t in $p/tag satisfies $t/label != "
       "'blue') return $p/id",
       false},
      {"some $p in $doc/person satisfies $p/age > 89", "some $p in $d/person satisfies $p/age > 89",
       false},
      {"every $p in $doc/person satisfies $p/id > 0", "every $p in $d/person satisfies $p/id > 0",
       false},
      {"for $p in $people where $p/age = 38 return $p/id",
       "for $p in $d/person where $p/age = 38 return $p/id", true},
      {"for $p in $people where $p/id < 9 and $p/address/city != 'oslo' return $p/id",
       "for $p in $d/person where $p/id < 9 and $p/address/city != 'oslo' return $p/id", true},
      {"for $p in $people where $p/age < 4 return $p/id",
       "for $p in $d/person where $p/age < 4 return $p/id", true},
      {"for $p in $people where $p/age <= 4 return $p/id",
       "for $p in $d/person where $p/age <= 4 return $p/id", true},
      {"for $p in $people where $p/amount > 290 return $p/id",
       "for $p in $d/person where $p/amount > 290 return $p/id", true},
      {"for $p in $people where $p/address/zip >= 1095 return $p/id",
       "for $p in $d/person where $p/address/zip >= 1095 return $p/id", true},
      {"for $p in $people where $p/id <= 5 return $p/age + $p/id",
       "for $p in $d/person where $p/id <= 5 return $p/age + $p/id", true},
      {"for $p in $people where $p/id <= 5 return $p/age - $p/id * 2",
       "for $p in $d/person where $p/id <= 5 return $p/age - $p/id * 2", true},
      {"for $p in $people where $p/id <= 5 return $p/amount * 2",
       "for $p in $d/person where $p/id <= 5 return $p/amount * 2", true},
      {"for $p in $people where $p/id <= 6 return $p/age div 4",
       "for $p in $d/person where $p/id <= 6 return $p/age div 4", true},
      {"for $p in $people where $p/id <= 6 return $p/age idiv 4",
       "for $p in $d/person where $p/id <= 6 return $p/age idiv 4", true},
      {"for $p in $people where $p/id mod 50 = 0 return ($p/name, $p/age mod 7)",
       "for $p in $d/person where $p/id mod 50 = 0 return ($p/name, $p/age mod 7)", true},
      {"for $p in $people where $p/id <= 3 return ($p/id to $p/id + 2)",
       "for $p in $d/person where $p/id <= 3 return (xs:integer($p/id) to xs:integer($p/id) + 2)",
       true},
      {"for $p in $people where $p/id <= 6 return if ($p/age > 40) then 'old' else 'young'",
       "for $p in $d/person where $p/id <= 6 return if ($p/age > 40) then 'old' else 'young'",
       true},
      {"count(for $p in $people where $p/address/city = 'kyiv' return $p)",
       "count(for $p in $d/person where $p/address/city = 'kyiv' return $p)", true},
      {"for $p in $people where $p/id <= 9 return count($p/tag)",
       "for $p in $d/person where $p/id <= 9 return count($p/tag)", true},
      {"count(for $p in $people, $t in $p/tag return $t)",
       "count(for $p in $d/person, $t in $p/tag return $t)", false},
      {"for $p in $people where contains($p/name, 'ofu') return $p/id",
       "for $p in $d/person where contains($p/name, 'ofu') return $p/id", true},
      {"for $p in $people let $a := $p/age where $a > 87 return ($p/id, $a)",
       "for $p in $d/person let $a := $p/age where $a > 87 return ($p/id, $a)", false},
      {"for $p in $people where $p/id = 7 return $p/address/city",
       "for $p in $d/person where $p/id = 7 return $p/address/city", false},
      {"for $p in $doc/person where $p/@kind = 'b' and $p/id < 30 return $p/id",
       "for $p in $d/person where $p/@kind = 'b' and $p/id < 30 return $p/id", false},
      {"for $p in $doc/person where $p/id <= 3 return $p/self::/name",
       "for $p in $d/person where $p/id <= 3 return $p/self::person/name", false},
      {"count($doc//label)", "count($d//label)", false},
      {"for $l in $doc/person//label where $l = 'blue' return $l/parent::/parent::/id",
       "for $l in $d/person//label where $l = 'blue' return $l/../../id", false},
      {"for $c in $doc/person/address/city where $c = 'lima' and $c/parent::/zip < 1010 "
       "return $c/parent::/zip",
       "for $c in $d/person/address/city where $c = 'lima' and $c/../zip < 1010 return $c/../zip",
       false},
      {"count($doc/person/descendant::)", "count($d/person/descendant::*)", false},
      {"for $p in $doc/person where $p/id > 195 return count($p/attribute::)",
       "for $p in $d/person where $p/id > 195 return count($p/@*)", false},
  };
  return cases;
}

class XqBasexOracleTest : public XqCatalogTest {
 protected:
  // The catalog of the fixture is made with this form, so the records created in the test have the
  // fields of kForm.
  const char* FormText() const override { return kForm; }
};

// Fills both sides with the 200 records, asks BaseX for the answers to all cases at once, and then
// runs our queries one by one against the lines of its output. The position of a line is the only
// link between a case and its answer.
TEST_F(XqBasexOracleTest, AgreesWithBasex) {
  // The shell prints yes only when it finds the command. Without it the test is skipped before any
  // data are made, and does not fail.
  if (RunCommand("command -v basex >/dev/null && echo yes") != "yes") {
    GTEST_SKIP() << "basex is not installed: the oracle table needs it (scripts/common.sh)";
  }
  std::string xml = "<people>";
  for (int64_t i = 1; i <= 200; ++i) {
    const Person p = MakePerson(i);
    xml += PersonXml(p);
    XmElem* record = NewRecord(p.id);
    Set(record, "name", StrValue(p.name.c_str()));
    Set(record, "age", IntValue(p.age));
    Set(record, "amount", RealValue(p.amount));
    Set(Child(record, "address"), "city", StrValue(p.city));
    Set(Child(record, "address"), "zip", IntValue(p.zip));
    // The field tag is MULTIPLE, so each tag needs a new instance, while address is a single child
    // that is already in the record.
    for (const char* tag : p.tags) Set(AddInstance(record, "tag"), "label", StrValue(tag));
    ASSERT_OK(storage_->ProcessRecord(record, false));
  }
  xml += "</people>";
  const std::string xml_path = dir_.WriteFile("people.xml", xml);
  Bind("people", storage_);
  XmElem* doc = ReadFree(xml, "people");
  ASSERT_NE(doc, nullptr);
  Bind("doc", doc);
  // The test's own reference is given up at once, although the cases read $doc until the end: the
  // binding keeps the tree alive.
  doc->Release();

  // One line per case: the twin's values as texts joined by ','.
  std::string query = "declare variable $d := doc('" + xml_path + "')/people;\nstring-join((\n";
  // Each twin is wrapped so that it gives exactly one string, even when it finds nothing. An empty
  // answer then still takes up a line, and the lines stay in step with the cases. The outer
  // string-join puts a line break between them, written as a character reference.
  for (size_t i = 0; i < OracleCases().size(); ++i) {
    query += std::string(i == 0 ? "" : ",\n") + "string-join(for $v in (" + OracleCases()[i].theirs +
             ") return string($v), ',')";
  }
  query += "), '&#10;')";
  const std::string query_path = dir_.WriteFile("oracle.xq", query);
  // Error output goes to a file of its own, so that it cannot be taken for answer lines; its text
  // is shown if the line count is wrong.
  const std::string errors = (dir_.path() / "basex.err").string();
  const std::string answer =
      RunCommand("basex " + ShellQuote(query_path) + " 2>" + ShellQuote(errors));
  std::vector<std::string> lines;
  // Splits at line breaks and keeps empty pieces: "1,2", an empty line and "7" make three entries.
  // For the last piece end is npos, and substr then takes all that remains. A line break at the
  // very end would add an extra entry and fail the count below.
  for (size_t start = 0;;) {
    const size_t end = answer.find('\n', start);
    lines.push_back(answer.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // An error in one twin spoils the whole run, since all are one query. The assertion stops the
  // test here, before lines[i] could be read out of range.
  ASSERT_EQ(lines.size(), OracleCases().size()) << answer << dir_.ReadFile("basex.err");
  for (size_t i = 0; i < OracleCases().size(); ++i) {
    const OracleCase& c = OracleCases()[i];
    SCOPED_TRACE(c.ours);
    // Removes an error left by an earlier case, so that a message shown for this one is its own.
    ClearThreadError();
    XqNodePtr root;
    ASSERT_OK(ParseXQuery(BmStr::FromText(c.ours), &root));
    // The test evaluates the parsed tree directly, so it has to mark the paths itself for the
    // cases that should read records as a catalog query does. Only the outermost where and order
    // by are marked. For a case such as count(...), the loop is inside the call, so the root has
    // no where to mark; hence the null check.
    if (c.records) {
      if (root->where != nullptr) root->where->MarkRecordPaths();
      for (XqOrderSpec& spec : root->orderSpecs) spec.key->MarkRecordPaths();
    }
    BmObject* result = nullptr;
    ASSERT_OK(context_.Evaluate(BmStr::FromText(c.ours), root.get(), &result));
    // Values has to give the same form as the twins: the texts of the results joined by commas.
    // EXPECT lets the remaining cases run after a difference, and the twin is printed beside it.
    EXPECT_EQ(Values(result, true), lines[i]) << c.theirs;
    result->Release();
  }
}

}  // namespace
