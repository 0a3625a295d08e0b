// The verifier: reads source and copy again, block by block, and compares.
#pragma once

#include <cstddef>

void VerifyFile();
void VerifyBlock(unsigned char* sourceBuffer, unsigned char* checkBuffer, std::size_t count);
