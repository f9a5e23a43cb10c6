// Signature-list decoding: base64, the gzip wrapper, the JSON list and the rule file it becomes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ids/IDSSignature.h"
#include "tests/support/ids/TarArchive.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace fs = std::filesystem;

std::string ZlibWrapped(const std::string& in) {
  uLongf size = compressBound(in.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()), in.size());
  out.resize(size);
  return out;
}

class IdsSignatureListTest : public ::testing::Test {
 protected:
  IdsSignatureListTest() : dir_(fs::temp_directory_path() / ("ids-sigs-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
    store_.Initialize((dir_ / "xal-idps.rules").string(), dir_.string(), dir_.string());
  }
  ~IdsSignatureListTest() override { fs::remove_all(dir_); }
  std::string RuleFile() {
    std::ifstream in(dir_ / "xal-idps.rules", std::ios::binary);
    if (!in) return "(none)";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  test::LogCapture logs_;
  fs::path dir_;
  IDSSignature store_;
};

TEST(IdsBase64, DecodingAsATable) {
  const std::pair<const char*, std::string> cases[] = {
      {"YWJj", "abc"}, {"YWI=", "ab"}, {"YW", "a"}, {"Y", ""},
      {"YW Jj", "a"},  {"", ""},       {"AAA=", std::string(2, '\0')}, {"YWJjZA==", "abcd"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Base64Decode(in), out) << in;
}

TEST_F(IdsSignatureListTest, TheThreeElementListGivesTwoLines) {
  const std::string list = R"([{"signature": "YWJj"}, 5, {"rev": 1, "signature": "I2Ryb3AgYW55"}])";
  ASSERT_TRUE(store_.DecompressAndParseSignatures(test::TarArchive::Gzip(list)));
  EXPECT_EQ(RuleFile(), "abc\n#drop any\n");
  EXPECT_TRUE(logs_.Contains("total sign count: 2, total commented out sigs: 1"));
}

TEST_F(IdsSignatureListTest, ListsAsATable) {
  struct Case {
    const char* what;
    std::string json;
    bool ok;
    std::string rules;  // "(none)": not written
    const char* record;
  };
  const Case cases[] = {
      {"empty array", "[]", true, "", "total sign count: 0"},
      {"element without a string signature is skipped",
       R"([{"signature": 7}, {"other": "x"}, {"signature": "YWJj"}])", true, "abc\n",
       "Skipping element 0 without a string \"signature\""},
      {"object at the top", R"({"signature": "YWJj"})", false, "(none)", "Invalid JSON signature list received"},
      {"syntax error", R"([{"signature": "YWJj"})", false, "(none)", "Invalid JSON signature list received"},
      {"NUL inside", std::string("[]\0[", 4), false, "(none)", "Invalid JSON signature list received"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "xal-idps.rules");
    logs_.Clear();
    EXPECT_EQ(store_.ParseSignatureJSON(c.json), c.ok);
    EXPECT_EQ(RuleFile(), c.rules);
    EXPECT_TRUE(logs_.Contains(c.record)) << c.record;
  }
  EXPECT_FALSE(store_.ParseSignatureJSON(""));
  EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_INTERNAL", "Sign map input empty"));
}

TEST_F(IdsSignatureListTest, GzipFailuresAsATable) {
  const std::string gz = test::TarArchive::Gzip(R"([{"signature": "YWJj"}])");
  struct Case {
    const char* what;
    std::string in;
    const char* record;
  };
  const Case cases[] = {
      {"cut stream", gz.substr(0, gz.size() - 9), "Unable to decompress, errCode: -5"},
      {"zlib wrapper", ZlibWrapped(R"([{"signature": "YWJj"}])"), "Unable to decompress, errCode: -3"},
      {"empty", "", "Input gzip string is empty."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    logs_.Clear();
    // The input in a heap block of exactly its size.
    std::unique_ptr<char[]> block(new char[c.in.size() + 1]);
    std::memcpy(block.get(), c.in.data(), c.in.size());
    std::string out;
    EXPECT_EQ(IDSSignature::DecompressGzip(std::string(block.get(), c.in.size()), &out), -1);
    EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_SIG_GZ_DECOMPRESS", c.record)) << c.record;
    EXPECT_FALSE(store_.DecompressAndParseSignatures(c.in));
  }
  // Bytes after the first member are ignored; a list over the cap is refused.
  std::string out;
  EXPECT_EQ(IDSSignature::DecompressGzip(gz + "trailing", &out), 0);
  EXPECT_EQ(out, R"([{"signature": "YWJj"}])");
  out.clear();
  EXPECT_EQ(IDSSignature::DecompressGzip(test::TarArchive::Gzip(std::string(20000, ' ')), &out, 10000), -1);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(logs_.Contains("Decompressed signature list exceeds 10000 bytes"));
}

}  // namespace
}  // namespace Havlo
