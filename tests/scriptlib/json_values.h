// Values written as JSON text, for comparing what the JSON reader made.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/bm_block.h"
#include "base/bm_variant.h"
#include "scriptlib/json_writer.h"

// Compact JSON with the default export options.
inline std::string ToJson(const BmVariant& value) {
  BmBlock block;
  EXPECT_EQ(WriteJsonObject(value, &block, JsonExportOptions::Defaults(), 0), 0);
  return std::string(reinterpret_cast<const char*>(block.data), block.size);
}
