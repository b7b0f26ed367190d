// The file name of each pair's backup in the directory.
#pragma once

#include <string>
#include <string_view>

// PRINTER.QUEUE.bak, every byte of either name other than A-Z, a-z, 0-9, '_'
// and '-' written as '%' and two upper-case hex digits, so that no two pairs
// meet. A name longer than 255 bytes becomes its first 200 bytes (never
// cutting a %HH), '~', the first 16 hex digits of the SHA-256 of the
// unescaped PRINTER.QUEUE, and .bak. Returns false when the checksum cannot
// be had (out untouched).
bool BackupFileName(std::string_view printer, std::string_view queue, std::string* out);
