// The ADO document tests' fixture: the catalog fixture's documents and
// database registry with an ADO provider over the recording model as the
// database's own storage, object types registered by hand, and the rows a
// saved statement carried turned back into the rows a load reads.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ado/xm_sql_storage_provider.h"
#include "base/bm_block.h"
#include "storage/catalog_fixture.h"
#include "storage/db_url_schemes.h"
#include "support/fake_ado.h"
#include "util/xml_writer.h"

// Splits a value or column list at the commas outside quotes and
// parentheses.
inline std::vector<std::string> SplitSqlList(const std::string& text) {
  std::vector<std::string> items(1);
  bool quoted = false;
  int depth = 0;
  for (char c : text) {
    if (c == '\'') quoted = !quoted;
    if (!quoted && c == '(') ++depth;
    if (!quoted && c == ')') --depth;
    if (!quoted && depth == 0 && c == ',') {
      items.emplace_back();
      continue;
    }
    items.back().push_back(c);
  }
  return items;
}

inline VARIANT FakeAdoByteArray(const std::string& bytes) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) memcpy(v.parray->pvData, bytes.data(), bytes.size());
  return v;
}

// A literal of a statement as the server hands its value back: text for a
// quoted string, bytes for MS SQL's CONVERT, a number, null; "?" takes the
// next parameter's bytes.
inline VARIANT ServerValueOf(const std::string& literal, const std::vector<FakeAdoParam>& params,
                             size_t* next_param) {
  VARIANT v;
  VariantInit(&v);
  if (literal == "NULL") {
    v.vt = VT_NULL;
  } else if (literal == "?") {
    const FakeAdoParam& param = params.at((*next_param)++);
    v = param.type == 204 ? FakeAdoByteArray(param.bytes) : FakeAdoBstr(param.bytes);
  } else if (literal.rfind("CONVERT(", 0) == 0) {
    size_t open = literal.find('\'');
    std::string hex = literal.substr(open + 1, literal.find('\'', open + 1) - open - 1);
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    v = FakeAdoByteArray(bytes);
  } else if (literal.front() == '\'') {
    std::string text;
    for (size_t i = 1; i + 1 < literal.size(); ++i) {
      text.push_back(literal[i]);
      if (literal[i] == '\'') ++i;  // a doubled quote
    }
    v = FakeAdoBstr(text);
  } else if (literal.find_first_not_of("-0123456789") == std::string::npos) {
    v.vt = VT_I8;
    v.llVal = std::stoll(literal);
  } else {
    v = FakeAdoBstr(literal);
  }
  return v;
}

// The row an INSERT statement wrote, with its column names unquoted.
inline FakeAdoRows RowOfInsert(const FakeAdoStatement& insert) {
  const std::string& sql = insert.text;
  size_t columns_at = sql.find(" (") + 2;
  size_t values_at = sql.find(") VALUES (");
  FakeAdoRows rows;
  for (std::string name : SplitSqlList(sql.substr(columns_at, values_at - columns_at))) {
    if (!name.empty() && (name.front() == '[' || name.front() == '"')) {
      name = name.substr(1, name.size() - 2);
    }
    rows.columns.push_back(name);
  }
  std::string values = sql.substr(values_at + 10, sql.size() - values_at - 11);
  size_t next_param = 0;
  std::vector<VARIANT> row;
  for (const std::string& literal : SplitSqlList(values)) {
    row.push_back(ServerValueOf(literal, insert.params, &next_param));
  }
  rows.rows.push_back(std::move(row));
  return rows;
}

class AdoDocsTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    // "x-db-obj" and "x-local" reach the database's storage.
    ASSERT_EQ(RegisterUrlSchemes(), 0);
    // Object documents are saved through their provider (the fixture's
    // tear-down turns it off again).
    ObjectModel = true;
    db_ = Db("db");
  }
  void TearDown() override {
    for (ObjectTypeEntry* type : types_) type->provider = nullptr;
    if (db_ != nullptr) db_->ownStorage = nullptr;
    provider_.reset();
    CatalogTest::TearDown();
    EXPECT_TRUE(ado_.AllReleased());
  }

  XmSqlStorageProvider& Provider(uint32_t dialect) {
    provider_ = std::make_unique<XmSqlStorageProvider>(db_, dialect);
    provider_->connectionString = BmStr::FromText("Provider=x;");
    db_->ownStorage = provider_.get();
    for (ObjectTypeEntry* type : types_) type->provider = provider_.get();
    return *provider_;
  }
  // Registers the object type of the form file written under name.
  ObjectTypeEntry* AddType(const char* type_name, const std::string& xml) {
    std::string file = std::string(type_name) + ".xmd";
    WriteForm(file, xml);
    auto* type = new ObjectTypeEntry;
    type->name = Atom(type_name);
    type->form = Form(file);
    type->provider = provider_.get();
    EXPECT_EQ(db_->objectTypes.Append(type), 0);
    types_.push_back(type);
    return type;
  }
  // The statements run since the last call.
  std::vector<std::string> Sent() {
    std::vector<std::string> texts;
    for (size_t i = sent_; i < ado_.statements.size(); ++i) {
      texts.push_back(ado_.statements[i].text);
    }
    sent_ = ado_.statements.size();
    return texts;
  }
  // A row answering sql: the columns and their values.
  void AnswerRow(const std::string& sql, std::vector<std::string> columns,
                 std::vector<VARIANT> values) {
    FakeAdoRows rows;
    rows.columns = std::move(columns);
    rows.rows.push_back(std::move(values));
    ado_.Answer(sql, std::move(rows));
  }
  static void Set(XmDoc* doc, const char* name, const char* text) {
    BmVariant value;
    value.SetText(text);
    SetField(doc, name, value);
  }
  static void SetBytes(XmDoc* doc, const char* name, const std::string& bytes) {
    BmStr text;
    ASSERT_EQ(text.AssignBytes(bytes.data(), bytes.size()), 0);
    BmVariant value;
    value.SetString(text);
    SetField(doc, name, value);
  }
  static std::string DocXml(XmDoc* doc) {
    BmBlock block;
    EXPECT_EQ(doc->WriteXml(&block, XmlWriteOptions()), 0);
    return std::string(reinterpret_cast<char*>(block.data), block.size);
  }

  FakeAdo ado_;
  XmDb* db_ = nullptr;
  std::unique_ptr<XmSqlStorageProvider> provider_;
  std::vector<ObjectTypeEntry*> types_;
  size_t sent_ = 0;
};
