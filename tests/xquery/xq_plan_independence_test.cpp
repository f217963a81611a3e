// One catalog query, one answer, whatever the plan: queries over a
// block-file catalog of mixed field types (and a second catalog to join)
// asked with the indexes, with them set aside, and of the in-memory FLWOR
// give the same records in the same order, or the same failure. Then the
// cases that once answered by the plan: literals of the other type, letter
// case in an order, a join whose condition reads the outer record, a some
// over a catalog that is no block file, and a data block that cannot be
// read.
#include <algorithm>
#include <cstdio>
#include <random>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "base/bm_error_info.h"
#include "base/wide_lower_case_map.h"
#include "storage/xm_catalog.h"
#include "support/variant_values.h"
#include "util/date_text.h"
#include "xdb/xdb_index_def.h"
#include "xdb/xdb_storage.h"
#include "xq_planner_fixture.h"

namespace {

constexpr char kMixedForm[] =
    "<QARSO-FORM CATALOG=\"1\"><METHOD NAME=\"MatchDoc\" EXPR=\"false\"/><items>"
    "<item MULTIPLE=\"1\"><METHOD NAME=\"OnBuild\" EXPR=\"1\"/>"
    "<id TYPE=\"integer\"/><i TYPE=\"integer\" INDEXED=\"1\"/><r TYPE=\"real\" INDEXED=\"1\"/>"
    "<s TYPE=\"string\" INDEXED=\"1\"/><c TYPE=\"string\" INDEXED=\"1\" IGNORE-CASE=\"1\"/>"
    "<b TYPE=\"bool\" INDEXED=\"1\"/><d TYPE=\"date\" INDEXED=\"1\"/><n TYPE=\"integer\"/>"
    "<t TYPE=\"string\"/></item></items></QARSO-FORM>";

constexpr char kLinkForm[] =
    "<QARSO-FORM CATALOG=\"1\"><METHOD NAME=\"MatchDoc\" EXPR=\"false\"/><links>"
    "<link MULTIPLE=\"1\"><METHOD NAME=\"OnBuild\" EXPR=\"1\"/>"
    "<id TYPE=\"integer\"/><ref TYPE=\"integer\" INDEXED=\"1\"/><uref TYPE=\"integer\"/>"
    "<w TYPE=\"integer\"/><active TYPE=\"bool\"/></link></links></QARSO-FORM>";

// Texts with digits, leading zeros, letter case and blanks.
const char* const kTexts[] = {"5",     "05",     "7",      "007",   "-3", "10", "Apple",
                              "apple", "Banana", "banana", "x y",   " x", "",   "7.0"};
const char* const kDates[] = {"2020-01-03", "2020-01-03T10:00:00", "2021-06-30", "1999-12-31"};
const double kReals[] = {0.5, 1, 2.5, 7, 10.25};

constexpr int kMixedItems = 160;
constexpr int kLinks = 40;

class XqPlanIndependenceTest : public XqCatalogPlannerTest {
 protected:
  const char* FormText() const override { return kMixedForm; }
  void Fill() override {
    std::mt19937 random(182);
    for (int id = 1; id <= kMixedItems; ++id) {
      XmElem* record = NewRecord(id);
      const int64_t i = static_cast<int64_t>(random() % 41);
      Set(record, "i", IntValue(i));
      Set(record, "n", IntValue(i));
      Set(record, "r", RealValue(kReals[random() % 5]));
      const char* text = kTexts[random() % 14];
      Set(record, "s", StrValue(text));
      Set(record, "t", StrValue(text));
      Set(record, "c", StrValue(kTexts[random() % 14]));
      Set(record, "b", BoolValue(random() % 2 == 0));
      BmVariant date;
      date.SetDate(DateOf(kDates[random() % 4]));
      Set(record, "d", date);
      ASSERT_OK(storage_->ProcessRecord(record, false));
    }
  }
  static DateTime DateOf(const char* text) {
    DateTime date{};
    EXPECT_OK(ParseDateTimeText(text, &date));
    return date;
  }
  void SetUp() override {
    XqCatalogPlannerTest::SetUp();
    ASSERT_EQ(LoadLowerCaseMapping(), 0);
    dir_.WriteFile("links.xmd", kLinkForm);
    BmUrl url;
    ASSERT_OK(url.Parse(("file://" + (dir_.path() / "links.xmd").string()).c_str(), BmUrl::Empty()));
    ASSERT_OK(FetchFormByUrl(url, nullptr, &links_form_));
    links_ = new XdbStorage(nullptr, links_form_);
    const std::string path = (dir_.path() / "links.xdb").string();
    links_->file_path = BmStr::FromText(path.c_str());
    ASSERT_OK(links_->catalog_url.Parse(("x-local://" + path).c_str(), BmUrl::Empty()));
    ASSERT_OK(links_->CreateNewFile());
    std::mt19937 random(1820);
    for (int id = 1; id <= kLinks; ++id) {
      XmElem* link = NewRecord(id, links_form_);
      const int64_t ref = static_cast<int64_t>(random() % (kMixedItems + 20));
      Set(link, "ref", IntValue(ref));
      Set(link, "uref", IntValue(ref));
      Set(link, "w", IntValue(static_cast<int64_t>(random() % 41)));
      Set(link, "active", BoolValue(random() % 3 != 0));
      ASSERT_OK(links_->ProcessRecord(link, false));
    }
    ASSERT_OK(db_->ListCatalog(links_));
    storage_->database = db_;
    links_->database = db_;
    Bind("c", storage_);
  }

