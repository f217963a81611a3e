/*
 * Copies URL records into an array that owns them, and deletes them again.
 */
#include "host/url_array.h"

#include <new>

void ClearUrlArray(UrlArray* array) {
  for (BmUrl* url : *array) delete url;
  array->Free();
}

int AppendUrlCopy(UrlArray* array, const BmUrl& url) {
  auto* copy = new (std::nothrow) BmUrl;
  if (copy == nullptr) return 5;
  copy->scheme = url.scheme;
  copy->host = url.host;
  copy->path = url.path;
  copy->query = url.query;
  copy->fragment = url.fragment;
  // Assigning a string reports no failure, so a part that has text in the source but no data in
  // the copy means memory ran out.
  bool complete = (url.scheme.IsEmpty() || copy->scheme.data != nullptr) &&
                  (url.host.IsEmpty() || copy->host.data != nullptr) &&
                  (url.path.IsEmpty() || copy->path.data != nullptr) &&
                  (url.query.IsEmpty() || copy->query.data != nullptr) &&
                  (url.fragment.IsEmpty() || copy->fragment.data != nullptr);
  // Until Append succeeds the array does not own the copy.
  if (!complete || array->Append(copy) != 0) {
    delete copy;
    return 5;
  }
  return 0;
}
