// An MS SQL storage started on the ADO stand-in: the scripted rows play a
// server of a given version whose full-text catalog exists.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_ado.h"
#include "sql/ms_sql_storage.h"
#include "sql_test_support.h"

inline FakeAdoRows OneValue(VARIANT value) {
  FakeAdoRows rows;
  rows.columns = {"value"};
  rows.rows.push_back({value});
  return rows;
}

class MsSqlStartedTest : public testing::Test {
 protected:
  // Starts the storage on a server of that version; the full-text catalog
  // exists already.
  void Start(const char* version, XmDb* db = nullptr) {
    ado_.Answer("SELECT serverproperty( 'ProductVersion' )", OneValue(FakeAdoBstr(version)));
    VARIANT on;
    VariantInit(&on);
    on.vt = VT_BOOL;
    on.boolVal = VARIANT_TRUE;
    ado_.Answer("exec sys.sp_db_selective_xml_index", OneValue(on));
    ado_.Answer("SELECT * FROM sys.fulltext_catalogs WHERE name = 'FT_Catalog'",
                OneValue(FakeAdoBstr("FT_Catalog")));
    ASSERT_OK(storage_.Init(db, kSqlDbMsSql, Str("db01"), Str("app"), BmStr(), BmStr(), BmStr()));
  }
  // The statements sent since the last call that are no queries.
  std::vector<std::string> Ddl() {
    std::vector<std::string> texts;
    for (size_t i = seen_; i < ado_.statements.size(); ++i) {
      const std::string& text = ado_.statements[i].text;
      bool query = text.rfind("SELECT", 0) == 0 || text.rfind("select", 0) == 0 ||
                   text.rfind("exec", 0) == 0;
      if (!query) texts.push_back(text);
    }
    seen_ = ado_.statements.size();
    return texts;
  }

  FakeAdo ado_;
  MsSqlStorage storage_;
  size_t seen_ = 0;
};
