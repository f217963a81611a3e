#include "util/url_mapping.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/raise_error.h"
#include "base/t_array.h"

namespace {

struct MappingList {
  std::shared_mutex lock;
  TArray<UrlMapping*> mappings;

  ~MappingList() { Clear(); }
  void Clear() {
    for (UrlMapping* mapping : mappings) delete mapping;
    mappings.Free();
  }
};

MappingList& List() {
  static MappingList list;
  return list;
}

}  // namespace

int AddUrlMapping(const BmUrl& prefix, const BmUrl& replacement) {
  auto* mapping = new (std::nothrow) UrlMapping{prefix, replacement};
  if (mapping == nullptr) return 5;
  MappingList& list = List();
  std::unique_lock guard(list.lock);
  if (int status = list.mappings.Append(mapping)) {
    delete mapping;
    return status;
  }
  return 0;
}

int AddUrlMappingText(const char* prefix, const char* replacement, const BmUrl& base) {
  BmUrl prefix_url;
  if (int status = prefix_url.Parse(prefix, base)) return status;
  BmUrl replacement_url;
  if (int status = replacement_url.Parse(replacement, base)) return status;
  return AddUrlMapping(prefix_url, replacement_url);
}

int AddUrlMappingSetting(const char* value, const BmUrl& base) {
  BmStr before;
  BmStr after;
  BmStr::FromText(value).SplitAtChar(' ', &before, &after);
  const BmStr prefix = before.TrimLeft().TrimRight();
  const BmStr replacement = after.TrimLeft().TrimRight();
  if (prefix.IsEmpty() || replacement.IsEmpty()) return 0;
  return AddUrlMappingText(prefix.Text(), replacement.Text(), base);
}

const UrlMapping* BmUrl::ApplyMapping(const BmUrl& url, BmUrl* mapped) {
  MappingList& list = List();
  std::shared_lock guard(list.lock);
  if (list.mappings.count == 0) return nullptr;
  const BmStr text = url.ToText();
  for (const UrlMapping* mapping : list.mappings) {
    const BmStr prefix = mapping->prefix.ToText();
    if (prefix.length > text.length || memcmp(text.Text(), prefix.Text(), prefix.length) != 0) {
      continue;
    }
    const BmStr replacement = mapping->replacement.ToText();
    std::string composed(replacement.Text(), replacement.length);
    composed.append(text.Text() + prefix.length, text.length - prefix.length);
    BmUrl result;
    if (result.Parse(composed.c_str(), mapping->replacement) != 0) return nullptr;
    *mapped = std::move(result);
    return mapping;
  }
  return nullptr;
}

int MapUrl(const BmUrl& url, BmUrl* out, bool* mapped) {
  *mapped = false;
  *out = url;
  for (int hops = 0;; ++hops) {
    BmUrl next;
    if (BmUrl::ApplyMapping(*out, &next) == nullptr) return 0;
    if (hops == kMaxUrlMappingHops) {
      return RaiseError(StrConcatText("Too many url mapping redirections: ", url.ToText()));
    }
    *out = std::move(next);
    *mapped = true;
  }
}

uint64_t UrlMappingCount() {
  MappingList& list = List();
  std::shared_lock guard(list.lock);
  return list.mappings.count;
}

void ClearUrlMappingsForTest() {
  MappingList& list = List();
  std::unique_lock guard(list.lock);
  list.Clear();
}
