// A catalog over one PostgreSQL table of the test server, with the XQuery
// engine installed: a test names the record's fields and the statements
// that make and fill the table, and binds query texts to the catalog.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "base/ref.h"
#include "script/script_harness.h"
#include "sql/pg_database_fixture.h"
#include "sql/sql_catalog.h"
#include "sql/sql_object_form.h"
#include "sql/sql_xq_translation.h"
#include "xquery/xq_parser.h"
#include "xquery/xquery_install.h"

class XqPgCatalogTest : public PgDatabaseTest {
 protected:
  explicit XqPgCatalogTest(const char* table) : form_(table) {}
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
  // fields: the record's integer (true) and string (false) fields.
  void StartCatalog(const char* record_name,
                    std::initializer_list<std::pair<const char*, bool>> fields,
                    const std::string& create_sql) {
    XmFormElem* record = form_.Add(kFormElemRecord, record_name);
    record->multiplicity = kFormElemMultiple;
    for (const auto& [name, integer] : fields) {
      form_.Add(integer ? kFormElemInteger : kFormElemString, name, record);
    }
    storage_ = Start();
    PsqlOk(create_sql);
    XmCatalog* made = nullptr;
    ASSERT_EQ(storage_->CreateCatalog(nullptr, form_.form(), &made), 0);
    catalog_ = Ref<XmCatalog>::Adopt(made);
    InstallXQuery();
  }
  void TearDown() override {
    GetSqlXqHooks().eval_flwor_over_sql_seq = nullptr;
    catalog_ = Ref<XmCatalog>();
    PgDatabaseTest::TearDown();
  }
  // The text as a FLWOR bound to the catalog, as the planner binds it.
  XqNodePtr Bound(const std::string& text) {
    XqNodePtr root;
    EXPECT_EQ(ParseXQuery(BmStr::FromText(text.c_str()), &root), 0) << text;
    root->kind = kXqCatalogFlwor;
    root->catalog = catalog_.get();
    if (root->where != nullptr) root->where->MarkRecordPaths();
    for (XqOrderSpec& spec : root->orderSpecs) spec.key->MarkRecordPaths();
    return root;
  }

  ObjectForm form_;
  PostgresStorage* storage_ = nullptr;
  Ref<XmCatalog> catalog_;
};
