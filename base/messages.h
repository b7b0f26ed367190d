// Ids of the message texts, and the error numbers (the id of their text).
#pragma once

#include <cstdint>

// The numbers run from 1 to 21 without a gap, because error.cc takes each number in that range as
// known and reads ErrorStrArray[number - 1]; 21 reads slot 20.
enum ErrorNumber : uint16_t {
  kErrPrinterNotFound = 1,
  kErrNoDeviceDriver = 2,
  kErrIllegalDefinition = 3,
  kErrQueueListSize = 4,
  kErrNoMemory = 5,
  kErrQueueInfo = 6,
  kErrOpenOutput = 7,
  kErrWriteLength = 8,
  kErrWriteData = 9,
  kErrWritePosition = 10,
  kErrJobPropertiesSize = 11,
  kErrJobPropertiesData = 12,
  kErrPrinterPropertiesKeys = 13,
  kErrPrinterPropertiesSize = 14,
  kErrPrinterPropertiesData = 15,
  kErrCloseOutput = 16,
  kErrPrinterData = 17,
  kErrQueueDriverData = 18,
  kErrQueueNotDefined = 19,
  kErrDriverMismatch = 20,
  kErrWriteSource = 21,
  // Must name the highest error, or error.cc prints the unknown-error line for those above it.
  kLastErrorNumber = kErrWriteSource,
};

// Continues behind the errors, as both share one range of ids.
enum MessageId : uint32_t {
  kMsgErrorLine = 22,
  kMsgUnknownErrorLine = 23,
  kMsgTrace = 24,
  kMsgNoPrinterProperties = 25,
  kMsgSyntax = 26,
  kMsgPrinterNameHelp = 27,
  kMsgQueueNameHelp = 28,
  kMsgOutputFileHelp = 29,
  kMsgListHelp = 30,
  kMsgBackupHelp = 31,
  kMsgBackupHelpWrites = 32,
  kMsgBackupHelpDefault = 33,
  kMsgCredit = 34,
  kMsgAvailablePrinters = 35,
  kMsgColumnHeading = 36,
  kMsgBannerTitle = 37,
  kMsgBackupStart = 38,
  kMsgBackupNames = 39,
  kMsgBackupDone = 40,
  kMsgNoPrinters = 41,
};

inline constexpr uint32_t kFirstMessageId = 1;
// Ids 26 to 41 are 16 texts, the size of TextStrArray; 1 to 25 match the 25 slots of
// ErrorStrArray.
inline constexpr uint32_t kFirstTextId = 26;
inline constexpr uint32_t kLastMessageId = 41;

// The loaded text of a message id, 1 to 41.
const char* Message(uint32_t id);
