#include "platform/system_colors.h"

namespace platform {

uint32_t GetSystemColor(SystemColor element) {
  switch (element) {
    case SystemColor::kWindow:
      return 0xFFFFFF;  // white
    case SystemColor::kButtonFace:
      return 0xF0F0F0;  // light grey, 240 in each channel
  }
  return 0;
}

}  // namespace platform
