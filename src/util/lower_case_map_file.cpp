#include "util/lower_case_map_file.h"

#include <string>

#include "base/bm_block.h"
#include "base/wide_lower_case_map.h"
#include "platform/program_path.h"
#include "util/file_access.h"

int LoadLowerCaseMappingFile() {
  if (IsWideLowerCaseMapLoaded()) return 0;
  // Only UTF-8 mode needs the map, so the program's folder (UTF-8 from the
  // system) is already in the process code page.
  const std::string path = platform::GetProgramDirectory() + "/" + kWideLowerCaseMapFile;
  BmBlock bytes;
  if (int status = ReadFileToBlock(BmStr::FromText(path.c_str()), &bytes)) return status;
  return SetLowerCaseMappingBytes(bytes.data, bytes.size);
}
