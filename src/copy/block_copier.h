// The block copier: copies SourcePath to DestPath in timed blocks of 64000,
// 32768 and the rest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "copy/block_stages.h"
#include "platform/dos/files.h"

// The two files a pass works on, open from its start to its end. A copy that
// keeps the source's holes moves its blocks by offset: Offset is where the
// next one begins, WrittenTo where the last data written to the copy ends.
struct FilePairRecord {
  platform::FileHandle SourceFile = platform::kNoHandle;
  platform::FileHandle DestFile = platform::kNoHandle;
  bool KeepsHoles = false;
  std::int64_t Offset = 0;
  std::int64_t WrittenTo = 0;
};

inline FilePairRecord FilePair;

void OpenPair();
void ClosePair();
void CopyFile();
// One timed transfer of `count` bytes through `buffer`; false when the source
// gave fewer (it has shrunk since its size was taken).
bool CopyBlock(unsigned char* buffer, std::size_t count);
