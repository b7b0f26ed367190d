// The inspector's readable output.
#pragma once

#include <string>
#include <string_view>

#include "backup/backup_check.h"

// How many bytes of an item the summary shows in hex.
inline constexpr size_t kHexPreviewBytes = 16;

// The summary of a finished backup at path, lines ending in "\n".
std::string FormatSummaryText(std::string_view path, const BackupSummary& summary);

// The same summary in pieces, for a backup read as it streams: the lines
// before the keys (the key count taken from the record count), then one
// line for each key.
std::string FormatSummaryHeadText(std::string_view path, const BackupSummary& summary);
std::string FormatKeyText(const PropertyKey& key, uint16_t source);

// The line that reports the first fault of the file at path.
std::string FormatFaultText(std::string_view path, const BackupFault& fault);

// A name as the summary shows it: control bytes and the backslash escaped
// (\xHH, \\), with quote also '"' in double quotes; other bytes unchanged.
std::string DisplayName(std::string_view name, bool quote);

// The first kHexPreviewBytes bytes as lowercase hex pairs, "..." after them
// when there are more, "(empty)" for none.
std::string HexPreview(std::string_view bytes);
