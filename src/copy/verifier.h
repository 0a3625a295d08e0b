// The verifier: reads source and copy again, block by block, and compares.
#pragma once

#include <cstddef>

void VerifyFile();
// One timed read of `count` bytes of each file and their comparison; false
// when either gave fewer (a difference too: VerifyMismatch is set).
bool VerifyBlock(unsigned char* sourceBuffer, unsigned char* checkBuffer, std::size_t count);
