// The program run with no terminal at all: standard input from /dev/null,
// standard output and error into files, in its own session.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace harness {

class PlainRun {
 public:
  // Starts `program` with `args` in `dir`; its output goes to files there.
  PlainRun(const std::filesystem::path& dir, const std::string& program, const std::vector<std::string>& args);
  ~PlainRun();  // kills a child still running
  PlainRun(const PlainRun&) = delete;
  PlainRun& operator=(const PlainRun&) = delete;

  pid_t Pid() const { return pid_; }
  // Waits up to `timeout` for the end: the exit code, -1 for an end by a
  // signal or at the deadline (then killed).
  int Wait(std::chrono::milliseconds timeout);
  std::string Output() const;
  std::string Errors() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::filesystem::path out_, err_;
};

}  // namespace harness
