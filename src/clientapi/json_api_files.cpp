// get_form and get_image: design files of the application as static files,
// and SVG images recoloured on request.
#include <cstring>
#include <shared_mutex>
#include <string>

#include "app/current_application.h"
#include "app/restricted_zone.h"
#include "app/xm_application.h"
#include "base/bm_block.h"
#include "base/number_text.h"
#include "base/raise_error.h"
#include "base/ref.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "clientapi/client_api_documents.h"
#include "clientapi/json_api_actions.h"
#include "forms/form_definition_guard.h"
#include "forms/xm_form.h"
#include "storage/url_checks.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "util/file_access.h"
#include "util/name_value_list.h"
#include "util/url_scheme_table.h"
#include "util/xml_writer.h"
#include "web/kv_trans.h"
#include "web/page_cache.h"
#include "web/request_params.h"
#include "web/web_settings.h"

namespace {

// The colours that design images use as placeholders, in the order they
// are replaced.
constexpr const char* kPlaceholderColors[] = {"#D1DCF8", "#E6EAF6", "#BDC6E0",
                                              "#5C657D", "#315DFA", "#111A2C"};
constexpr const char* kImageSuffixes[] = {".svg", ".png", ".ico", ".gif", ".jpg"};

// The url parameter as an absolute URL of a design database.
int DesignUrlParam(KvTrans* trans, BmUrl* url) {
  BmStr text;
  if (int status = JsonApiQueryParam(trans, "url", &text)) return status;
  if (int status = url->Parse(text.Text(), BmUrl::Empty())) return status;
  return CheckUrlDesignDb(*url);
}

// The form at url that a catalog of the application's databases is made
// of; with a zone, only a catalog that the zone lists. Null: none.
Ref<XmForm> FindCatalogForm(XmApplication* app, const RestrictedZone* zone, const BmUrl& url) {
  for (uint64_t i = 0; i < app->databases.DbCount(); ++i) {
    XmDb* db = app->databases.DbAt(i);
    if (db == nullptr) continue;
    std::shared_lock<std::shared_mutex> guard(db->catalogListLock);
    for (uint64_t j = 0; j < db->catalogs.Count(); ++j) {
      const XmCatalog* catalog = db->catalogs.At(j);
      XmForm* form = catalog != nullptr ? catalog->form : nullptr;
      if (form == nullptr || form->topElem == nullptr || !form->url.Equals(url)) continue;
      bool listed = zone == nullptr;
      if (zone != nullptr) {
        for (uint64_t name : zone->catalogs) listed = listed || name == form->topElem->name;
      }
      if (!listed) continue;
      return Ref<XmForm>::Share(form);
    }
  }
  return Ref<XmForm>();
}

// A zone's request reads the forms its pages are made of: those of the
// zone's catalogs and the URLs it lists. The application's code, its
// modules and its settings forms stay with the logins outside any zone.
int CheckZoneForm(KvTrans* trans, const BmUrl& url) {
  const RestrictedZone* zone = trans->restrictedZone;
  if (zone == nullptr || FindCatalogForm(GetCurrentApplication(), zone, url)) return 0;
  return CheckRestrictedZoneUrl(trans, url);
}

void SetCacheControl(KvTrans* trans, int64_t max_age) {
  const std::string value = "max-age=" + std::to_string(max_age) + ",must-revalidate";
  trans->SetRespHeader("Cache-Control", value.c_str());
}

bool HasImageSuffix(const BmStr& path) {
  if (path.length < 4) return false;
  const char* tail = path.Text() + path.length - 4;
  for (const char* suffix : kImageSuffixes) {
    if (memcmp(tail, suffix, 4) == 0) return true;
  }
  return false;
}

int SendColoredSvg(KvTrans* trans, const BmUrl& url, const NameValueList& params) {
  TFile* stream = nullptr;
  if (int status = url.Load(UrlLoadOptions(), &stream)) return status;
  BmStr svg;
  int status = stream->ReadAllToStr(&svg, false);
  (void)stream->Close();  // read only: nothing to lose
  if (status != 0) return status;
  for (const NameValuePair* pair : params.pairs) {
    if (strcmp(pair->name.Text(), "primary_color") == 0 ||
        strcmp(pair->name.Text(), "white") == 0) {
      ReplaceSvgPlaceholderColor(&svg, pair->value);
    }
  }
  trans->respStatus = 200;
  trans->respStatusText = BmStr::FromText("OK");
  trans->respContentType = url.GetStdContentType();
  trans->hasContentLength = true;
  trans->respContentLength = svg.length;
  if (int written = trans->WriteRespHeaders(false)) return written;
  return trans->WriteResp(svg.Text(), svg.length);
}

// A catalog's form as the form writer gives it back: the form a catalog
// made from an object type is built in memory and has no file.
int SendWrittenForm(KvTrans* trans, XmForm* form, const BmUrl& url) {
  BmBlock block;
  WriteXmlDeclaration(&block);
  {
    FormReadGuard guard(form);
    form->WriteFormXml(&block, false);
  }
  if (block.status != 0) return block.status;
  trans->respStatus = 200;
  trans->respStatusText = BmStr::FromText("OK");
  trans->respContentType = ContentTypeOfPath(url.path);
  if (trans->respContentType.IsEmpty()) trans->respContentType = BmStr::FromText("text/xml");
  trans->hasContentLength = true;
  trans->respContentLength = block.size;
  if (int written = trans->WriteRespHeaders(false)) return written;
  return trans->WriteResp(block.data, block.size);
}

// A design file that is not there is answered 404, in the single mode the
// reply began in: the head then goes out with the flush. forms: the form
// of a catalog the caller may read stands in for its missing file.
int SendDesignFile(KvTrans* trans, const BmUrl& url, bool forms) {
  trans->useJsonFault = false;
  BmStr path;
  BmFileInfo info;
  if (url.ToFilePath(&path) != 0 || GetFileInfo(path, &info) != 0) {
    Ref<XmForm> form;
    if (forms) form = FindCatalogForm(GetCurrentApplication(), trans->restrictedZone, url);
    if (form) return SendWrittenForm(trans, form.get(), url);
    return trans->SendNotFound();
  }
  return trans->SendStaticFile(url);
}

}  // namespace

