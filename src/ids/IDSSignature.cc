/*
 * Turns a gzip-compressed JSON list of base64 signatures into the text of the rule file.
 * DecompressAndParseSignatures inflates the input in memory and passes the text to
 * ParseSignatureJSON, which decodes each element into _signatures, one after another, and then has
 * WriteRuleFile write that member out. A failed decompression stops the chain before _signatures
 * or the rule file is touched.
 */
#include "ids/IDSSignature.h"

#include <zlib.h>

#include <cstring>

#include "ids/IdsLog.h"

extern "C" {
#include <openvswitch/json.h>
#include <openvswitch/shash.h>
}

namespace Havlo {

namespace {

constexpr const char* kInternal = "errorCode:IDSERR_INTERNAL";
constexpr const char* kGzTag = "errorCode:IDSERR_SIG_GZ_DECOMPRESS";

// Failure is -1 because 0 is a valid value, that of 'A'.
int Base64Index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Four characters of 6 bits make three bytes: "TWFu" has the values 19, 22, 5 and 46, which give
// 77, 97 and 110, or "Man".
std::string Base64Decode(const std::string& in) {
  std::string out;
  int group[4];
  int n = 0;
  for (char c : in) {
    const int v = Base64Index(c);
    if (v < 0) break;  // '=', white space or any other character ends the text
    group[n++] = v;
    if (n == 4) {
      out.push_back(static_cast<char>((group[0] << 2) | (group[1] >> 4)));
      out.push_back(static_cast<char>(((group[1] & 0x0f) << 4) | (group[2] >> 2)));
      out.push_back(static_cast<char>(((group[2] & 0x03) << 6) | group[3]));
      n = 0;
    }
  }
  // A group cut short still yields its whole bytes: two characters give one byte and three give
  // two, so "TWE=" decodes to "Ma". A single leftover character holds only 6 bits and is dropped.
  if (n >= 2) out.push_back(static_cast<char>((group[0] << 2) | (group[1] >> 4)));
  if (n == 3) out.push_back(static_cast<char>(((group[1] & 0x0f) << 4) | (group[2] >> 2)));
  return out;
}

bool IDSSignature::DecompressAndParseSignatures(const std::string& gz) {
  std::string text;
  if (DecompressGzip(gz, &text) == -1) {
    IDS_LOG(kLogError, "ids: IDSSignature: Error while decompressing sig file\n").AddTag(kInternal);
    return false;
  }
  return ParseSignatureJSON(text);
}

// Output is appended to out, and bytes already there count towards the limit, so callers should
// pass an empty string.
int IDSSignature::DecompressGzip(const std::string& in, std::string* out, size_t limit) {
  if (in.empty()) {
    IDS_LOG(kLogError, "ids: IDSSignature: Input gzip string is empty.\n").AddTag(kGzTag);
    return -1;
  }
  z_stream z{};
  const int init = inflateInit2(&z, 31);  // gzip wrapper only, 32 KB window
  if (init != Z_OK) {
    IDS_LOG(kLogError, "ids: IDSSignature: Cannot init zlib pipe, err: %1\n", init).AddTag(kInternal);
    return -1;
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  // The zlib counter can be narrower than size_t, so the size is capped here and cannot wrap to a
  // small number.
  z.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), 0xffffffffu));
  char buf[8192];
  int ret = Z_OK;
  bool tooLarge = false;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof(buf);
    ret = inflate(&z, Z_NO_FLUSH);
    const size_t produced = sizeof(buf) - z.avail_out;
    // Tested before appending, so out never grows past the limit, however strongly the input is
    // compressed. With a limit of 10000, a first chunk of 8192 bytes fits and a second of 1809 is
    // refused.
    if (out->size() + produced > limit) {
      tooLarge = true;
      break;
    }
    out->append(buf, produced);
  } while (ret == Z_OK);
  // Reached from both ways out of the loop, so the inflate state is released before any of the
  // returns below.
  inflateEnd(&z);
  if (tooLarge) {
    IDS_LOG(kLogError, "ids: IDSSignature: Decompressed signature list exceeds %1 bytes\n",
            static_cast<unsigned long>(limit))
        .AddTag(kGzTag);
    out->clear();
    return -1;
  }
  // Only Z_STREAM_END proves that the stream was complete. A cut input ends the loop with
  // Z_BUF_ERROR and is refused, though the bytes decoded so far remain in out.
  if (ret != Z_STREAM_END) {
    IDS_LOG(kLogError, "ids: IDSSignature: Unable to decompress, errCode: %1\n", ret).AddTag(kGzTag);
    return -1;
  }
  IDS_LOG(kLogInfo, "ids: IDSSignature: signature file decompressed successfully\n");
  return 0;
}

bool IDSSignature::ParseSignatureJSON(const std::string& text) {
  if (text.empty()) {
    IDS_LOG(kLogError, "ids: IDSSignature::Sign map input empty\n").AddTag(kInternal);
    return false;
  }
  _signatures.clear();
  // The JSON reader reads up to a NUL byte: a text holding one is no list.
  struct json* j = text.find('\0') == std::string::npos ? json_from_string(text.c_str()) : nullptr;
  // The type test also catches syntax errors, because json_from_string reports those by returning
  // a JSON string with the error text.
  if (j == nullptr || j->type != JSON_ARRAY) {
    if (j != nullptr) json_destroy(j);
    IDS_LOG(kLogError, "ids: IDSSignature::Invalid JSON signature list received\n").AddTag(kInternal);
    return false;
  }
  // The list, its elements and their strings belong to j, so j may be destroyed only after the
  // loop; decoded is a separate copy.
  const struct json_array* list = json_array(j);
  const size_t count = list->n;
  IDS_LOG(kLogDebug, "ids: IDSSignature::%1: Total sigs in input json str: %2\n", "ParseSignatureJSON",
          static_cast<unsigned long>(count));
  unsigned long signatures = 0;
  unsigned long commented = 0;
  for (size_t i = 0; i < count; ++i) {
    const struct json* e = list->elems[i];
    if (e->type != JSON_OBJECT) continue;
    struct shash_node* node = shash_find(json_object(e), "signature");
    const struct json* value = node != nullptr ? static_cast<const struct json*>(node->data) : nullptr;
    if (value == nullptr || value->type != JSON_STRING) {
      // The rest of the list still reaches the rule file.
      IDS_LOG(kLogError, "ids: IDSSignature::%1: Skipping element %2 without a string \"signature\"\n",
              "ParseSignatureJSON", static_cast<unsigned long>(i))
          .AddTag(kInternal);
      continue;
    }
    const std::string decoded = Base64Decode(json_string(value));
    _signatures += decoded;
    _signatures += "\n";
    ++signatures;
    // Commented-out signatures are still written to the rule file; they are counted only for the
    // log record.
    if (!decoded.empty() && decoded[0] == '#') ++commented;
  }
  json_destroy(j);
  IDS_LOG(kLogInfo,
          "ids: IDSSignature::%1: New signature data stored successfully, total sign count: %2, total commented out "
          "sigs: %3\n",
          "ParseSignatureJSON", signatures, commented);
  WriteRuleFile();
  return true;
}

void IDSSignature::WriteRuleFile() { WriteFile(_ruleFile, _signatures); }

}  // namespace Havlo
