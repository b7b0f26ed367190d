// The usage text and the table of every printer, queue and driver.
#pragma once

// Prints the usage text, then a row for each queue of each printer. Raises
// errors 2, 3, 4, 5, 6, 17 or 18 after the rows already printed.
void DisplayText();
