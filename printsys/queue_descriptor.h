// The queue's texts in the system profile: the queue descriptor (the value
// of a queue in QX_SPOOLER_QUEUE), split and composed, and the driver name
// that a queue driver value (QX_SPOOLER_QUEUE_DD) gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The fields of a queue descriptor, in order; an eighth field is kQueueFieldExtra.
enum QueueDescriptorField : int {
  kQueueFieldComment = 1,
  kQueueFieldPriority,
  kQueueFieldStart,
  kQueueFieldUntil,
  kQueueFieldSeparator,
  kQueueFieldProcessor,
  kQueueFieldParameters,
  kQueueFieldExtra,
};
inline constexpr uint16_t kLowestQueuePriority = 1;
inline constexpr uint16_t kHighestQueuePriority = 9;
inline constexpr uint16_t kDefaultQueuePriority = 5;
inline constexpr uint16_t kLastMinuteOfDay = 1439;
inline constexpr size_t kQueueDescriptorFields = 7;

// A queue descriptor's fields, as the spooler reads them; an empty number
// field takes its default.
struct QueueDescriptor {
  std::string_view comment;
  uint16_t priority = kDefaultQueuePriority;
  uint16_t start = 0;
  uint16_t until = 0;
  std::string_view separator;
  std::string_view processor;
  std::string_view parameters;
  bool operator==(const QueueDescriptor& other) const = default;
};

// Splits a descriptor (up to its first NUL) into *out. Returns 0, or the
// QueueDescriptorField at fault with *fault its text (kQueueFieldExtra: the
// rest from the eighth field).
int ParseQueueDescriptor(std::string_view text, QueueDescriptor* out, std::string_view* fault);

// The descriptor's text: the fields in order, joined by ';', the numbers in
// decimal.
std::string ComposeQueueDescriptor(const QueueDescriptor& descriptor);

// The driver name a queue driver value gives: its text (up to its first NUL)
// less its last byte.
std::string_view DriverNameOf(std::string_view value);
