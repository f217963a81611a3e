/*
 * Lets managed code add redirections to the process's global mapping table.
 * SetDotNetVfsMappingCallback passes the address of AddGlobalMappings to managed code as an
 * integer, and calls through it bring a text of path pairs. Each call builds its full list before
 * the table sees it, so one bad pair means that none of the text is added.
 */
#include "dotnet/dotnet_global_mappings.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/bm_variant.h"
#include "host/disk_files.h"
#include "host/dotnet_host.h"
#include "util/file_path.h"
#include "util/name_value_list.h"
#include "util/zq_global_mapping_file_system.h"

namespace {

// A mapping text longer than this is no list of paths.
constexpr int64_t kMaxMappingText = 16 << 20;

// With program folder /srv/app, "data\maps" becomes /srv/app/data/maps, while "\data" counts as
// absolute and becomes /data.
BmStr FullMappedPath(const BmStr& path) {
  std::string text(path.Text(), path.length);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (!text.empty() && text[0] == '/') return BmStr::FromText(text.c_str());
  return JoinPathWithSeparator(GetAppDirectoryPath(), BmStr::FromText(text.c_str()));
}

}  // namespace

extern "C" int32_t AddGlobalMappings(const char* text, int64_t length) {
  if (length < 0 || length > kMaxMappingText || (text == nullptr && length != 0)) return 0;
  ZQGlobalMappingFileSystem* table = GetGlobalMappingFileSystem();
  if (table == nullptr) return 0;
  NameValueList pairs;
  const std::string_view view(text != nullptr ? text : "", static_cast<size_t>(length));
  if (pairs.ParsePairs(view, ';', ':', true, true) != 0) return 0;
  std::vector<ZQGlobalMapping> mappings;
  try {
    mappings.reserve(pairs.pairs.count);
    for (const NameValuePair* pair : pairs.pairs) {
      // A pair without both paths names nothing to redirect.
      if (pair->name.length == 0 || pair->value.length == 0) return 0;
      mappings.push_back(ZQGlobalMapping{FullMappedPath(pair->name), FullMappedPath(pair->value)});
    }
  } catch (...) {
    // Running out of memory while the list grows becomes the answer 0, because a C++ exception
    // must not pass into the managed caller.
    return 0;
  }
  return table->AppendMappings(mappings.data(), mappings.size()) == 0 ? 1 : 0;
}

void SetDotNetVfsMappingCallback() {
  BmVariant address;
  address.SetInteger(static_cast<int64_t>(reinterpret_cast<intptr_t>(&AddGlobalMappings)));
  BmVariant ignored;
  (void)DotNetCoreAssembly::Invoke("Kavro.Core.StaticPrime.SetZqMappingFunc", &address, 1,
                                   &ignored);
  // The answer is not used, but an object in it carries a reference that has to be given back.
  if (ignored.kind == kKindObject && ignored.object != nullptr) ignored.object->Release();
}
