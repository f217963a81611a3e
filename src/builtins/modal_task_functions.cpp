/*
 * Passes a long task's start, messages and finish on to the server's hooks, and copies the images
 * of one size from an icon file into a new one. The task functions keep no state here. Extraction
 * runs in a fixed order: check the call and both paths, load, filter in memory, then write.
 */
#include "builtins/modal_task_functions.h"

#include "base/bm_block.h"
#include "builtins/file_args.h"
#include "host/bm_thread.h"
#include "host/sys_access.h"
#include "script/js_environment.h"
#include "scriptlib/icon_file.h"
#include "util/file_access.h"
#include "web/server_startup.h"

namespace {

// Widths as the icon directory writes them: one byte, 256 pixels read as 0.
bool HasSize(const IconImage& image, int64_t size) {
  return static_cast<int64_t>(image.width % 256) == size;
}

// The images of the size; of several, the 32-bit ones.
void KeepSize(IconFile* icon, int64_t size) {
  // Matches are counted first, because the depth rule applies only when there are several. A
  // single 8-bit image is kept, but an 8-bit and a 24-bit one of the same size are both dropped.
  uint64_t matching = 0;
  for (uint64_t i = 0; i < icon->images.count; ++i) {
    if (HasSize(*icon->images.data[i], size)) ++matching;
  }
  const bool only_deep = matching > 1;
  uint64_t kept = 0;
  for (uint64_t i = 0; i < icon->images.count; ++i) {
    IconImage* image = icon->images.data[i];
    if (HasSize(*image, size) && (!only_deep || image->bitCount == 32)) {
      // Compacts in place: kept never passes i, so no pointer is overwritten before it was looked
      // at. Each image is either kept or deleted, once.
      icon->images.data[kept++] = image;
    } else {
      delete image;
    }
  }
  (void)icon->images.SetCount(kept);  // shrinking cannot fail
}

}  // namespace

TARVO_BUILTIN(StartModalTaskFunction) {
  (void)env, (void)atom, (void)position, (void)result;
  OnModalTaskStart(args->count > 0 ? (*args)[0]->ToStr() : BmStr());
  return 0;
}

TARVO_BUILTIN(FinishModalTaskFunction) {
  (void)env, (void)atom, (void)args, (void)position, (void)result;
  OnModalTaskFinish();
  return 0;
}

// A stopped thread ends its progress loop here, at its next message.
TARVO_BUILTIN(ModalTaskMsgFunction) {
  (void)env, (void)atom, (void)position, (void)result;
  if (args->count == 0) return 16;
  // Tested before the message is passed on, so a stopped task publishes nothing more.
  if (IsStopRequested()) return 2;
  return OnModalTaskMessage((*args)[0]->ToStr());
}

TARVO_BUILTIN(ExtractIconImageFunction) {
  (void)atom, (void)position, (void)result;
  if (int status = CheckFileCall(args, env, 3)) return status;
  BmStr source;
  BmStr target;
  if (int status = AllowedPathArg(args, 0, &source)) return status;
  // Both paths are checked before the source is read.
  if (int status = AllowedPathArg(args, 1, &target)) return status;
  int64_t size = 0;
  if (int status = (*args)[2]->ToInt64(&size)) return status;
  BmBlock data;
  if (int status = ReadFileToBlock(source, &data)) return status;
  IconFile icon;
  if (int status = icon.Load(data)) return status;
  KeepSize(&icon, size);
  // No image left after the filter answers 3, and the target is not touched.
  if (icon.images.count == 0) return 3;
  BmBlock written;
  icon.Save(&written);
  // Save reports failure through the block, so this must be tested before the block is written
  // out.
  if (int status = written.status) return status;
  return WriteBlockToFile(target, written);
}
