/*
 * Fills a pair's outcome as either a success or a failure; the fields of the other kind keep their
 * defaults.
 */
#include "backup_all/pair_backup.h"

#include <utility>

PairOutcome FailedWithReason(const std::string& reason) {
  PairOutcome outcome;
  outcome.reason = reason;
  outcome.text = reason;
  return outcome;
}

PairOutcome OutcomeOf(PairResult result, std::string file) {
  PairOutcome outcome;
  outcome.ok = result.ok();
  if (outcome.ok) {
    outcome.file = std::move(file);
    outcome.temporary = std::move(result.temporary);
    outcome.size = result.size;
    outcome.sha256 = std::move(result.sha256);
    return outcome;
  }
  // The file name is dropped here, so a failed pair may come with an empty one.
  outcome.error = result.error;
  outcome.reason = std::move(result.reason);
  outcome.text = std::move(result.text);
  return outcome;
}
