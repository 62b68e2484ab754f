/*
 * Wraps an environment so that its SetUp and TearDown are forwarded only when the run selected a
 * test of the given file. SetUp makes that choice and keeps it in active_, so TearDown undoes only
 * what was really set up.
 */
#include "support/FileEnvironment.h"

#include <memory>
#include <string>

namespace velk::test {
namespace {

// True when the run selected a test defined in `file`. The filter is applied before any
// environment is set up.
bool RunsTestOf(const std::string& file) {
  const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit->total_test_suite_count(); ++i) {
    const ::testing::TestSuite* suite = unit->GetTestSuite(i);
    if (!suite->should_run()) continue;
    for (int j = 0; j < suite->total_test_count(); ++j) {
      const ::testing::TestInfo* info = suite->GetTestInfo(j);
      // The paths are compared as plain text, so `file` must be spelled just as the compiler gave
      // it to the TEST macros.
      if (info->should_run() && file == info->file()) return true;
    }
  }
  return false;
}

class FileEnvironment : public ::testing::Environment {
 public:
  FileEnvironment(const char* file, ::testing::Environment* inner) : file_(file), inner_(inner) {}
  void SetUp() override {
    active_ = RunsTestOf(file_);
    if (active_) inner_->SetUp();
  }
  void TearDown() override {
    if (active_) inner_->TearDown();
    active_ = false;
  }

 private:
  const std::string file_;
  const std::unique_ptr<::testing::Environment> inner_;
  bool active_ = false;
};

}  // namespace

::testing::Environment* AddFileEnvironment(const char* file, ::testing::Environment* environment) {
  // gtest deletes the wrapper at the end, and the wrapper's unique_ptr deletes `environment` with
  // it.
  return ::testing::AddGlobalTestEnvironment(new FileEnvironment(file, environment));
}

}  // namespace velk::test
