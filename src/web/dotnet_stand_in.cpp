/*
 * Serves calls by method name from an in-process map of C++ functions; starting the host does no
 * work and reports success.
 */
#include "web/dotnet_stand_in.h"

#include <map>
#include <string>

namespace {

std::map<std::string, DotNetStaticMethod>& Methods() {
  static std::map<std::string, DotNetStaticMethod> methods;
  return methods;
}

}  // namespace

void RegisterDotNetStaticMethod(const char* name, DotNetStaticMethod method) {
  if (method == nullptr) {
    Methods().erase(name);
  } else {
    Methods()[name] = method;
  }
}

int StartDotNetHost() { return 0; }

int InvokeDotNetStaticMethod(const char* name, const BmVariant* args, int count,
                             BmVariant* result) {
  auto it = Methods().find(name);
  // An unregistered name gives 3 and leaves *result untouched; otherwise the method's own status
  // is returned.
  if (it == Methods().end()) return 3;
  return it->second(args, count, result);
}
