#include "builtins/code_cache.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <openssl/evp.h>

#include "base/bm_object.h"
#include "base/call_trace.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/t_array.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "host/disk_files.h"
#include "script/js_class_declaration.h"
#include "script/js_environment.h"
#include "script/js_syntax_node.h"
#include "util/bm_url.h"
#include "util/directory_tree.h"
#include "util/global_settings.h"
#include "web/server_startup.h"
#include "web/web_settings.h"

namespace {

// What the cache holds an address of: never freed once handed to it. The
// tree is the one form of the text kept; a hit is known by the text's
// length and its SHA-256 digest (with the parser variant mixed in), so the
// text itself is not kept beside the tree.
struct CachedCode {
  uint8_t digest[32] = {};
  uint64_t length = 0;
  uint64_t variant = 0;
  JsSyntaxNode* tree = nullptr;
};

struct TextDigest {
  uint8_t bytes[32] = {};
  bool ok = false;
};

TextDigest DigestText(const BmStr& text, uint64_t variant) {
  TextDigest digest;
  uint8_t mixed[8];
  for (int i = 0; i < 8; ++i) mixed[i] = static_cast<uint8_t>(variant >> (8 * i));
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return digest;
  unsigned int size = 0;
  digest.ok = EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
              EVP_DigestUpdate(context, mixed, sizeof mixed) == 1 &&
              EVP_DigestUpdate(context, text.Text(), text.length) == 1 &&
              EVP_DigestFinal_ex(context, digest.bytes, &size) == 1 && size == 32;
  EVP_MD_CTX_free(context);
  return digest;
}

// Counting what a cached tree holds: each block pays the allocator's
// header, and each node its share of the compiled form a statement list
// makes on its first run (one code record and its place in the lists).
constexpr uint64_t kBlockOverhead = 16;
constexpr uint64_t kCompiledShareOfNode = 208;
// The native map's entry of one key.
constexpr uint64_t kMapEntryBytes = 48;

uint64_t BlockBytes(uint64_t size) { return size + kBlockOverhead; }

template <typename T>
uint64_t ArrayBytes(const TArray<T>& array) {
  return array.count == 0 ? 0 : BlockBytes(ArrayCapacity(array.count) * 8);
}

uint64_t TypeBytes(const JsTypeDecl& type) { return ArrayBytes(type.classPath); }

uint64_t ValueBytes(const BmVariant& value) {
  return value.kind == kKindString && value.text.length != 0 ? BlockBytes(value.text.length + 1)
                                                             : 0;
}

uint64_t ParamsBytes(const TArray<JsParamDecl*>& params) {
  uint64_t bytes = ArrayBytes(params);
  for (uint64_t i = 0; i < params.count; ++i) {
    bytes += BlockBytes(sizeof(JsParamDecl)) + TypeBytes(params.data[i]->type);
  }
  return bytes;
}

// The bytes a tree holds: its nodes and every list, record and literal
// text they own, and the declarations of its classes. Walked with a stack
// of its own, as trees of long texts are deep.
uint64_t TreeBytes(const JsSyntaxNode* root) {
  uint64_t bytes = 0;
  std::vector<const JsSyntaxNode*> pending;
  auto add = [&pending](const JsSyntaxNode* node) {
    if (node != nullptr) pending.push_back(node);
  };
  add(root);
  while (!pending.empty()) {
    const JsSyntaxNode* node = pending.back();
    pending.pop_back();
    bytes += BlockBytes(sizeof(JsSyntaxNode)) + kCompiledShareOfNode;
    bytes += ArrayBytes(node->items) + ArrayBytes(node->declarations) +
             ArrayBytes(node->members) + ArrayBytes(node->caseLabels) + ArrayBytes(node->path);
    bytes += ParamsBytes(node->params) + TypeBytes(node->resultType) + ValueBytes(node->value);
    for (uint64_t i = 0; i < node->items.count; ++i) add(node->items.data[i]);
    for (uint64_t i = 0; i < node->declarations.count; ++i) {
      bytes += BlockBytes(sizeof(JsVarDecl));
      add(node->declarations.data[i]->init);
    }
    for (uint64_t i = 0; i < node->members.count; ++i) {
      bytes += BlockBytes(sizeof(JsMemberPair));
      add(node->members.data[i]->key);
      add(node->members.data[i]->value);
    }
    for (uint64_t i = 0; i < node->caseLabels.count; ++i) {
      bytes += BlockBytes(sizeof(JsCaseLabel)) + ValueBytes(node->caseLabels.data[i]->value);
    }
    for (uint64_t i = 0; i < node->path.count; ++i) {
      const JsPathElem* elem = node->path.data[i];
      bytes += BlockBytes(sizeof(JsPathElem)) + ArrayBytes(elem->args);
      for (uint64_t j = 0; j < elem->args.count; ++j) add(elem->args.data[j]);
      add(elem->index);
    }
    if (node->ExprIsNode()) add(node->expr.node);
    if (node->kind == kNodeClass && node->expr.classDecl != nullptr) {
      const auto* decl = static_cast<const JsClassDeclaration*>(node->expr.classDecl);
      bytes += BlockBytes(sizeof(JsClassDeclaration)) + ArrayBytes(decl->properties) +
               ArrayBytes(decl->methods);
      for (uint64_t i = 0; i < decl->properties.count; ++i) {
        bytes += BlockBytes(sizeof(JsPropertyDeclaration)) +
                 TypeBytes(decl->properties.data[i]->type);
      }
      for (uint64_t i = 0; i < decl->methods.count; ++i) {
        const JsMethodDeclaration* method = decl->methods.data[i];
        bytes += BlockBytes(sizeof(JsMethodDeclaration)) + ParamsBytes(method->params) +
                 TypeBytes(method->resultType);
        add(method->body);
      }
    }
    add(node->body);
    add(node->left);
    add(node->right);
  }
  return bytes;
}

std::atomic<uint64_t> gParseCount{0};
// Bytes the cache holds (records and their trees, as TreeBytes counts
// them): entries are never freed, so the texts that evaluations choose
// must not grow it without end.
std::atomic<uint64_t> gCachedBytes{0};

constexpr uint64_t kDefaultCachedBytesLimit = 64ull << 20;

// "CODE-CACHE-MAX-SIZE": the most bytes the cache keeps (default 64 MiB);
// a text that is not a decimal number of at most 12 digits keeps the
// default.
uint64_t CachedBytesLimit() {
  return GlobalSettingCount("CODE-CACHE-MAX-SIZE", kDefaultCachedBytesLimit, 12);
}

// Takes room for bytes more; false when they would pass the limit.
bool ReserveCachedBytes(uint64_t bytes) {
  const uint64_t limit = CachedBytesLimit();
  uint64_t held = gCachedBytes.load(std::memory_order_relaxed);
  do {
    if (bytes > limit || held > limit - bytes) return false;
  } while (!gCachedBytes.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

// A bound on the native map: a script that evaluates ever new long texts
// must not grow it without end. Past it, texts are parsed on every call.
constexpr size_t kMaxNativeEntries = 65536;

class NativeCodeCache : public BmObject {
 public:
  BmStr GetClassName() const override { return BmStr::FromText("CodeCache"); }

  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                 const JsSourcePos& position, BmVariant* result) override {
    static const uint64_t get = MemberNameTable().InternText("Get");
    static const uint64_t put = MemberNameTable().InternText("Put");
    if (atom != get && atom != put) return BmObject::CallMethod(atom, args, env, position, result);
    int64_t key = 0;
    if (args->count < (atom == get ? 1u : 2u)) return 16;
    if (int status = (*args)[0]->ToInt64(&key)) return status;
    if (atom == get) {
      std::shared_lock lock(mutex_);
      auto it = entries_.find(key);
      if (it != entries_.end()) result->SetInteger(it->second);
      return 0;
    }
    int64_t address = 0;
    if (int status = (*args)[1]->ToInt64(&address)) return status;
    std::unique_lock lock(mutex_);
    // The first tree of a key stays, as other threads may run it; a later
    // one is refused, so its owner frees it after its run.
    if (entries_.count(key) != 0) return RaiseError("Code cache already holds the key");
    if (entries_.size() >= kMaxNativeEntries) return RaiseError("Code cache is full");
    entries_.emplace(key, address);
    return 0;
  }

 private:
  std::shared_mutex mutex_;
  std::unordered_map<int64_t, int64_t> entries_;
};

// "DOTNETCORE-DEBUG" decides whether cache failures are written.
void LogCacheFailure(const char* what, int status) {
  auto debug = GetRuntimeHooks().dotnet_host_debug;
  if (debug == nullptr || !debug()) return;
  BmStr text = GetFailureText(status);
  std::string line = std::string(what) + std::string(text.Text(), text.length);
  WriteLogLine("tarvo", line.c_str(), 255);
}

bool CallMapCollecting() {
  const CallTraceState& state = GetCallTraceState();
  return state.tracing.load() != 0 && state.collector.load() != nullptr;
}

// The generated source file of a key, so that the call map can name the
// text; its URL atom, or 0 when no URL can be made. A failed write is
// ignored: the URL still names the text. An installed program has no
// "share/temp" folder of its own, so it is made on the first write.
uint64_t WriteGeneratedSource(uint64_t key, const BmStr& text) {
  const std::string folder = std::string(GetAppDirectoryPath().Text()) + "/share/temp";
  (void)MakeDirectoryChain(BmStr::FromText(folder.c_str()));  // the write below tells
  std::string path = folder + "/" + std::to_string(key) + ".gen";
  BmUrl url;
  if (FilePathToUrlByScheme(path.c_str(), "file", &url) != 0) return 0;
  TReadBufFile stream(text.Text(), text.length);
  (void)url.Put(&stream);
  uint64_t atom = url.ToAtom();
  return atom == NameAtomTable::kNoAtom ? 0 : atom;
}

int Parse(const CodeParser& parser, const BmStr& text, uint64_t source, JsSyntaxNode** out) {
  gParseCount.fetch_add(1, std::memory_order_relaxed);
  JsSourcePos position;
  position.source = source;
  return parser.parse(parser.context, text, position, out);
}

// The cache's record for key, or null (absent, or the cache failed).
const CachedCode* CacheGet(BmObject* cache, uint64_t atom, uint64_t key) {
  VariantArray args;
  BmVariant* arg = nullptr;
  if (AppendNewVariant(&args, &arg) != 0) return nullptr;
  arg->SetInteger(static_cast<int64_t>(key));
  JsEnvironment env;
  BmVariant found;
  int status = cache->CallMethod(atom, &args, &env, JsSourcePos(), &found);
  FreeVariantArray(&args);
  if (status != 0) {
    LogCacheFailure("Code Cache Get method failed: ", status);
    return nullptr;
  }
  if (found.kind != kKindInteger || found.integer == 0) return nullptr;
  return reinterpret_cast<const CachedCode*>(found.integer);
}

bool CachePut(BmObject* cache, uint64_t atom, uint64_t key, const CachedCode* record) {
  VariantArray args;
  BmVariant* key_arg = nullptr;
  BmVariant* address = nullptr;
  if (AppendNewVariant(&args, &key_arg) != 0 || AppendNewVariant(&args, &address) != 0) {
    FreeVariantArray(&args);
    return false;
  }
  key_arg->SetInteger(static_cast<int64_t>(key));
  address->SetInteger(reinterpret_cast<int64_t>(record));
  JsEnvironment env;
  BmVariant ignored;
  int status = cache->CallMethod(atom, &args, &env, JsSourcePos(), &ignored);
  FreeVariantArray(&args);
  ReleaseValueObject(ignored);
  if (status != 0) LogCacheFailure("Code Cache Put method failed: ", status);
  return status == 0;
}

}  // namespace

CodeTree::~CodeTree() { JsSyntaxNode::Delete(owned_); }

void CodeTree::Own(JsSyntaxNode* tree) {
  JsSyntaxNode::Delete(owned_);
  owned_ = tree;
  tree_ = tree;
}

int ObtainCodeTree(const BmStr& text, uint64_t caller_source, uint64_t plain_source,
                   const CodeParser& parser, CodeTree* out) {
  const ServerHostedObjects& hosted = GetServerHostedObjects();
  BmObject* cache = hosted.codeCache.get();
  const int64_t min_size = GetServerSettings().codeCacheMinSize;
  JsSyntaxNode* tree = nullptr;
  if (cache == nullptr || static_cast<int64_t>(text.length) <= min_size) {
    if (int status = Parse(parser, text, plain_source, &tree)) return status;
    out->Own(tree);
    return 0;
  }
  const TextDigest digest = DigestText(text, parser.variant);
  if (!digest.ok) {
    if (int status = Parse(parser, text, plain_source, &tree)) return status;
    out->Own(tree);
    return 0;
  }
  uint64_t key = 0;
  memcpy(&key, digest.bytes, sizeof key);
  key += caller_source;
  const CachedCode* hit = CacheGet(cache, hosted.codeCacheGetAtom, key);
  if (hit != nullptr && hit->variant == parser.variant && hit->length == text.length &&
      memcmp(hit->digest, digest.bytes, sizeof digest.bytes) == 0) {
    out->Share(hit->tree);
    return 0;
  }
  const uint64_t source = CallMapCollecting() ? WriteGeneratedSource(key, text) : 0;
  if (int status = Parse(parser, text, source, &tree)) return status;
  // A key taken by another text (or another parse) keeps its tree; this one
  // runs once and goes.
  // Past the byte limit a text runs uncached, as after a refused Put.
  const uint64_t bytes = BlockBytes(sizeof(CachedCode)) + kMapEntryBytes + TreeBytes(tree);
  if (hit != nullptr || !ReserveCachedBytes(bytes)) {
    out->Own(tree);
    return 0;
  }
  auto* record = new (std::nothrow) CachedCode();
  if (record == nullptr) {
    gCachedBytes.fetch_sub(bytes, std::memory_order_relaxed);
    out->Own(tree);
    return 0;
  }
  memcpy(record->digest, digest.bytes, sizeof digest.bytes);
  record->length = text.length;
  record->variant = parser.variant;
  record->tree = tree;
  if (!CachePut(cache, hosted.codeCachePutAtom, key, record)) {
    // Not kept by the cache: the tree is this call's alone.
    gCachedBytes.fetch_sub(bytes, std::memory_order_relaxed);
    record->tree = nullptr;
    delete record;
    out->Own(tree);
    return 0;
  }
  out->Share(tree);
  return 0;
}

uint64_t CodeCacheParseCount() { return gParseCount.load(std::memory_order_relaxed); }

uint64_t CodeCacheBytes() { return gCachedBytes.load(std::memory_order_relaxed); }

int GetNativeCodeCache(const BmVariant*, int, BmVariant* result) {
  // Lives as long as the process: trees it names are never freed either.
  static NativeCodeCache* cache = new (std::nothrow) NativeCodeCache();
  if (cache == nullptr) return 5;
  cache->AddRef();
  result->SetObject(cache);
  return 0;
}