  // The ids of the answer (ascending when the order is open), or the
  // failure with its inner message.
  static std::string Answer(XqEvalContext* context, const std::string& text, bool in_memory,
                            bool ordered) {
    ClearThreadError();
    XqNodePtr root;
    if (int status = ParseXQuery(BmStr::FromText(text.c_str()), &root)) return Failed(status);
    if (in_memory) {
      if (root->where != nullptr) root->where->MarkRecordPaths();
      for (XqOrderSpec& spec : root->orderSpecs) spec.key->MarkRecordPaths();
    }
    BmObject* result = nullptr;
    if (int status = context->Evaluate(BmStr::FromText(text.c_str()), root.get(), &result)) {
      return Failed(status);
    }
    BmVariant whole;
    whole.SetObject(result);  // the catalog itself is read through its enumerator
    BmObject* walk = nullptr;
    int status = ValueToSequence(whole, &walk);
    result->Release();
    if (status != 0) return Failed(status);
    std::vector<int64_t> ids;
    uint64_t position = 0;
    for (;;) {
      BmVariant value;
      status = NextXqValue(walk, &position, &value);
      if (status != 0) break;
      XmElem* id = IsXqElement(value)
                       ? static_cast<XmElem*>(value.object)->FindChildByName(AtomOf("id"))
                       : nullptr;
      BmStr id_text;
      if (id != nullptr) id->GetValueText(&id_text);
      ids.push_back(atoll(id_text.Text()));
      ReleaseValueObject(value);
    }
    walk->Release();
    if (status != 4) return Failed(status);
    if (!ordered) std::sort(ids.begin(), ids.end());
    std::string out = "[" + std::to_string(ids.size()) + "]";
    for (int64_t id : ids) out += " " + std::to_string(id);
    return out;
  }
  static std::string Failed(int status) {
    BmErrorInfo* error = CurrentErrorFor(status);
    std::string out = "!" + std::to_string(status);
    for (; error != nullptr; error = error->inner) out += std::string(" ") + error->message.Text();
    return out;
  }
  // Every index of both catalogs out of the planner's reach, or back.
  void SetIndexesAside(bool aside) {
    for (XdbStorage* catalog : {storage_, static_cast<XdbStorage*>(links_)}) {
      for (XdbIndexDef* def : catalog->indexes) def->needs_rebuild = aside ? 1 : 0;
    }
  }
  // Clauses (where and order by) asked three ways; "" when all agree.
  std::string Disagreement(const std::string& clauses) {
    const bool ordered = clauses.find("order by") != std::string::npos;
    XqEvalContext indexed_context;
    const std::string indexed =
        Answer(&indexed_context, "for $e in items " + clauses + " return $e", false, ordered);
    SetIndexesAside(true);
    XqEvalContext aside_context;
    const std::string aside =
        Answer(&aside_context, "for $e in items " + clauses + " return $e", false, ordered);
    SetIndexesAside(false);
    const std::string memory =
        Answer(&context_, "for $e in $c " + clauses + " return $e", true, ordered);
    if (indexed == memory && aside == memory) return "";
    return "\n  indexed: " + indexed + "\n  aside:   " + aside + "\n  memory:  " + memory;
  }

