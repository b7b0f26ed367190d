/*
 * Makes the files and bytes that the unit tests work on. A ProfileFiles object points two
 * environment variables at files in its own temporary folder and drops the loaded snapshots on
 * each change, so a read after Use sees the new text. The field helpers work byte by byte and so
 * give little-endian order on any machine.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "printsys/profile_store.h"

TempFolder::TempFolder() {
  // mkdtemp writes the new name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/vestril-test-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder";
    return;
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // An empty path marks a folder that was never made. The error_code form below keeps a failed
  // removal from throwing out of the destructor.
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::File(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(file.good()) << "cannot write " << path;
}

std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Both paths are built from folder_, which therefore has to stay the first member.
ProfileFiles::ProfileFiles()
    : system_(folder_.File("system.prf")), user_(folder_.File("user.prf")) {
  ::setenv("VESTRIL_SYSTEM_PROFILE", system_.c_str(), 1);
  ::setenv("VESTRIL_USER_PROFILE", user_.c_str(), 1);
  DropProfileSnapshots();
}

ProfileFiles::~ProfileFiles() { DropProfileSnapshots(); }

void ProfileFiles::Use(const char* system, const char* user) {
  const std::pair<const char*, const std::string*> files[] = {{system, &system_}, {user, &user_}};
  for (const auto& [text, path] : files) {
    if (text != nullptr) {
      WriteFileBytes(*path, text);
    } else {
      // The file may be missing already, so the result is not looked at.
      std::remove(path->c_str());
    }
  }
  DropProfileSnapshots();
}

void Store32(void* at, uint32_t value) {
  auto* bytes = static_cast<unsigned char*>(at);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t Load32(const void* at) {
  const auto* bytes = static_cast<const unsigned char*>(at);
  uint32_t value = 0;
  // Goes from the highest byte down: 2C 01 00 00 gives 0x12C, or 300.
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

uint16_t Load16(const void* at) {
  const auto* bytes = static_cast<const unsigned char*>(at);
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

std::string BackupFile(std::initializer_list<RecordBytes> records) {
  std::string file;
  for (const RecordBytes& record : records) {
    char header[4] = {static_cast<char>(record.source), static_cast<char>(record.source >> 8),
                      static_cast<char>(record.data.size()),
                      static_cast<char>(record.data.size() >> 8)};
    file.append(header, sizeof header);
    file += record.data;
    char position[4];
    // The size before the append is where this field starts: 4 + 2 = 6 for a first record holding
    // ab. The length above has two bytes, so data must stay within 65535.
    Store32(position, static_cast<uint32_t>(file.size()));
    file.append(position, sizeof position);
  }
  return file;
}
