#include "config/listing.h"

void DisplayText() {}
