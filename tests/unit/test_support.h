// What several unit tests share: temporary folders, the two profile files
// behind the profile store, little-endian fields, backup files built from
// the records they must hold, and the host-call table put back after a test
// swapped its entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "host/host_calls.h"
#include "printsys/print_calls.h"

// A new folder under /tmp, removed with all it holds when the object goes.
// A folder that cannot be made fails the test.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  // The path of name inside the folder.
  std::string File(std::string_view name) const;

 private:
  std::string path_;
};

// Replaces the file's bytes with bytes (creating it). Fails the test when it
// cannot.
void WriteFileBytes(const std::string& path, std::string_view bytes);

// Every byte of the file; empty when it cannot be read.
std::string FileBytes(const std::string& path);

// The system profile and the user profile as files in a folder of their own,
// the settings pointing at them. Neither file exists at first. Every change
// made here forgets the profile store's snapshots, so that the next read
// loads the files as they now are.
class ProfileFiles {
 public:
  ProfileFiles();
  ~ProfileFiles();
  // Writes both profiles; a null text makes that file not exist.
  void Use(const char* system, const char* user = nullptr);
  const std::string& system() const { return system_; }
  const std::string& user() const { return user_; }
  const TempFolder& folder() const { return folder_; }

 private:
  TempFolder folder_;
  std::string system_;
  std::string user_;
};

// Little-endian fields of records.
void Store32(void* at, uint32_t value);
uint32_t Load32(const void* at);
uint16_t Load16(const void* at);

// One record of a backup file to be: its source and its data.
struct RecordBytes {
  uint16_t source;
  std::string data;
};

// The bytes of a backup file that holds records in this order: each its
// source and length (16 bits), its data, and the offset of that position
// field itself (32 bits).
std::string BackupFile(std::initializer_list<RecordBytes> records);

// Puts back, when it goes, the host-call table as it was when it was made.
class HostCallsRestorer {
 public:
  HostCallsRestorer() : saved_(host_calls) {}
  ~HostCallsRestorer() { host_calls = saved_; }
  HostCallsRestorer(const HostCallsRestorer&) = delete;
  HostCallsRestorer& operator=(const HostCallsRestorer&) = delete;

 private:
  HostCalls saved_;
};

// Puts back, when it goes, the print-call table as it was when it was made.
class PrintCallsRestorer {
 public:
  PrintCallsRestorer() : saved_(print_calls) {}
  ~PrintCallsRestorer() { print_calls = saved_; }
  PrintCallsRestorer(const PrintCallsRestorer&) = delete;
  PrintCallsRestorer& operator=(const PrintCallsRestorer&) = delete;

 private:
  PrintCalls saved_;
};