void ReplaceSvgPlaceholderColor(BmStr* svg, const BmStr& colour) {
  uint32_t parsed = 0;
  if (ParseColor(colour, &parsed) != 0) return;
  const std::string text(svg->Text(), svg->length);
  for (const char* placeholder : kPlaceholderColors) {
    size_t at = text.find(placeholder);
    if (at == std::string::npos) continue;
    const size_t n = strlen(placeholder);
    std::string out;
    size_t from = 0;
    for (; at != std::string::npos; at = text.find(placeholder, from)) {
      out.append(text, from, at - from);
      out.append(colour.Text(), colour.length);
      from = at + n;
    }
    out.append(text, from, std::string::npos);
    (void)svg->AssignBytes(out.data(), out.size());  // no memory: the image keeps its colours
    return;
  }
}

int JsonApiGetForm(KvTrans* trans) {
  if (int status = JsonApiBeginReply(trans)) return status;
  trans->useJsonFault = true;
  BmUrl url;
  if (int status = DesignUrlParam(trans, &url)) return status;
  if (int status = CheckZoneForm(trans, url)) return status;
  // Files of a package database live in its package, not on disk.
  if (GetCurrentApplication()->IsPackageDb(url.host)) return RaiseError("Database is in package");
  SetCacheControl(trans, ReadIntSetting("CACHE-CONTROL-MAX-AGE", 0));
  return SendDesignFile(trans, url, true);
}

int JsonApiGetImage(KvTrans* trans) {
  if (int status = JsonApiBeginReply(trans)) return status;
  trans->useJsonFault = true;
  BmUrl url;
  if (int status = DesignUrlParam(trans, &url)) return status;
  SetCacheControl(trans, 3600);
  if (!HasImageSuffix(url.path)) return RaiseError("File name suffix is not allowed");
  NameValueList params;
  if (int status = ParseUrlEncodedParams(trans->url.query, &params)) return status;
  if (memcmp(url.path.Text() + url.path.length - 4, ".svg", 4) == 0 && params.pairs.count >= 2) {
    return SendColoredSvg(trans, url, params);
  }
  return SendDesignFile(trans, url, false);
}
