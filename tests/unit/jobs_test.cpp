// The hand-back between background threads and the UI thread. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "explorer/app/app.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/null_renderer.h"

namespace {

using namespace std::chrono_literals;

struct JobsTest : ::testing::Test {
  testing_support::DataFolderSandbox sandbox;
  std::shared_ptr<testing_support::NullRenderer> renderer = std::make_shared<testing_support::NullRenderer>();
  App app{SessionRequest{}, testing_support::NullRenderer::services(renderer)};

  // The App's own start-up jobs (store clean-up, the user's lists, catalog) finish first; the test
  // service address is a closed port, so the catalog job ends at once with no catalog.
  void SetUp() override {
    ASSERT_TRUE(drainUntil([this] { return app.catalogLoaded && app.userListsLoaded; }));
    ASSERT_TRUE(jobThreadsEnded());
    app.drainUiTasks();  // a hand-back that came in after the last drain
    ASSERT_EQ(queued(), 0u);
  }

  // Drains frame after frame until the condition holds (or about five seconds pass).
  template <typename Condition>
  bool drainUntil(Condition condition) {
    for (int i = 0; i < 5000; ++i) {
      app.drainUiTasks();
      if (condition()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // Every job thread holds a reference to the shared record until it ends.
  bool jobThreadsEnded() {
    for (int i = 0; i < 5000 && app.shared.use_count() > 1; ++i) std::this_thread::sleep_for(1ms);
    return app.shared.use_count() == 1;
  }

  std::size_t queued() {
    std::lock_guard lock(app.shared->mutex);
    return app.shared->uiTasks.size();
  }
};

TEST_F(JobsTest, JobRunsOffTheUiThreadAndItsTaskOnIt) {
  const auto uiThread = std::this_thread::get_id();
  std::thread::id jobThread;
  std::thread::id taskThread;
  app.runJob([&] {
    jobThread = std::this_thread::get_id();
    return UiTask([&] { taskThread = std::this_thread::get_id(); });
  });
  ASSERT_TRUE(drainUntil([&] { return taskThread != std::thread::id(); }));
  EXPECT_NE(jobThread, uiThread);
  EXPECT_EQ(taskThread, uiThread);
}

TEST_F(JobsTest, EmptyTaskQueuesNothing) {
  std::atomic<bool> ran{false};
  app.runJob([&] {
    ran = true;
    return UiTask();
  });
  ASSERT_TRUE(jobThreadsEnded());
  EXPECT_TRUE(ran);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(JobsTest, TasksOfOneThreadKeepTheirOrder) {
  std::vector<int> order;
  std::thread worker([shared = app.shared, &order] {
    for (int i = 0; i < 2000; ++i) postUiTask(*shared, [i, &order] { order.push_back(i); });
  });
  ASSERT_TRUE(drainUntil([&] { return order.size() == 2000; }));
  worker.join();
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST_F(JobsTest, TaskMayStartTheNextJob) {
  bool secondDone = false;
  app.runJob([this, &secondDone] {
    return UiTask([this, &secondDone] {
      app.runJob([&secondDone] { return UiTask([&secondDone] { secondDone = true; }); });
    });
  });
  EXPECT_TRUE(drainUntil([&] { return secondDone; }));
}

TEST_F(JobsTest, TasksAddedWhileDrainingWaitForTheNextFrame) {
  int stage = 0;
  postUiTask(*app.shared, [this, &stage] {
    stage = 1;
    postUiTask(*app.shared, [&stage] { stage = 2; });
  });
  app.drainUiTasks();
  EXPECT_EQ(stage, 1);
  EXPECT_EQ(queued(), 1u);
  app.drainUiTasks();
  EXPECT_EQ(stage, 2);
}

TEST_F(JobsTest, ManyConcurrentJobsAllHandBack) {
  int handedBack = 0;
  for (int i = 0; i < 64; ++i) {
    app.runJob([&handedBack] { return UiTask([&handedBack] { ++handedBack; }); });
  }
  EXPECT_TRUE(drainUntil([&] { return handedBack == 64; }));
}

}  // namespace
