/*
 * Forks in the constructor, points the child's standard streams at /dev/null and two files, and
 * collects its exit code by polling in Wait. Once the child is collected, reaped_ keeps the
 * destructor from signalling a process number that may be in use again.
 */
#include "support/plain_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/data_files.h"

namespace harness {

PlainRun::PlainRun(const std::filesystem::path& dir, const std::string& program,
                   const std::vector<std::string>& args)
    : out_(dir / "plain-run.out"), err_(dir / "plain-run.err") {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, which must stay unchanged until execv.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    setsid();
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Codes 120 and 121 tell a failed setup from a failed execv. The files are opened before
    // chdir, so a relative `dir` still finds them.
    if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(120);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(121);
  }
}

PlainRun::~PlainRun() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int PlainRun::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      reaped_ = true;
      return -1;
    }
    usleep(2000);
  }
  reaped_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string PlainRun::Output() const { return ReadAllFrom(out_); }
std::string PlainRun::Errors() const { return ReadAllFrom(err_); }

}  // namespace harness
