#pragma once

#include <gtest/gtest.h>

namespace velk::test {

// Registers a global environment for the tests of one source file (pass __FILE__). A test program
// holds the suites of a whole folder: the environment is set up and torn down only in a run that
// selected one of that file's tests, so the other files' tests start from the state they expect.
// Takes ownership of `environment`, as ::testing::AddGlobalTestEnvironment does.
::testing::Environment* AddFileEnvironment(const char* file, ::testing::Environment* environment);

}  // namespace velk::test
