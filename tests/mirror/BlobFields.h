// Expected mirror session blobs written field by field (host byte order, as the blob is).
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace Havlo::mirror {

// One field of the expected blob: width 1, 2 or 4 (host order) or a text.
struct Field {
  size_t offset;
  int width;  // 1, 2, 4; 0 text; -1 raw bytes
  uint32_t value = 0;
  std::string text = {};
};

inline std::string Expected(size_t size, const std::vector<Field>& fields) {
  std::string out(size, '\0');
  for (const auto& f : fields) {
    if (f.width == 0 || f.width == -1) {
      std::memcpy(&out[f.offset], f.text.data(), f.text.size());
    } else if (f.width == 1) {
      out[f.offset] = static_cast<char>(f.value);
    } else if (f.width == 2) {
      uint16_t v = static_cast<uint16_t>(f.value);
      std::memcpy(&out[f.offset], &v, 2);
    } else {
      std::memcpy(&out[f.offset], &f.value, 4);
    }
  }
  return out;
}

inline std::vector<Field> Header(uint32_t n, uint32_t m, uint16_t f = 0, uint16_t a = 0) {
  return {{0, 4, 0xFACEBEEF}, {4, 4, 2}, {8, 4, n}, {12, 4, m}, {16, 2, f}, {18, 2, a}};
}

// The session record at base with the fields every session has.
inline std::vector<Field> Session(size_t base, const std::string& shortName, const std::string& name, uint32_t kind,
                           uint32_t snap, uint32_t mode, uint32_t f144, uint32_t dst, uint32_t dir2, uint32_t dir1,
                           uint32_t firstEntity) {
  // short names hold 31 characters at most
  return {{base + 0, 0, 0, shortName.substr(0, 31)}, {base + 32, 0, 0, name}, {base + 116, 4, kind},  {base + 120, 4, snap},
          {base + 124, 4, mode},       {base + 136, 4, 1},      {base + 144, 4, f144}, {base + 216, 4, dst},
          {base + 220, 4, dir2},       {base + 224, 4, dir1},   {base + 228, 4, firstEntity}};
}

inline std::vector<Field> PortEntity(size_t base, const std::string& id) { return {{base, 4, 0}, {base + 4, 0, 0, id}}; }

inline std::vector<Field> Cat(std::initializer_list<std::vector<Field>> parts) {
  std::vector<Field> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace Havlo::mirror
