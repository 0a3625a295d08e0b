// The block copier: copies SourcePath to DestPath in timed blocks of 64000,
// 32768 and the rest.
#pragma once

#include <cstddef>

#include "copy/block_stages.h"
#include "platform/dos/files.h"

// The two files a pass works on, open from its start to its end.
struct FilePairRecord {
  platform::FileHandle SourceFile = platform::kNoHandle;
  platform::FileHandle DestFile = platform::kNoHandle;
};

inline FilePairRecord FilePair;

void OpenPair();
void ClosePair();
void CopyFile();
// One timed transfer of `count` bytes through `buffer`; false when the source
// gave fewer (it has shrunk since its size was taken).
bool CopyBlock(unsigned char* buffer, std::size_t count);
