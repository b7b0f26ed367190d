#include "printsys/profile_notes.h"

ProfileReadNote last_profile_read;
