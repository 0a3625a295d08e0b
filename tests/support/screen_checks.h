// Checks of what the decoded terminal shows, shared by the end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/pty_harness.h"

namespace harness {

// The screen read as one stream of its rows, so a report that the console
// wrapped from one row into the next reads as one text.
std::string ScreenStream(const PtyProcess& p);
bool AnyRowContains(const PtyProcess& p, std::string_view text);
// Whether the screen shows the run-time report "Runtime error <code> at
// <operation> C:...<tail>." (the file's DOS name ends with `tail`); an empty
// `operation` takes any.
::testing::AssertionResult ShowsRuntimeError(const PtyProcess& p, int code, std::string_view operation,
                                             std::string_view tail);

}  // namespace harness
