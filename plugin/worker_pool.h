// A small pool of worker threads for work that the calling thread splits into independent tasks
// and waits for (the compositor's rows). The threads start on first use and live as long as the
// process; the calling thread works too. Its size is the machine's core count, or the
// VELVRA_WORKERS environment variable when that holds a positive number (read once, at start).
#pragma once

namespace vlv {

// Runs task(context, 0) .. task(context, count - 1), each exactly once, spread over the calling
// thread and the pool, and returns when all have finished. Tasks must not throw. A call made
// while another is running (from another thread, or from inside a task) runs all of its tasks on
// its own calling thread.
void runParallel(int count, void (*task)(void* context, int index), void* context);

template <class Task>
void runParallel(int count, Task& task) {
  runParallel(count, [](void* context, int index) { (*static_cast<Task*>(context))(index); }, &task);
}

// Threads that take part in a run, the calling thread included: the pool's size, or fewer when
// limited by setParallelLimit.
int parallelThreads();

// Limits later runs to this many threads, the calling thread included (0 or less: no limit).
// For measuring smaller machines; the pool keeps its threads.
void setParallelLimit(int threads);

}  // namespace vlv
