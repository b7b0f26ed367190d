// The inspector's JSON output: one document per run, ASCII only.
#pragma once

#include <string>
#include <string_view>

#include "inspect/backup_check.h"

// The Unicode code point of a code page 850 byte.
uint32_t CodePage850ToUnicode(unsigned char byte);

// text (code page 850) as a JSON string literal. Quote, backslash, control
// bytes and every character outside ASCII are written as escapes, so the
// document reads the same in any character set.
std::string JsonString(std::string_view text);

// bytes as lowercase hex digits, two for each byte.
std::string HexString(std::string_view bytes);

// The document for a finished backup: "valid": true and every decoded field.
std::string FormatSummaryJson(const BackupSummary& summary);

// The document for a damaged file: "valid": false, the offset and reason.
std::string FormatFaultJson(const BackupFault& fault);

// The document for a file that cannot be read: "valid": false, "offset":
// null and the reason.
std::string FormatReadFailureJson(std::string_view reason);