  XmForm* links_form_ = nullptr;
  XdbStorage* links_ = nullptr;
};

// One random query part after another, from one seed.
class MixedQueryMaker {
 public:
  explicit MixedQueryMaker(uint32_t seed) : random_(seed) {}

  std::string Clauses() {
    std::string where = Condition(2);
    std::string out = where.empty() ? "" : "where " + where;
    switch (Pick(4)) {
      case 0:
        break;
      case 1:
        out += std::string(" order by $e/id") + Direction();
        break;
      default:
        out += " order by $e/" + Field() + Direction() + ", $e/id" + Direction();
        break;
    }
    return out;
  }

 private:
  uint32_t Pick(uint32_t n) { return random_() % n; }
  std::string Direction() {
    const uint32_t k = Pick(3);
    return k == 0 ? "" : k == 1 ? " ascending" : " descending";
  }
  std::string Field() {
    static const char* const fields[] = {"id", "i", "r", "s", "c", "b", "d", "n", "t"};
    return fields[Pick(9)];
  }
  // Half of the time a literal of the field's own type, else any.
  std::string Literal(const std::string& field) {
    if (Pick(2) == 0) {
      const char kind = field == "id" || field == "i" || field == "n" ? 'i' : field[0];
      switch (kind) {
        case 'i':
          return std::to_string(Pick(45));
        case 'r':
          return Pick(2) == 0 ? "2.5" : "7.0";
        case 'b':
          return Pick(2) == 0 ? "true()" : "false()";
        case 'd':
          return std::string("date('") + kDates[Pick(4)] + "')";
        default:
          return std::string("'") + kTexts[Pick(14)] + "'";
      }
    }
    switch (Pick(6)) {
      case 0:
      case 1:
        return std::to_string(Pick(45));
      case 2:
      case 3:
        return std::string("'") + kTexts[Pick(14)] + "'";
      case 4:
        return Pick(2) == 0 ? "2.5" : "7.0";
      default:
        return Pick(2) == 0 ? "true()" : std::string("date('") + kDates[Pick(4)] + "')";
    }
  }
  std::string Compare() {
    static const char* const ops[] = {"=", "!=", "<", "<=", ">", ">="};
    const std::string field = Field();
    return "$e/" + field + " " + ops[Pick(6)] + " " + Literal(field);
  }
  std::string RangePair() {
    const std::string field = Field();
    const std::string low = "$e/" + field + (Pick(2) == 0 ? " > " : " >= ") + Literal(field);
    const std::string high = "$e/" + field + (Pick(2) == 0 ? " < " : " <= ") + Literal(field);
    return Pick(2) == 0 ? low + " and " + high : high + " and " + low;
  }
  std::string MatchSomeCall() {
    const std::string field = Field();
    if (Pick(3) == 0) return "MatchSome($e/" + field + ", " + Literal(field) + ")";
    return "MatchSome($e/" + field + ", (" + Literal(field) + ", " + Literal(field) + "))";
  }
  std::string Quantified() {
    const std::string key = Pick(2) == 0 ? "ref" : "uref";  // with and without an index
    const std::string w = std::to_string(Pick(41));
    switch (Pick(7)) {
      case 0:
        return "some $l in links satisfies $l/" + key + " = $e/id";
      case 1:
        return "some $l in links satisfies ($l/" + key + " = $e/id and $l/active = true())";
      case 2:
        return "some $l in links satisfies ($e/id = $l/" + key + " and $l/w > " + w + ")";
      case 3:  // correlated: the rest of the test reads the outer record
        return "some $l in links satisfies ($l/" + key + " = $e/id and $l/w > $e/i)";
      case 4:
        return "some $l in links satisfies ($l/" + key + " = $e/id and $l/w < $e/n and $l/active = false())";
      case 5:
        return "every $l in links satisfies $l/" + key + " != $e/id";
      default:
        return "every $l in links satisfies ($l/w > $e/i or $l/" + key + " != $e/id)";
    }
  }
  std::string Atom() {
    switch (Pick(8)) {
      case 0:
      case 1:
      case 2:
        return Compare();
      case 3:
        return RangePair();
      case 4:
        return MatchSomeCall();
      case 5:
        return Quantified();
      default:
        return "(" + Compare() + (Pick(2) == 0 ? " or " : " and ") + Compare() + ")";
    }
  }
  std::string Condition(int parts) {
    if (Pick(10) == 0) return "";
    std::string out = Atom();
    for (int i = 1; i < parts && Pick(2) == 0; ++i) {
      out += (Pick(2) == 0 ? " and " : " or ") + Atom();
    }
    return out;
  }

