/*
 * Formats a backup's summary, its keys and its first fault as readable lines.
 * FormatSummaryHeadText builds everything before the keys from small Append helpers that add to
 * one string, and FormatKeyText adds a line for each key. FormatSummaryText joins the two for a
 * summary held in memory, while a streaming caller prints the pieces itself. Names pass through
 * DisplayName and raw data through HexPreview, so control bytes in them don't reach the output as
 * they are.
 */
#include "inspect/summary_text.h"

#include "backup/record_layout.h"
#include "text/format.h"

namespace {

constexpr uint16_t kMinutesPerDay = 24 * 60;
constexpr uint16_t kMinutesPerHour = 60;

// Labels are padded to 13 columns; the longest used here have 12, which leaves a space before the
// value. An absent text shows as "(none)", an empty one as nothing. DisplayName escapes zero
// bytes, so c_str() doesn't cut the text short.
void AppendText(std::string* out, const char* label, const RecordText& text) {
  AppendFormat(out, "  %-13s%s\n", label, text ? DisplayName(*text, false).c_str() : "(none)");
}

void AppendNumber(std::string* out, const char* label, unsigned value) {
  AppendFormat(out, "  %-13s%u\n", label, value);
}

// Shows minutes since midnight with their clock time: 545 gives "545 (09:05)", as 545 / 60 is 9
// and the remainder 5. The last value with a clock time is 1439 (23:59); from 1440 on only the
// number is shown.
void AppendTime(std::string* out, const char* label, uint16_t minutes) {
  if (minutes < kMinutesPerDay)
    AppendFormat(out, "  %-13s%u (%02u:%02u)\n", label, minutes, minutes / kMinutesPerHour,
                 minutes % kMinutesPerHour);
  else
    AppendNumber(out, label, minutes);
}

void AppendDevice(std::string* out, const DeviceFields& device) {
  AppendFormat(out, "Device record: %u bytes\n", device.size);
  AppendText(out, "name:", device.name);
  AppendText(out, "user:", device.user);
  AppendText(out, "port:", device.port);
  AppendNumber(out, "job id:", device.job_id);
  AppendNumber(out, "status:", device.status);
  AppendText(out, "status text:", device.status_text);
  AppendText(out, "comment:", device.comment);
  AppendText(out, "drivers:", device.drivers);
  // Shown as a bare number, without the clock time that the queue's times get.
  AppendNumber(out, "time:", device.time);
  AppendNumber(out, "timeout:", device.timeout);
}

void AppendQueue(std::string* out, const QueueFields& queue) {
  AppendFormat(out, "Queue record: %u bytes\n", queue.size);
  AppendText(out, "name:", queue.name);
  AppendNumber(out, "priority:", queue.priority);
  AppendTime(out, "start time:", queue.start_time);
  AppendTime(out, "until time:", queue.until_time);
  AppendNumber(out, "type:", queue.type);
  AppendText(out, "separator:", queue.separator);
  AppendText(out, "processor:", queue.processor);
  AppendText(out, "parameters:", queue.parameters);
  AppendText(out, "comment:", queue.comment);
  AppendNumber(out, "status:", queue.status);
  AppendNumber(out, "jobs:", queue.job_count);
  AppendText(out, "printers:", queue.printers);
  AppendText(out, "driver:", queue.driver);
  // Only the size is shown here; the JSON output carries the bytes.
  AppendFormat(out, "  %-13s%zu bytes\n", "driver data:", queue.driver_data.size());
}

}  // namespace

std::string DisplayName(std::string_view name, bool quote) {
  std::string out;
  if (quote) out += '"';
  for (char c : name) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed, and would be
    // escaped as control bytes.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
      AppendFormat(&out, "\\x%02x", byte);
    else if (c == '\\' || (quote && c == '"'))
      out += {'\\', c};
    else
      out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string HexPreview(std::string_view bytes) {
  if (bytes.empty()) return "(empty)";
  std::string out;
  // The first pair has no space before it. The cast keeps a byte such as 0xA7 from being
  // sign-extended and printed as ffffffa7.
  for (size_t i = 0; i < bytes.size() && i < kHexPreviewBytes; ++i)
    AppendFormat(&out, i == 0 ? "%02x" : " %02x", static_cast<unsigned char>(bytes[i]));
  // 16 bytes are shown whole; 17 show the first 16 pairs and then the dots.
  if (bytes.size() > kHexPreviewBytes) out += " ...";
  return out;
}

std::string FormatSummaryHeadText(std::string_view path, const BackupSummary& summary) {
  std::string out;
  AppendFormat(&out, "File:      %s\n", DisplayName(path, false).c_str());
  AppendFormat(&out, "Status:    valid finished backup, %u records, %llu bytes\n",
               summary.record_count, static_cast<unsigned long long>(summary.size));
  AppendFormat(&out, "Printer:   %s\n", DisplayName(summary.printer, false).c_str());
  AppendDevice(&out, summary.device);
  AppendFormat(&out, "Queue:     %s\n", DisplayName(summary.queue, false).c_str());
  AppendQueue(&out, summary.queue_record);
  AppendFormat(&out, "Driver:    %s\n", DisplayName(summary.driver, false).c_str());
  AppendFormat(&out, "Job properties: %zu bytes, source %u (%s): %s\n",
               summary.job_properties.size(), summary.job_source, SourceName(summary.job_source),
               HexPreview(summary.job_properties).c_str());
  // Worked out from the summary's counts, since the keys themselves may not have been read into
  // it. With none, the line has no source to name and the head ends here.
  uint32_t keys = KeyCount(summary);
  if (keys == 0) {
    out += "Printer properties: none\n";
    return out;
  }
  AppendFormat(&out, "Printer properties: %u %s, source %u (%s)\n", keys,
               keys == 1 ? "key" : "keys", summary.key_source, SourceName(summary.key_source));
  return out;
}

// The name is quoted so that an empty one, or one with blanks at its ends, can be seen. A key Tray
// with the bytes 01 02 from source 3 gives: "Tray": 2 bytes, source 3: 01 02.
std::string FormatKeyText(const PropertyKey& key, uint16_t source) {
  std::string out;
  AppendFormat(&out, "  %s: %zu bytes, source %u: %s\n", DisplayName(key.name, true).c_str(),
               key.data.size(), source, HexPreview(key.data).c_str());
  return out;
}

// Needs summary.keys filled in; otherwise the head's key count would have no lines after it.
std::string FormatSummaryText(std::string_view path, const BackupSummary& summary) {
  std::string out = FormatSummaryHeadText(path, summary);
  for (const PropertyKey& key : summary.keys) out += FormatKeyText(key, summary.key_source);
  return out;
}

// The path is escaped, so a line feed in a file name can't split the report.
std::string FormatFaultText(std::string_view path, const BackupFault& fault) {
  std::string out;
  AppendFormat(&out, "%s: fault at offset %llu: %s\n", DisplayName(path, false).c_str(),
               static_cast<unsigned long long>(fault.offset), fault.reason.c_str());
  return out;
}
