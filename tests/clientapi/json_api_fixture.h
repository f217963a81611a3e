// The JSON client API in tests: the real web server on 127.0.0.1 (curl and
// jq as peers) serving a fresh application made current for each
// connection, design files under a temporary "x-app" folder, restricted
// zones named by the request's header and a fake OnCheckAuth that accepts
// every login ("admin" as data-service administrator).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/current_application.h"
#include "app/restricted_zone.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/ref.h"
#include "clientapi/json_api_actions.h"
#include "clientapi/json_api_design_hooks.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "support/command_peer.h"
#include "support/variant_values.h"
#include "util/file_url_scheme.h"
#include "util/url_scheme_table.h"
#include "web/web_server.h"
#include "web/web_test_server.h"
#include "request_tenant.h"

namespace jsonapitest {

// x-app://<db>/<path> reads <root>/<db>/<path>.
struct DesignScheme {
  // Static because the scheme callbacks below are plain functions without a context argument.
  // SetUp points it at the current test's own server directory, so no design URL may be read
  // before that.
  static inline std::string root;
  static std::string PathOf(const BmUrl& url) {
    return root + "/" + TextOf(url.host) + TextOf(url.path);
  }
  static int Load(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
                  UrlResourceInfo* info) {
    return LoadFileSchemeUrl(FilePathToFileUrl(PathOf(url).c_str()), options, out, info);
  }
  // Succeeds whether or not the file exists; a missing file shows up in Load, which passes on the
  // status of the file scheme.
  static int ToPath(const BmUrl& url, BmStr* path, uint8_t) {
    *path = BmStr::FromText(PathOf(url).c_str());
    return 0;
  }
};

class JsonApiTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstallAppHooks();
    InstallJsonClientApi();
    InstallWebRequestView();
  }
  void SetUp() override {
    // The server is built from settings_ here, so a derived fixture has to fill settings_ before
    // it calls this SetUp.
    server_ = std::make_unique<webtest::WebTestServer>(settings_);
    // The static local registers the scheme once per process, however many tests run. The
    // callbacks read root at each call, so later tests need no new registration. A failed
    // registration stays false and stops each later test at the assertion.
    static bool registered = [] {
      return RegisterUrlScheme("x-app", &DesignScheme::Load, &DesignScheme::ToPath, nullptr,
                               nullptr, nullptr) == 0;
    }();
    ASSERT_TRUE(registered);
    // Placed inside the server's temporary directory, which is why the server has to exist first.
    // The "app" folder made next is the host part of the URLs NewForm builds.
    DesignScheme::root = server_->dir().path().string() + "/design";
    std::filesystem::create_directories(DesignScheme::root + "/app");
    app_ = Ref<XmApplication>::Adopt(new XmApplication());
    MultiTenantMode = true;
    clientapitest::ServeRequestsFrom(app_.get());
    SetCurrentApplication(app_.get());
  }
  void TearDown() override {
    // The server goes first, while the application, catalogs and forms its requests work on still
    // exist. Catalogs follow before forms, since each was constructed over one.
    server_.reset();
    for (XmCatalog* catalog : catalogs_) catalog->Release();
    for (ObjectTypeEntry* type : types_) delete type;
    for (XmForm* form : forms_) form->Release();
    // The databases still list pointers into what the tests added. AddStat's entries are recorded
    // nowhere else, so they are deleted here; the object types were already deleted through
    // types_, so for them zeroing the count is enough to keep freed pointers out of the
    // application's destruction.
    for (uint64_t i = 0; i < app_->databases.DbCount(); ++i) {
      XmDb* db = app_->databases.DbAt(i);
      for (auto*& entry : db->catalogStats) delete entry;
      db->catalogStats.count = 0;
      db->objectTypes.count = 0;
    }
    GetJsonApiDesignHooks() = JsonApiDesignHooks();
    SetCurrentApplication(nullptr);
    MultiTenantMode = false;
    clientapitest::RequestTenant() = nullptr;
    // Dropped last, after the current application and the request tenant have stopped pointing at
    // it; both were given a raw pointer.
    app_ = Ref<XmApplication>();
  }

  // A form at x-app://app/<top>.xmd with a top element of that name.
  XmForm* NewForm(const char* top) {
    // The form lives in memory and no file is written. A test that needs its source too writes it
    // itself: for NewForm("doc") that is WriteDesignFile("app/doc.xmd", ...). The caller borrows
    // the pointer; forms_ keeps the reference that TearDown releases.
    XmForm* form = XmForm::New();
    EXPECT_EQ(form->url.Parse(("x-app://app/" + std::string(top) + ".xmd").c_str(), BmUrl::Empty()),
              0);
    XmFormElem* elem = XmFormElem::New(kFormElemRecord, form);
    elem->name = Atom(top);
    EXPECT_EQ(form->children.Append(elem), 0);
    form->topElem = elem;
    forms_.push_back(form);
    return form;
  }
  XmDb* SharedDb(const char* name) {
    XmDb* db = nullptr;
    EXPECT_EQ(app_->ObtainDb(BmStr::FromText(name), &db), 0);
    db->spec->shared = true;
    db->spec->data = true;
    return db;
  }
  XmCatalog* AddCatalog(XmDb* db, const char* name, const char* object_type) {
    auto* catalog = new XmCatalog(db, NewForm(name));
    catalog->name = Atom(name);
    catalog->objectType = Atom(object_type);
    EXPECT_EQ(db->ListCatalog(catalog), 0);
    catalogs_.push_back(catalog);
    return catalog;
  }
  void AddStat(XmDb* db, const char* name, bool known, uint32_t count) {
    auto* entry = new CatalogStatEntry{Atom(name), known, count};
    EXPECT_EQ(db->catalogStats.Append(entry), 0);
  }
  // The entry's form is released through forms_ and the entry is deleted through types_, so a test
  // must free neither.
  ObjectTypeEntry* AddObjectType(XmDb* db, const char* name) {
    auto* type = new ObjectTypeEntry;
    type->name = Atom(name);
    type->form = NewForm(name);
    EXPECT_EQ(db->objectTypes.Append(type), 0);
    types_.push_back(type);
    return type;
  }
  // The name is relative to root and starts with the database folder, as in "app/sub/a.xmd";
  // missing folders are created. Binary mode keeps line ends as given.
  void WriteDesignFile(const std::string& name, const std::string& bytes) {
    std::filesystem::path path = std::filesystem::path(DesignScheme::root) / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
  }

  // curl with options against path, in the restricted zone zone_ names
  // (none when empty); -s always.
  std::string Curl(const std::string& options, const std::string& path) const {
    // Only the header value and the URL are quoted here. The options go to the shell as they are,
    // so callers quote their own file names and header texts.
    const std::string zone =
        zone_.empty() ? "" : "-H " + ShellQuote("X-Qarso-Restricted-Zone: " + zone_) + " ";
    return server_->Curl(zone + options + " " + ShellQuote(server_->Url(path)));
  }
  // An empty user sends no credentials at all, which is how a test makes an anonymous request.
  std::string Get(const std::string& path, const std::string& user = "ann") const {
    return Curl(user.empty() ? "" : "-u " + user + ":pw", path);
  }
  // The head (with -i) and body of one request.
  std::string GetWithHead(const std::string& path, const std::string& options = "-u ann:pw") const {
    return Curl("-i " + options, path);
  }
  // One request with its head and body kept byte for byte.
  struct Reply {
    std::string head;
    std::string body;
  };
  Reply Fetch(const std::string& path, const std::string& options = "") const {
    const std::string head = (server_->dir().path() / "reply.head").string();
    const std::string body = (server_->dir().path() / "reply.body").string();
    // curl may leave the output file unwritten when a response has no body. Without the removal,
    // an empty reply would then show the body of the previous Fetch.
    std::filesystem::remove(body);
    Curl("-D " + ShellQuote(head) + " -o " + ShellQuote(body) + " " + options, path);
    return {server_->dir().ReadFile("reply.head"), server_->dir().ReadFile("reply.body")};
  }
  // jq's compact rendering of a JSON text ("" when jq refuses it).
  static std::string Jq(const std::string& json, const std::string& filter = ".") {
    TempDir scratch;
    const std::string file = scratch.WriteFile("reply.json", json);
    // The JSON reaches jq through a file, so its quotes and length don't matter to the shell.
    // Error output is discarded, which leaves an empty string for text jq can't parse.
    return RunCommand("jq -c " + ShellQuote(filter) + " " + ShellQuote(file) + " 2>/dev/null");
  }

  std::string settings_;
  // Read at each Curl call, so one test can move between zones from request to request.
  std::string zone_;
  std::unique_ptr<webtest::WebTestServer> server_;
  Ref<XmApplication> app_;

 private:
  std::vector<XmCatalog*> catalogs_;
  std::vector<ObjectTypeEntry*> types_;
  std::vector<XmForm*> forms_;
};

}  // namespace jsonapitest
