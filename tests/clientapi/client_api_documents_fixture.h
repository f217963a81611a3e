// The client API's document and large-field methods in tests: the desktop
// protocol's server fixture (x-local and x-db-obj URLs over files, every
// login accepted) with "db" as a data database, an object type "note"
// whose large fields live in an in-memory provider, a save check that can
// refuse, and curl calling "/api/qarso/<method>?<query>".
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "base/t_file.h"
#include "base/t_read_buf_file.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "desktop_fixture.h"
#include "documents/xm_storage_provider.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "util/xml_writer.h"

namespace desktoptest {

// Large fields by id; a field stored with id 0 gets kNewId. The stored
// note names every field but those listed in foreign (another document's);
// its form is the one at formUrl.
class FieldStore : public XmStorageProvider {
 public:
  static constexpr uint64_t kNewId = 0x4D;
  std::map<uint64_t, std::string> fields;
  std::set<uint64_t> foreign;
  BmUrl formUrl;
  std::string lastType;
  std::string lastPath;
  uint64_t lastSize = 0;

  int LoadDoc(XmDoc* doc, const DocLoadOptions& options) override {
    std::string xml = "<note>";
    for (const auto& [id, bytes] : fields) {
      if (foreign.count(id) != 0) continue;
      xml += "<v EXT-OBJECT-ID=\"" + TextOf(FormatXmlInteger(id, 0)) + "\" SIZE=\"" +
             std::to_string(bytes.size()) + "\"/>";
    }
    xml += "</note>";
    TReadBufFile file(xml.data(), xml.size());
    DocLoadOptions copy = options;
    copy.FormUrl = formUrl;
    return doc->ReadXmlStream(&file, copy);
  }
  int LoadLargeField(const BmUrl&, uint64_t id, const BmStr& content_type, uint64_t size,
                     BmBlock* out) override {
    lastType = TextOf(content_type);
    lastSize = size;
    auto it = fields.find(id);
    if (it == fields.end()) return kStatusNotFound;
    uint64_t count = 0;
    return out->Write(it->second.data(), it->second.size(), &count);
  }
  int PutLargeField(const BmUrl&, const BmStr& path, uint64_t id, TFile* stream,
                    const BmStr& content_type, uint64_t* new_id) override {
    BmBlock bytes;
    if (int status = stream->ReadAllTo(&bytes)) return status;
    *new_id = id != 0 ? id : kNewId;
    fields[*new_id].assign(reinterpret_cast<const char*>(bytes.data), bytes.size);
    lastType = TextOf(content_type);
    lastPath = TextOf(path);
    return 0;
  }
};

// OnCheckSaveAccess: refuses with a 403 while refuse is set.
struct SaveCheck {
  static inline std::atomic<bool> refuse{false};
  static int Check(KvTrans* trans, const BmUrl&, BmObject*) {
    return refuse ? trans->SendForbidden() : 0;
  }
};

class ClientApiDocTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    ASSERT_EQ(app_->ObtainDb(BmStr::FromText("db"), &db_), 0);
    db_->spec->data = true;
    type_.name = MemberNameTable().InternText("note");
    type_.provider = &store_;
    WriteLocal("forms/note.xmd",
               "<QARSO-FORM><note><v TYPE=\"string\" EXT-DATA=\"1\" MULTIPLE=\"1\"/></note>"
               "</QARSO-FORM>");
    ASSERT_EQ(store_.formUrl.Parse("x-local://forms/note.xmd", BmUrl::Empty()), 0);
    ASSERT_EQ(db_->objectTypes.Append(&type_), 0);
    saved_save_check_ = GetWebAuthHooks().check_save_access;
    GetWebAuthHooks().check_save_access = &SaveCheck::Check;
    SaveCheck::refuse = false;
  }
  void TearDown() override {
    GetWebAuthHooks().check_save_access = saved_save_check_;
    db_->objectTypes.count = 0;  // the entry is the fixture's
    DesktopTest::TearDown();
  }

  static std::string Encode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
      if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    return out;
  }

  using Params = std::vector<std::pair<std::string, std::string>>;
  // One call; a POST carries body (as application/octet-stream unless
  // options set another Content-Type).
  Reply Api(const std::string& http_method, const std::string& name, const Params& params,
            const std::string& body = "", const std::string& options = "-u ann:pw") const {
    std::string path = "/api/qarso/" + name;
    for (size_t i = 0; i < params.size(); ++i) {
      path += (i == 0 ? "?" : "&") + Encode(params[i].first) + "=" + Encode(params[i].second);
    }
    TempDir scratch;
    const std::string head = scratch.WriteFile("head", "");
    const std::string reply = scratch.WriteFile("reply", "");
    std::string command = "-X " + http_method + " -D " + ShellQuote(head) + " -o " +
                          ShellQuote(reply) + " " + options;
    if (http_method == "POST") {
      command += " --data-binary @" + ShellQuote(scratch.WriteFile("body", body));
      if (options.find("Content-Type") == std::string::npos) {
        command += " -H 'Content-Type: application/octet-stream'";
      }
    }
    server_->Curl(command + " " + ShellQuote(server_->Url(path)));
    return {scratch.ReadFile("head"), scratch.ReadFile("reply")};
  }

  // The value of a response header ("" when absent).
  static std::string Header(const std::string& head, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = head.find(key);
    if (at == std::string::npos) return "";
    const size_t start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
  static int StatusOf(const std::string& head) {
    return head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0;
  }

  XmDb* db_ = nullptr;
  FieldStore store_;
  ObjectTypeEntry type_;

 private:
  int (*saved_save_check_)(KvTrans*, const BmUrl&, BmObject*) = nullptr;
};

}  // namespace desktoptest
