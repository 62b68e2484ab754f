#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/LogTestRoot.h"
#include "support/WriterChild.h"

namespace velk::test {

// The power-cut rounds of a store suite: a writer child is started and killed at a random moment
// again and again, and after each kill the suite checks the files it left behind against the
// writes it reported. The random seed is traced with every failure.
class KillRounds {
 public:
  explicit KillRounds(const LogTestRoot& root)
      : report_(root.root().path() + "/committed.txt"),
        output_(root.root().path() + "/writer.out") {}

  // Runs `rounds` rounds. Each starts the child case `childTest` with its round number, waits
  // (60 s at most) until it has reported `reportsPerRound` more writes, lets it run 0-60 ms
  // longer, kills it and calls `check(round, reports)` with every report so far.
  void Run(const std::string& childTest, int rounds, std::size_t reportsPerRound,
           const std::function<void(int, const std::vector<std::string>&)>& check) const {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pauseMicros(0, 60000);
    for (int round = 0; round < rounds; ++round) {
      const std::size_t before = Reports().size();
      WriterChild child(childTest, report_, output_, round);
      ASSERT_TRUE(child.Start());
      ASSERT_TRUE(child.WaitForReports(before + reportsPerRound, std::chrono::seconds(60)))
          << LogTestRoot::Read(output_);
      std::this_thread::sleep_for(std::chrono::microseconds(pauseMicros(random)));
      EXPECT_TRUE(child.Kill()) << "round " << round;
      check(round, Reports());
    }
  }

  // Every write the children reported so far.
  std::vector<std::string> Reports() const { return WriterChild::ReadReports(report_); }

 private:
  std::string report_;
  std::string output_;
};

}  // namespace velk::test
