// Starting the real program outside the pseudo-terminal: its argument and
// environment vectors, built before a fork so the child only has to exec.
#pragma once

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace harness {

class TraxoExec {
 public:
  // `program` (TRAXO unless told) with `args`, in a small clean environment
  // (PATH and LANG=C.UTF-8).
  explicit TraxoExec(const std::vector<std::string>& args, std::string program = TRAXO_BINARY)
      : strings_{std::move(program)} {
    strings_.insert(strings_.end(), args.begin(), args.end());
    for (std::string& s : strings_) argv_.push_back(s.data());
    argv_.push_back(nullptr);
    for (std::string& s : environment_) envp_.push_back(s.data());
    envp_.push_back(nullptr);
  }
  TraxoExec(const TraxoExec&) = delete;
  TraxoExec& operator=(const TraxoExec&) = delete;

  // In the child: becomes the program, or ends with 127.
  [[noreturn]] void Exec() {
    execve(argv_[0], argv_.data(), envp_.data());
    _exit(127);
  }

 private:
  std::vector<std::string> strings_;
  std::vector<std::string> environment_{"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  std::vector<char*> argv_, envp_;
};

}  // namespace harness
