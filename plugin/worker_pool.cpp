// The pool has no mutex: three atomics of `Pool` do the work of one.
//   generation  bumped once per run; idle workers sleep on it after a short spin, so a run that
//               follows another at once finds them awake.
//   current     the run being shared, or null.
//   inside      workers between "looked at current" and "done with that run".
// A worker raises `inside`, then reads `current`; the caller, done with its own share, clears
// `current`, then waits until `inside` is 0. Both pairs are sequentially consistent, so a worker
// either counted itself in before the caller looked (and the caller waits for it) or reads null
// afterwards: no worker touches a run after its caller returned. A run's `joined` counter caps
// its helpers; its `next` counter hands out task indices. The release of `inside` by each worker
// and its acquisition by the caller order every task's writes before the caller returns. `busy`
// lets one run at a time use the pool; another run meanwhile does all its tasks on its own thread.
//
// Sleeps use the system's address wait (os::waitWhileEqual), never std::atomic::wait, and every
// sleep is bounded: a caller looks at `inside` again at least every few milliseconds, so even a
// wake-up the system lost could only delay a composite, never stop the thread that asked for it.
// A worker that misses a run's wake-up only leaves that run to the others.
#include "plugin/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#define VLV_PAUSE() _mm_pause()
#else
#define VLV_PAUSE() ((void)0)
#endif

#include "plugin/os.h"

namespace vlv {

namespace {

// About 50 to 100 microseconds of pause instructions: enough for the run that follows a short
// one within a composite, short enough not to hold cores between composites.
constexpr int spinRounds = 2000;
// The longest a sleeping caller goes without looking at `inside` again, and a sleeping worker at
// `generation`.
constexpr std::chrono::milliseconds callerNap{2};
constexpr std::chrono::milliseconds workerNap{1000};

struct Run {
  void (*task)(void*, int) = nullptr;
  void* context = nullptr;
  int count = 0;
  int helpers = 0;
  std::atomic<int> joined{0};
  std::atomic<int> next{0};
};

struct Pool {
  std::atomic<std::uint32_t> generation{0};
  std::atomic<Run*> current{nullptr};
  std::atomic<std::uint32_t> inside{0};
  std::atomic<bool> busy{false};
  std::atomic<int> limit{0};
  int workers = 0;  // started threads besides the caller; fixed once the pool is made
};

void work(Run& run) {
  for (int i = run.next.fetch_add(1, std::memory_order_relaxed); i < run.count;
       i = run.next.fetch_add(1, std::memory_order_relaxed)) {
    run.task(run.context, i);
  }
}

void workerLoop(Pool& pool) {
  std::uint32_t seen = pool.generation.load();
  for (;;) {
    for (int spin = 0; pool.generation.load(std::memory_order_relaxed) == seen; ++spin) {
      if (spin < spinRounds) {
        VLV_PAUSE();
      } else {
        os::waitWhileEqual(pool.generation, seen, workerNap);
      }
    }
    seen = pool.generation.load();
    pool.inside.fetch_add(1);
    Run* run = pool.current.load();
    if (run != nullptr && run->joined.fetch_add(1, std::memory_order_relaxed) < run->helpers) work(*run);
    if (pool.inside.fetch_sub(1) == 1) os::wakeAll(pool.inside);
  }
}

int configuredThreads() {
  if (const char* value = std::getenv("VELVRA_WORKERS")) {
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    if (end != value && *end == '\0' && n > 0) return static_cast<int>(std::min(n, 256L));
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min(cores, 256U));
}

Pool& pool() {
  // Made once, never destroyed: its threads wait on it until the process ends.
  static Pool* const instance = [] {
    auto* p = new Pool;
    const int wanted = configuredThreads() - 1;
    for (int i = 0; i < wanted; ++i) {
      if (!os::startDetachedThread([p] { workerLoop(*p); })) break;
      p->workers = i + 1;
    }
    return p;
  }();
  return *instance;
}

}  // namespace

int parallelThreads() {
  Pool& p = pool();
  const int limit = p.limit.load(std::memory_order_relaxed);
  return limit > 0 ? std::min(limit, p.workers + 1) : p.workers + 1;
}

void setParallelLimit(int threads) { pool().limit.store(threads > 0 ? threads : 0, std::memory_order_relaxed); }

void runParallel(int count, void (*task)(void* context, int index), void* context) {
  if (count <= 0) return;
  Pool& p = pool();
  Run run;
  run.task = task;
  run.context = context;
  run.count = count;
  run.helpers = std::min(parallelThreads() - 1, count - 1);
  if (run.helpers <= 0 || p.busy.exchange(true, std::memory_order_acquire)) {
    work(run);
    return;
  }
  p.current.store(&run);
  p.generation.fetch_add(1);
  os::wakeAll(p.generation);
  work(run);
  p.current.store(nullptr);
  for (int spin = 0;; ++spin) {
    const std::uint32_t inside = p.inside.load();
    if (inside == 0) break;
    if (spin < spinRounds) {
      VLV_PAUSE();
    } else {
      os::waitWhileEqual(p.inside, inside, callerNap);
    }
  }
  p.busy.store(false, std::memory_order_release);
}

}  // namespace vlv
