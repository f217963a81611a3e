// The core assembly's strong-name check on the assembly this build signed:
// it verifies as built, and fails for any changed byte the signature covers
// and for the key of another pair.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "dotnet/dotnet_strong_name.h"
#include "support/dotnet_runtime_check.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

class DotNetStrongNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = getenv("TARVO_BIN");
    core_ = fs::path(bin != nullptr ? bin : "") / "dotnetcore" / "core";
    if (!fs::exists(core_ / "Kavro.Core.dll")) {
      if (DotNetRuntimeRequired()) FAIL() << "no built core assembly in " << core_;
      GTEST_SKIP() << "no built core assembly in " << core_;
    }
    assembly_ = ReadBytes(core_ / "Kavro.Core.dll");
    key_ = ReadBytes(core_ / "Kavro.Core.publickey");
  }

  bool Verifies(const std::string& assembly, const std::string& key) {
    return VerifyDotNetStrongName(work_.WriteFile("Kavro.Core.dll", assembly),
                                  work_.WriteFile("Kavro.Core.publickey", key));
  }

  fs::path core_;
  std::string assembly_;
  std::string key_;
  TempDir work_;
};

TEST_F(DotNetStrongNameTest, TheBuiltAssemblyVerifies) {
  EXPECT_TRUE(VerifyDotNetStrongName((core_ / "Kavro.Core.dll").string(),
                                     (core_ / "Kavro.Core.publickey").string()));
}

TEST_F(DotNetStrongNameTest, AFlippedByteAnywhereFailsTheCheck) {
  // The DOS stub, the file header's machine field, the middle (code and
  // metadata) and the last byte: headers and sections alike are covered.
  size_t pe = static_cast<unsigned char>(assembly_[0x3C]) |
              static_cast<size_t>(static_cast<unsigned char>(assembly_[0x3D])) << 8;
  for (size_t at : {size_t{0x40}, pe + 4, assembly_.size() / 2, assembly_.size() - 1}) {
    SCOPED_TRACE(at);
    std::string changed = assembly_;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    EXPECT_FALSE(Verifies(changed, key_));
  }
}

TEST_F(DotNetStrongNameTest, AnotherPairsKeyAndBrokenFilesFail) {
  std::string other_key = key_;
  other_key[40] = static_cast<char>(other_key[40] ^ 0x10);  // another modulus
  EXPECT_FALSE(Verifies(assembly_, other_key));
  EXPECT_FALSE(Verifies(assembly_, key_.substr(0, key_.size() - 1)));
  EXPECT_FALSE(Verifies(assembly_.substr(0, assembly_.size() / 2), key_));
  EXPECT_FALSE(Verifies("MZ", key_));
  EXPECT_FALSE(Verifies(assembly_, ""));
  EXPECT_TRUE(Verifies(assembly_, key_));  // the copies themselves are sound
}
