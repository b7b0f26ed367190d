// The pairs of the live profiles as the backup of every printer takes them:
// the catalogue and both profile snapshots loaded once, then the listing's
// walk with each printer's queues, a queue listed twice in one printer's
// list once.
#pragma once

#include <string>
#include <string_view>

#include "printsys/profile_snapshots.h"

// Loads the message catalogue and both profile snapshots, uses[] (system,
// user) as LoadProfileSnapshots fills them. False with the diagnostic of the
// first unusable profile ("PATH:LINE: REASON", its bytes as they are).
bool LoadLiveProfiles(ProfileUse uses[2], std::string* diagnostic);

struct LivePairWalk {
  void* context = nullptr;
  // A printer and one of its queues (views valid during the call).
  void (*pair)(void* context, std::string_view printer, std::string_view queue) = nullptr;
  // A printer that fails as a whole (its definition cannot be read), with
  // the listing's error number.
  void (*printer_failed)(void* context, std::string_view printer, int error) = nullptr;
};

// Walks the pairs of the live listing in its order. After LoadLiveProfiles.
void WalkLivePairs(const LivePairWalk& walk);
