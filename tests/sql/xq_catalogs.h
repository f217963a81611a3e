// The catalogs of the XQuery-to-SQL tests: "persons" (records "person",
// with a foreign company, MULTIPLE tags and a record b) and "companies" of
// one database.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "forms/xm_form_elem.h"
#include "script/js_global_object.h"
#include "sql/sql_storage.h"
#include "sql_elem_support.h"
#include "sql_object_form.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"

// The catalog "persons" (records "person") and "companies" of one
// database, on a started storage.
struct Catalogs {
  Ref<XmDb> db = Ref<XmDb>::Adopt(new XmDb("db"));
  ObjectForm persons{"persons"};
  ObjectForm companies{"companies"};
  std::vector<XmCatalog*> listed;

  Catalogs() {
    XmFormElem* person = persons.Add(kFormElemRecord, "person");
    person->multiplicity = kFormElemMultiple;
    persons.Add(kFormElemInteger, "id", person);
    persons.Add(kFormElemString, "name", person);
    persons.Add(kFormElemString, "state", person);
    persons.Add(kFormElemInteger, "company_id", person);
    XmFormElem* company = persons.Add(kFormElemInteger, "company", person);
    company->foreignArray = CompileExpr("companies");
    persons.Add(kFormElemInteger, "tags", person)->multiplicity = kFormElemMultiple;
    XmFormElem* b = persons.Add(kFormElemRecord, "b", person);
    persons.Add(kFormElemInteger, "c", b);
    XmFormElem* record = companies.Add(kFormElemRecord, "company");
    record->multiplicity = kFormElemMultiple;
    companies.Add(kFormElemInteger, "id", record);
    companies.Add(kFormElemString, "name", record);
  }
  ~Catalogs() {
    for (XmCatalog* catalog : listed) catalog->Release();
  }
  XmCatalog* Make(SqlStorage* storage, ObjectForm* form) {
    XmCatalog* catalog = nullptr;
    EXPECT_EQ(storage->CreateCatalog(db.get(), form->form(), &catalog), 0);
    EXPECT_EQ(db->ListCatalog(catalog), 0);
    listed.push_back(catalog);
    return catalog;
  }
};

