// The record writer and the backup file's open and close.
#pragma once

#include <cstdint>

// Appends one record to the file in fh: each field with a write of its own.
// Returns only when the whole record is written; a field the file does not
// take whole ends the program (errors 21, 8, 9, 10), and so does a position
// field that would begin past 4 GiB (error 10, the field not written).
void WriteToFile(uint16_t source, uint16_t length, const void* data);

// Opens the backup file at path (OpenOutputFile) and puts its handle in fh.
// Failure: error 7, fh stays 0.
void OpenBackupFile(const char* path);

// Closes the file in fh and sets fh to 0. Failure: error 16.
void CloseBackupFile();
