/*
 * Escapes both names into one string and, when that is too long, joins a cut prefix to digits of a
 * digest. A '.' or '~' inside a name is escaped, so the separating dot is unambiguous and a
 * shortened name never equals a full one.
 */
#include "backup_all/file_names.h"

#include "host/digest.h"

namespace {

constexpr size_t kLongestName = 255;
constexpr size_t kShortenedPrefix = 200;
constexpr size_t kShortenedDigits = 16;
constexpr char kSuffix[] = ".bak";

bool KeptAsItIs(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '_' || byte == '-';
}

void AppendEscaped(std::string_view name, std::string* out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (char c : name) {
    // Unsigned, because a negative char would index kDigits out of range after the shift.
    auto byte = static_cast<unsigned char>(c);
    if (KeptAsItIs(byte)) {
      *out += c;
    } else {
      *out += '%';
      *out += kDigits[byte >> 4];
      *out += kDigits[byte & 0x0F];
    }
  }
}

}  // namespace

bool BackupFileName(std::string_view printer, std::string_view queue, std::string* out) {
  std::string name;
  AppendEscaped(printer, &name);
  name += '.';
  AppendEscaped(queue, &name);
  name += kSuffix;
  if (name.size() <= kLongestName) {
    *out = std::move(name);
    return true;
  }
  std::string digest;
  std::string pair(printer);
  pair += '.';
  pair += queue;
  if (!Sha256Hex(pair, &digest)) return false;
  // An escape starting at byte 199 or 198 is dropped whole; one starting at 197 ends at 199 and
  // stays.
  size_t cut = kShortenedPrefix;
  // A '%' among the last two bytes kept starts an escape that would be cut.
  if (name[cut - 1] == '%')
    cut -= 1;
  else if (name[cut - 2] == '%')
    cut -= 2;
  name.resize(cut);
  name += '~';
  name.append(digest, 0, kShortenedDigits);
  name += kSuffix;
  *out = std::move(name);
  return true;
}
