// Work over the items [0, count) shared out in equal runs among up to
// `parts` threads, this one taking the first run. The threads are started
// here, so they inherit this thread's blocked signals, and have ended
// when it returns; when no thread can be had, this one does that run too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

// How many of `most` threads a machine has cores for, at least one.
inline unsigned ThreadsAtMost(unsigned most) {
  return std::max(1u, std::min(most, std::thread::hardware_concurrency()));
}

// Calls run(begin, end) for runs covering [0, count).
template <class Run>
void InParts(std::size_t count, unsigned parts, Run run) {
  parts = std::max(1u, parts);
  const std::size_t share = (count + parts - 1) / parts;
  std::vector<std::thread> helpers;
  for (unsigned p = 1; p < parts; ++p) {
    const std::size_t begin = p * share, end = std::min(count, begin + share);
    if (begin >= end) break;
    try {
      helpers.emplace_back(run, begin, end);
    } catch (const std::system_error&) {
      run(begin, end);
    }
  }
  run(0, std::min(count, share));
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace platform