  std::mt19937 random_;
};

TEST_F(XqPlanIndependenceTest, GeneratedQueriesAnswerTheSameWhateverThePlan) {
  const char* env = getenv("XQ_PLAN_SEED");
  const uint32_t seed = env != nullptr ? static_cast<uint32_t>(atol(env)) : std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (XQ_PLAN_SEED repeats it)");
  MixedQueryMaker maker(seed);
  int disagreements = 0;
  for (int n = 0; n < 520 && disagreements < 5; ++n) {
    const std::string clauses = maker.Clauses();
    const std::string differs = Disagreement(clauses);
    if (!differs.empty()) {
      ++disagreements;
      ADD_FAILURE() << "for $e in items " << clauses << differs;
    }
  }
}

}  // namespace

namespace {

// A literal of the other type is looked up only where the comparison in
// memory reads it the same way: a decimal-integer text against an integer
// field; an integer against a text field holds for "5" and "05" alike.
TEST_F(XqPlanIndependenceTest, LiteralsOfTheOtherTypeAnswerAsInMemory) {
  const char* const wheres[] = {
      "where $e/s = 5",          "where $e/i = '7'",           "where $e/i > '37'",
      "where $e/s < 6",          "where $e/s > 0 order by $e/s, $e/id",
      "where $e/i > 36 and $e/i < '39'", "where MatchSome($e/i, ('7', 8))",
      "where $e/i = 'x'",        "where $e/r = 7",             "where $e/c = 'APPLE'",
  };
  for (const char* where : wheres) {
    SCOPED_TRACE(where);
    EXPECT_EQ(Disagreement(where), "");
  }
  XqEvalContext context;
  EXPECT_NE(Answer(&context, "for $e in items where $e/s = 5 return $e", false, false), "[0]");
}

// An order by a text field sorts without letter case whatever the plan:
// the index, which keeps case, is walked only for numbers and dates.
TEST_F(XqPlanIndependenceTest, LetterCaseOrdersTheSameWhateverThePlan) {
  for (const char* clauses : {"order by $e/s", "order by $e/s descending",
                              "where $e/s > 'A' order by $e/s", "order by $e/c"}) {
    SCOPED_TRACE(clauses);
    XqEvalContext walked;
    const std::string by_plan =
        Answer(&walked, std::string("for $e in items ") + clauses + " return $e", false, true);
    // The same sort in memory ties equal keys in any order: compare the
    // keys' sequence, not the ids.
    std::string keys_plan;
    std::string keys_memory;
    XqEvalContext memory_context;
    for (auto [context, text, keys] :
         {std::make_tuple(&walked, std::string("for $e in items ") + clauses + " return $e", &keys_plan),
          std::make_tuple(&memory_context,
                          std::string("for $e in items where $e/n >= 0 ") +
                              (clauses[0] == 'w' ? "and " + std::string(clauses + 6) : clauses) +
                              " return $e",
                          &keys_memory)}) {
      XqNodePtr root;
      ASSERT_OK(ParseXQuery(BmStr::FromText(text.c_str()), &root));
      BmObject* result = nullptr;
      ASSERT_OK(context->Evaluate(BmStr::FromText(text.c_str()), root.get(), &result));
      const char field = strstr(clauses, "$e/c") != nullptr ? 'c' : 's';
      uint64_t position = 0;
      BmVariant value;
      while (NextXqValue(result, &position, &value) == 0) {
        XmElem* key = static_cast<XmElem*>(value.object)->FindChildByName(AtomOf(std::string(1, field).c_str()));
        BmStr text_value;
        key->GetValueText(&text_value);
        std::string lower = text_value.Text();
        for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        *keys += lower + "|";
        ReleaseValueObject(value);
        value.SetUndefined();
      }
      result->Release();
    }
    EXPECT_EQ(keys_plan, keys_memory);
    EXPECT_NE(by_plan.find(']'), std::string::npos);
  }
}

// A join whose condition reads the outer record is answered record by
// record; one that does not still runs its inner query once.
TEST_F(XqPlanIndependenceTest, ACorrelatedJoinAnswersAsInMemory) {
  const std::string correlated =
      "where some $l in links satisfies ($l/ref = $e/id and $l/w > $e/i)";
  EXPECT_EQ(Disagreement(correlated), "");
  XqEvalContext context;
  const std::string answer =
      Answer(&context, "for $e in items " + correlated + " return $e", false, false);
  EXPECT_EQ(answer.substr(0, 1), "[");
  EXPECT_NE(answer.substr(0, 3), "[0]");
  XqEvalContext plain;
  BmObject* result = nullptr;
  const std::string text =
      "for $e in items where some $l in links satisfies ($l/ref = $e/id and $l/w > 3) return $e";
  XqNodePtr root;
  ASSERT_OK(ParseXQuery(BmStr::FromText(text.c_str()), &root));
  ASSERT_OK(plain.Evaluate(BmStr::FromText(text.c_str()), root.get(), &result));
  EXPECT_STREQ(result->GetClassName().Text(), "XqStorageSidsEnumerator");
  result->Release();
}

// One data block overwritten: every plan that reads it fails naming the
// catalog and the block; none answers with the records before it.
TEST_F(XqPlanIndependenceTest, ADataBlockThatCannotBeReadFailsEveryPlan) {
  ASSERT_OK(storage_->FlushAll());
  storage_->DropDataBlockCache();
  const uint64_t k = storage_->data_blocks[storage_->data_blocks.count / 2];
  {
    FILE* file = fopen(path_.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fseek(file, static_cast<long>(k * storage_->block_size), SEEK_SET), 0);
    const std::string garbage(storage_->block_size, '\xff');
    ASSERT_EQ(fwrite(garbage.data(), 1, garbage.size(), file), garbage.size());
    fclose(file);
  }
  const std::string named = "Data block " + std::to_string(k) + " of catalog 'items'";
  const char* const queries[] = {
      "for $e in items return $e/id",                   // the return walk, in memory
      "count(for $e in items return $e/id)",            // a count of it
      "some $e in items satisfies $e/id = 99999",       // a quantifier
      "for $e in items order by $e/i return $e",        // the index walk
      "for $e in items where $e/i >= 0 return $e",      // the border walk
      "for $e in items where $e/i >= 0 order by $e/n return $e",  // an id set
      "for $e in items where $e/t != 'q' return $e",    // every record, filtered
      "for $e in items where some $l in links satisfies ($l/ref = $e/id and $l/w >= 0) "
      "order by $e/n return $e",                        // a join's id set
      "(for $e in items return $e/id) intersect (1, 2)",
  };
  for (const char* text : queries) {
    SCOPED_TRACE(text);
    XqEvalContext context;
    const std::string answer = Answer(&context, text, false, false);
    EXPECT_NE(answer.find(named), std::string::npos) << answer;
  }
}

}  // namespace
