// The worker pool under load: thousands of short runs back to back, as the preview's composites
// and the compositing tool make them, from one caller, from several at once and from inside tasks.
// A wake-up that gets lost leaves a caller waiting for good, so a fault here shows as a hang that
// CTest's time-out turns into a failure. CTest runs this program with one worker (VELVRA_WORKERS=2)
// and with many.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "plugin/worker_pool.h"

namespace {

// Counts every index of every run; a run that lost or repeated a task leaves a count other than
// the number of runs.
struct Tally {
  explicit Tally(int size) : counts(static_cast<std::size_t>(size)) {}
  std::vector<std::atomic<int>> counts;
  void expectEach(int times, const char* what) const {
    for (std::size_t i = 0; i < counts.size(); ++i) ASSERT_EQ(counts[i].load(), times) << what << ", task " << i;
  }
};

TEST(WorkerPool, ThousandsOfShortRunsAllFinish) {
  constexpr int runs = 20000;
  for (const int limit : {0, 2}) {
    vlv::setParallelLimit(limit);
    Tally tally(7);
    for (int r = 0; r < runs; ++r) {
      // Runs of 1 to 7 tasks: the smallest runs leave workers idle and are the likeliest to meet a
      // worker that is just going to sleep.
      const int count = 1 + r % 7;
      auto task = [&](int i) { tally.counts[static_cast<std::size_t>(i)].fetch_add(1, std::memory_order_relaxed); };
      vlv::runParallel(count, task);
    }
    // Index i runs in every run whose count exceeds i.
    for (int i = 0; i < 7; ++i) {
      int expected = 0;
      for (int r = 0; r < runs; ++r) expected += (1 + r % 7) > i ? 1 : 0;
      ASSERT_EQ(tally.counts[static_cast<std::size_t>(i)].load(), expected) << "limit " << limit << ", task " << i;
    }
  }
  vlv::setParallelLimit(0);
}

// Holds the thread for about the given time without sleeping, like a band of composited rows.
void busyFor(std::chrono::microseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) {
  }
}

TEST(WorkerPool, CallersAndWorkersThatSleepAreWoken) {
  // Tasks longer than the pool's spin make the caller, done with its share, sleep until the
  // workers are out; pauses between runs make the workers sleep until the next run. Each wake-up
  // is a chance to lose one.
  constexpr int runs = 3000;
  Tally tally(4);
  for (int r = 0; r < runs; ++r) {
    const int count = 2 + r % 3;
    auto task = [&](int i) {
      if (i == (r % count)) busyFor(std::chrono::microseconds(100 + 50 * (r % 5)));
      tally.counts[static_cast<std::size_t>(i)].fetch_add(1, std::memory_order_relaxed);
    };
    vlv::runParallel(count, task);
    if (r % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200 + 100 * (r % 3)));
  }
  int expected[4] = {};
  for (int r = 0; r < runs; ++r) {
    for (int i = 0; i < 2 + r % 3; ++i) ++expected[i];
  }
  for (int i = 0; i < 4; ++i) ASSERT_EQ(tally.counts[static_cast<std::size_t>(i)].load(), expected[i]) << i;
}

TEST(WorkerPool, RunsAfterAPauseWakeSleepingWorkers) {
  // A pause longer than the workers' spin puts them to sleep before each run.
  Tally tally(16);
  constexpr int runs = 200;
  for (int r = 0; r < runs; ++r) {
    std::this_thread::sleep_for(std::chrono::microseconds(r % 3 == 0 ? 2000 : 300));
    auto task = [&](int i) { tally.counts[static_cast<std::size_t>(i)].fetch_add(1, std::memory_order_relaxed); };
    vlv::runParallel(16, task);
  }
  tally.expectEach(runs, "after a pause");
}

TEST(WorkerPool, ConcurrentAndNestedCallersAllFinish) {
  // Several threads composite at once (the preview and a tool in one process), and tasks that
  // start runs of their own; every leaf runs once per round.
  constexpr int callers = 3;
  constexpr int rounds = 1500;
  Tally leaves(callers * 4 * 3);
  auto caller = [&](int which) {
    for (int round = 0; round < rounds; ++round) {
      auto outer = [&](int i) {
        auto leaf = [&](int j) {
          leaves.counts[static_cast<std::size_t>((which * 4 + i) * 3 + j)].fetch_add(1, std::memory_order_relaxed);
        };
        vlv::runParallel(3, leaf);
      };
      vlv::runParallel(4, outer);
    }
  };
  std::vector<std::thread> others;
  for (int which = 1; which < callers; ++which) others.emplace_back(caller, which);
  caller(0);
  for (std::thread& t : others) t.join();
  leaves.expectEach(rounds, "nested");
}

}  // namespace
