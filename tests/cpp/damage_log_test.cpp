/*
 * Checks that DamageLog keeps one copy of each distinct finding, in the order each was first
 * reported, and that calls to report from several threads at once neither lose nor duplicate
 * findings.
 */
#include "sdf/domain/damage_log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace sdf::domain {
namespace {

TEST(DamageLog, KeepsEachFindingOnceInTheOrderFirstReported) {
  DamageLog log;
  const DamageFinding missing{DamageKind::MissingPage, "link names page id 3071, not in the file", 12, "T", 4};
  const DamageFinding count{DamageKind::RowCountMismatch, "read 3 rows, the table stores 5", std::nullopt, "T",
                            std::nullopt};
  log.report(missing);
  log.report(count);
  log.report(missing);  // the same table read again
  DamageFinding other_row = missing;
  // Only the row differs from missing, yet it counts as a new finding, so equality must take in
  // every field.
  other_row.row = 5;
  log.report(other_row);
  EXPECT_EQ(log.findings(), (std::vector<DamageFinding>{missing, count, other_row}));
  EXPECT_EQ(log.size(), 3u);
}

TEST(DamageLog, TakesReportsFromSeveralThreads) {
  DamageLog log;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (std::uint64_t page = 0; page < 500; ++page) {
        // With page + 1000 * (t % 2), threads 0 and 2 report pages 0 to 499 and threads 1 and 3
        // report pages 1000 to 1499.
        log.report({DamageKind::PagePastEnd, "mapped page past the end", page + 1000 * (t % 2), std::nullopt,
                    std::nullopt});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(log.size(), 1000u);  // two pairs of threads report the same 500 pages each
}

}  // namespace
}  // namespace sdf::domain
