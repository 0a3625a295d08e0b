// Copying ahead. The host makes the entries of one directory one at a time,
// so a run that copies many small files into a directory waits on each
// create while the rest of a file's work (its source, its data, its time,
// its closes) could go on beside it. Two helper threads copy the next few
// files whole, each while the run is still at an earlier one; the run's own
// calls for a file are then answered, stage by stage and in the order it
// makes them, from what the helper did, and a call whose stage is not yet
// done waits for it. The run thus meets every answer a copy of its own
// would have met, in the same order.
//
// A helper copies only what the run would copy at once: a regular file of
// one block, without holes, that has no copy yet. Anything else, and any
// failure, it leaves where it stands to the run, which goes on with its own
// calls from there; whatever was done beyond the run's file is taken back
// first (copies made ahead are removed), so the run then meets the host as
// a run that copies one file after another would. Copies made ahead that a
// stop (Esc, an error, Ctrl-C) leaves untouched by the run are removed too.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/files.h"
#include "platform/dos/internal.h"
#include "platform/system/clock.h"
#include "platform/system/program_exit.h"
#include "platform/terminal/console.h"

namespace platform {
namespace dos {
namespace {

constexpr int kHelpers = 2;
// The run's file and those ahead of it: slots reused in turn.
constexpr std::size_t kSlots = 8;
// The largest file a helper copies, which the run moves in one block.
constexpr std::int64_t kLargest = 32767;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// Copying ahead cut short by a destination already there after fewer files
// than this waits for twice as many new ones before it starts again.
constexpr std::size_t kShortStreak = 16;
constexpr std::size_t kLongestBackoff = 1024;
// Helpers start on a stretch of at least this many small files.
constexpr std::size_t kMinStretch = 16;
// How long the run looks for a helper's stage before it sleeps on it.
constexpr std::chrono::microseconds kSpin{200};

// How far a job got; each stage holds what the ones before it hold.
enum Stage : int {
  kFree,     // no file in the slot
  kWaiting,  // named, for a helper to take
  kTaken,
  kOpened,   // the source is open, regular, and its look is in St
  kCreated,  // the copy is made, empty
  kRead,     // the data is in Data (Moved bytes)
  kWritten,  // and in the copy
  kTimed,    // the copy has the source's time: all done
};

struct Job {
  std::size_t Index = 0;
  std::string SourceDos;
  std::string SourceHost;
  std::string DestHost;
  // Filled by its helper; the run reads a field once Reached says so.
  int In = -1;
  int Out = -1;
  struct stat St {};
  std::int64_t Moved = 0;
  std::uint64_t Micros = 0;
  int ReadCode = 0;  // a read that failed, as its DOS code
  int UndoCode = 0;  // a failed write that could not be taken back
  std::unique_ptr<char[]> Data;
  // Changed under the lock, so a wait on Moved sees each change; read
  // without it while looking.
  std::atomic<int> Reached{kFree};
  std::atomic<bool> Ended{false};  // its helper has left it
  // The run's alone: how much of the data its reads and writes took.
  std::int64_t ReadPos = 0;
  std::int64_t WritePos = 0;
};

struct Ahead {
  std::mutex Lock;
  std::condition_variable Work;   // a helper: a job, or the end
  std::condition_variable Moved;  // the run: a job went on
  Job Jobs[kSlots];
  std::vector<std::thread> Helpers;
  int Busy = 0;
  bool Holding = false;  // no job is handed out
  bool Quitting = false;
  std::size_t Handed = 0;  // the next file a helper takes
  std::size_t Limit = 0;   // helpers take files below it
  // The run's.
  bool Active = false;
  bool Paused = false;
  // A destination was there: as with the probes, helpers start again only
  // once the run has met new ones itself, more of them each time copying
  // ahead was cut short soon, so a run over copies already made (all, or
  // every other file) goes one file at a time.
  std::size_t NewNeeded = 0;
  std::size_t Backoff = 1;
  std::size_t Streak = 0;    // files answered from helpers since they started again
  bool StartBeyond = false;  // helpers start after the run's file once it is created
  // The files whose sizes were looked at for SmallStretch, and the first
  // larger one among them not yet passed.
  std::size_t SizesSeen = 0;
  std::size_t NextLarge = kNone;
  std::size_t Count = 0;
  std::size_t Current = kNone;  // the file the run is at
  Job* Replaying = nullptr;     // its job, while the run's calls are answered from it
  AheadFileOf File = nullptr;
  std::string SourcePrefix;
  std::string DestDir;
  std::string Text;  // kept, so a name costs no allocation
};

// Never destroyed: a helper may still be in a host call when the program ends.
Ahead& State() {
  static Ahead* ahead = new Ahead;
  return *ahead;
}

// A hint to the core that this thread only looks and waits.
inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A helper marks each stage as it gets there; false when it is to stop.
bool Reach(Ahead& a, Job& job, int stage) {
  std::lock_guard<std::mutex> lock(a.Lock);
  job.Reached = stage;
  a.Moved.notify_all();
  return !a.Holding;
}

bool ReadWhole(Job& job) {
  const auto size = static_cast<std::size_t>(job.St.st_size);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(job.In, job.Data.get() + got, size - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;  // shrunk since its look: the run's read would stop here too
    } else if (errno != EINTR) {
      job.ReadCode = kDiskReadError;
      return false;
    }
  }
  job.Moved = static_cast<std::int64_t>(got);
  return true;
}

// A write that failed, or took less: the copy is made empty again, for
// the run to write itself (and meet the failure itself, or not).
bool WriteWhole(Job& job) {
  const auto size = static_cast<std::size_t>(job.Moved);
  std::size_t put = 0;
  while (put < size) {
    const ssize_t n = write(job.Out, job.Data.get() + put, size - put);
    if (n > 0) {
      put += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (ftruncate(job.Out, 0) != 0 || lseek(job.Out, 0, SEEK_SET) != 0) {
        job.UndoCode = DosErrorFromErrno(errno, true);
      }
      return false;
    }
  }
  return true;
}

void CopyOne(Ahead& a, Job& job) {
  if (job.SourceHost.empty()) return;
  job.In = open(job.SourceHost.c_str(), O_RDONLY | kOpenFlags);
  if (job.In < 0) return;
  if (fstat(job.In, &job.St) != 0 || !S_ISREG(job.St.st_mode)) {
    close(job.In);
    job.In = -1;
    return;
  }
  if (!Reach(a, job, kOpened)) return;
  const bool oneBlock = job.St.st_size <= kLargest && job.St.st_blocks * 512 >= job.St.st_size;
  if (!oneBlock) return;
  job.Out = open(job.DestHost.c_str(), O_WRONLY | O_CREAT | O_EXCL | kOpenFlags,
                 static_cast<mode_t>(job.St.st_mode & 0777));
  if (job.Out < 0 || !Reach(a, job, kCreated)) return;
  const std::uint64_t start = MonotonicMicros();
  if (job.St.st_size > 0) {
    if (!ReadWhole(job) || !Reach(a, job, kRead)) return;
    if (!WriteWhole(job)) return;
  } else {
    Reach(a, job, kRead);
  }
  job.Micros = MonotonicMicros() - start;
  if (!Reach(a, job, kWritten)) return;
  const timespec times[2] = {{0, UTIME_OMIT}, job.St.st_mtim};
  if (futimens(job.Out, times) == 0) Reach(a, job, kTimed);
}

void Help(Ahead& a) {
  std::unique_lock<std::mutex> lock(a.Lock);
  for (;;) {
    a.Work.wait(lock, [&] { return a.Quitting || (!a.Holding && a.Handed < a.Limit); });
    if (a.Quitting) return;
    Job& job = a.Jobs[a.Handed++ % kSlots];
    job.Reached = kTaken;
    ++a.Busy;
    lock.unlock();
    CopyOne(a, job);
    lock.lock();
    job.Ended = true;
    --a.Busy;
    a.Moved.notify_all();
  }
}

// Whether a job has reached `stage`, or its helper left it before.
bool Settled(const Job& job, int stage) { return job.Reached >= stage || job.Ended; }

// Waits until `done` holds (asked under the lock); the screen is the
// presenter's meanwhile, as during any call that may block.
template <class Done>
void WaitUntil(Ahead& a, Done done) {
  // A helper's stage takes some microseconds: looking again for a while
  // costs less than sleeping and being woken.
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (int look = 1; !done(); ++look) {
    if (look % 64 == 0 && std::chrono::steady_clock::now() > until) break;
    CpuPause();
  }
  if (done()) return;
  const BlockingCall blocking;
  std::unique_lock<std::mutex> lock(a.Lock);
  a.Moved.wait(lock, done);
}

void WaitFor(Ahead& a, Job& job, int stage) {
  WaitUntil(a, [&] { return Settled(job, stage); });
}

// Takes back what a job did: its descriptors closed, its copy removed,
// when the entry there is still the very file it made.
void Undo(Job& job) {
  if (job.In >= 0) close(job.In);
  if (job.Out >= 0) {
    struct stat made {
    }, there{};
    if (fstat(job.Out, &made) == 0 && lstat(job.DestHost.c_str(), &there) == 0 &&
        made.st_dev == there.st_dev && made.st_ino == there.st_ino) {
      unlink(job.DestHost.c_str());
    }
    close(job.Out);
  }
  job.In = job.Out = -1;
}

void Clear(Job& job) {
  job.In = job.Out = -1;
  job.Moved = 0;
  job.Micros = 0;
  job.ReadCode = job.UndoCode = 0;
  job.Reached = kFree;
  job.Ended = false;
  job.ReadPos = job.WritePos = 0;
}

// Stops the helpers once their jobs are left (waiting at most `patience`
// when it is not negative) and takes back every job beyond the run's file
// whose helper has left it. True when none was still in a helper's hands.
bool TakeBackBeyond(Ahead& a, std::chrono::milliseconds patience) {
  std::unique_lock<std::mutex> lock(a.Lock);
  a.Holding = true;
  const auto allLeft = [&] { return a.Busy == 0; };
  bool left = allLeft();
  if (!left) {
    if (patience.count() >= 0) {
      left = a.Moved.wait_for(lock, patience, allLeft);
    } else {
      // The screen is left and taken back without the lock held: an exit
      // on the presenter's thread holds the screen and takes the lock.
      lock.unlock();
      {
        const BlockingCall blocking;
        lock.lock();
        a.Moved.wait(lock, allLeft);
        lock.unlock();
      }
      lock.lock();
      left = true;
    }
  }
  for (Job& job : a.Jobs) {
    const bool beyond = a.Current == kNone || job.Index > a.Current;
    if (job.Reached == kFree || !beyond) continue;
    if (job.Reached == kWaiting) {
      Clear(job);
    } else if (job.Ended) {
      Undo(job);
      Clear(job);
    }
  }
  return left;
}

// Something out of the way at the run's file: the run goes on with its own
// calls, once nothing beyond it is left done; the helpers start again from
// its next file.
void Pause(Ahead& a) {
  TakeBackBeyond(a, std::chrono::milliseconds(-1));
  a.Replaying = nullptr;
  a.Paused = true;
}

void Finish(Ahead& a, std::chrono::milliseconds patience) {
  if (!a.Active) return;
  a.Active = false;
  a.Replaying = nullptr;
  const bool left = TakeBackBeyond(a, patience);
  std::unique_lock<std::mutex> lock(a.Lock);
  a.Quitting = true;
  a.Work.notify_all();
  if (!left) return;  // the program is ending: a helper still in a call is left to it
  lock.unlock();
  for (std::thread& helper : a.Helpers) helper.join();
  a.Helpers.clear();
  lock.lock();
  for (Job& job : a.Jobs) {
    if (job.Reached != kFree && a.Current != kNone && job.Index == a.Current && job.Ended) {
      // The run's own file is the run's: its descriptors are its own now.
      Clear(job);
    }
  }
}

void FinishAtExit() { Finish(State(), std::chrono::milliseconds(100)); }

// Whether the files from `n` on are small ones for a while: waking the
// helpers costs more than they win on a file or two between larger ones.
// The run asks of ever later files, so each file's size is looked at once.
bool SmallStretch(Ahead& a, std::size_t n) {
  if (a.NextLarge != kNone && a.NextLarge < n) a.NextLarge = kNone;
  a.SizesSeen = std::max(a.SizesSeen, n);
  const std::size_t end = std::min(a.Count, n + kMinStretch);
  for (; a.NextLarge == kNone && a.SizesSeen < end; ++a.SizesSeen) {
    if (a.File(a.SizesSeen).Size > kLargest) a.NextLarge = a.SizesSeen;
  }
  return end - n >= 2 && (a.NextLarge == kNone || a.NextLarge >= end);
}

// Names the files from the run's next on, as far as the slots are free: a
// slot is free once the helper of the file before in it has left it.
void HandOut(Ahead& a) {
  const std::size_t end = std::min(a.Count, a.Current + kSlots);
  std::size_t from;
  {
    std::lock_guard<std::mutex> lock(a.Lock);
    from = a.Limit;
  }
  for (std::size_t n = from; n < end; ++n) {
    const AheadFile file = a.File(n);
    if (file.Size > kLargest) break;
    Job& job = a.Jobs[n % kSlots];
    // The run's own file is named now, once the helper before is out.
    if (n == a.Current) WaitUntil(a, [&] { return job.Reached == kFree || job.Ended; });
    {
      std::lock_guard<std::mutex> lock(a.Lock);
      if (job.Reached != kFree && !job.Ended) break;
      Clear(job);
    }
    job.Index = n;
    job.SourceDos = a.SourcePrefix;
    job.SourceDos += file.Name.View();
    job.SourceHost.clear();
    job.DestHost.clear();
    if (GuessExisting(job.SourceDos, job.SourceHost)) {
      const std::size_t slash = job.SourceHost.rfind('/');
      job.DestHost = a.DestDir;
      if (job.DestHost.empty() || job.DestHost.back() != '/') job.DestHost += '/';
      job.DestHost.append(job.SourceHost, slash + 1);
    }
    if (!job.Data) job.Data.reset(new (std::nothrow) char[kLargest]);
    if (!job.Data) job.SourceHost.clear();
    std::lock_guard<std::mutex> lock(a.Lock);
    job.Reached = kWaiting;
    a.Limit = n + 1;
    a.Work.notify_one();
  }
}

}  // namespace

bool AheadSource(std::string_view path, int& fd, struct stat& st, std::string& host) {
  Ahead& a = State();
  if (!a.Active) return false;
  const std::size_t next = a.Current == kNone ? 0 : a.Current + 1;
  a.Replaying = nullptr;
  a.StartBeyond = false;
  if (next < a.Count) {
    a.Text = a.SourcePrefix;
    a.Text += a.File(next).Name.View();
  }
  if (next >= a.Count || a.Text != path) {
    // Not the file the run named next: it goes on alone.
    Finish(a, std::chrono::milliseconds(-1));
    return false;
  }
  a.Current = next;
  {
    // Helpers start again from here after a pause, and after a file the
    // run copied alone.
    std::lock_guard<std::mutex> lock(a.Lock);
    if (a.Paused || a.Limit < next) {
      // The run copies this file itself; helpers wake for the files after
      // it once its destination is decided (StartBeyondRunsFile), so
      // their waking overlaps the run's own work and no copy of theirs is
      // made before the run's.
      a.StartBeyond = !(a.Paused && a.NewNeeded > 0) && SmallStretch(a, next + 1);
      return false;
    }
  }
  HandOut(a);
  Job& job = a.Jobs[next % kSlots];
  // A larger file: the run copies it alone.
  if (job.Index != next || job.Reached == kFree) return false;
  WaitFor(a, job, kOpened);
  if (job.Reached < kOpened) {
    Pause(a);
    std::lock_guard<std::mutex> lock(a.Lock);
    Clear(job);
    return false;
  }
  fd = job.In;
  st = job.St;
  host = job.SourceHost;
  a.Replaying = &job;
  ++a.Streak;
  return true;
}

bool AheadCreate(std::string_view host, unsigned permissions, int& fd) {
  Ahead& a = State();
  Job* job = a.Replaying;
  if (!job) return false;
  WaitFor(a, *job, kCreated);
  if (job->Reached >= kCreated && host == job->DestHost && (permissions & 0777) == (job->St.st_mode & 0777)) {
    fd = job->Out;
    return true;
  }
  // The run's source is its own now; a copy made for another name than the
  // run's is taken back with the rest.
  WaitFor(a, *job, kTimed);
  job->In = -1;
  Pause(a);
  a.Backoff = a.Streak < kShortStreak ? std::min(a.Backoff * 2, kLongestBackoff) : 1;
  a.NewNeeded = a.Backoff;
  Undo(*job);
  return false;
}

bool AheadRead(int fd, void* buffer, std::size_t count, std::size_t& moved, int& code) {
  Ahead& a = State();
  Job* job = a.Replaying;
  if (!job || fd != job->In || job->Out < 0) return false;
  WaitFor(a, *job, kRead);
  if (job->Reached < kRead) {
    code = job->ReadCode ? job->ReadCode : kDiskReadError;
    moved = 0;
    Pause(a);
    return true;
  }
  const std::int64_t left = job->Moved - job->ReadPos;
  moved = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(count)));
  std::memcpy(buffer, job->Data.get() + job->ReadPos, moved);
  job->ReadPos += static_cast<std::int64_t>(moved);
  code = 0;
  return true;
}

bool AheadWrite(int fd, std::size_t count, std::size_t& moved, int& code) {
  Ahead& a = State();
  Job* job = a.Replaying;
  if (!job || fd != job->Out) return false;
  WaitFor(a, *job, kWritten);
  if (job->Reached >= kWritten) {
    // The data is in the copy: only what the run's reads gave it can be
    // written again, never anything past it.
    const bool read = job->WritePos + static_cast<std::int64_t>(count) <= job->ReadPos;
    moved = read ? count : 0;
    job->WritePos += static_cast<std::int64_t>(moved);
    code = read ? 0 : kDiskWriteError;
    return true;
  }
  // The run writes the block itself, from the data its read gave it.
  WaitFor(a, *job, kTimed);
  Pause(a);
  if (job->UndoCode) {
    code = job->UndoCode;
    moved = 0;
    return true;
  }
  return false;
}

bool AheadTimed(int dest) {
  Ahead& a = State();
  Job* job = a.Replaying;
  if (!job || dest != job->Out) return false;
  WaitFor(a, *job, kTimed);
  if (job->Reached >= kTimed && job->WritePos == job->Moved) return true;
  Pause(a);
  return false;
}

bool AheadReplaying() { return State().Replaying != nullptr; }

void AheadMetNew() {
  Ahead& a = State();
  if (a.NewNeeded > 0) --a.NewNeeded;
}

void StartBeyondRunsFile() {
  Ahead& a = State();
  if (!a.Active || !a.StartBeyond || a.Current == kNone) return;
  a.StartBeyond = false;
  {
    std::lock_guard<std::mutex> lock(a.Lock);
    a.Handed = a.Limit = a.Current + 1;
    a.Holding = false;
    a.Paused = false;
    a.Streak = 0;
  }
  HandOut(a);
}

void AheadClosing(int fd) {
  Ahead& a = State();
  Job* job = a.Replaying;
  if (!job) return;
  if (fd == job->In) job->In = -1;
  if (fd == job->Out) job->Out = -1;
  if (job->In < 0 && job->Out < 0) a.Replaying = nullptr;
}

}  // namespace dos

void StartCopyAhead(std::string_view sourcePrefix, std::string_view destPrefix, std::size_t count,
                    AheadFileOf file) {
  dos::Ahead& a = dos::State();
  if (a.Active || count < 2 || !file) return;
  const BlockingCall blocking;
  dos::BeginCall();
  const BoundedString<12> first = file(0).Name;
  std::string source(sourcePrefix), dest(destPrefix), sourceDir, destDir;
  source += first.View();
  dest += first.View();
  if (dos::DirectoryOfName(source, sourceDir) != 0 || dos::DirectoryOfName(dest, destDir) != 0) return;
  // Into the directory it reads from, a run finds its own copies among
  // its sources: it copies alone.
  struct stat from {
  }, to{};
  if (stat(sourceDir.c_str(), &from) != 0 || stat(destDir.c_str(), &to) != 0 || !S_ISDIR(to.st_mode) ||
      (from.st_dev == to.st_dev && from.st_ino == to.st_ino)) {
    return;
  }
  dos::IgnoreFileSizeSignal();
  a.SourcePrefix.assign(sourcePrefix);
  a.DestDir = std::move(destDir);
  a.File = file;
  a.Count = count;
  a.Current = dos::kNone;
  a.Replaying = nullptr;
  a.Paused = false;
  a.NewNeeded = a.Streak = 0;
  a.Backoff = 1;
  a.SizesSeen = 0;
  a.NextLarge = dos::kNone;
  {
    std::lock_guard<std::mutex> lock(a.Lock);
    a.Handed = a.Limit = 0;
    a.Holding = a.Quitting = false;
    a.Busy = 0;
    for (dos::Job& job : a.Jobs) dos::Clear(job);
  }
  try {
    for (int i = 0; i < dos::kHelpers; ++i) a.Helpers.emplace_back([&a] { dos::Help(a); });
  } catch (const std::exception&) {
    // No thread to be had: the run copies alone.
    std::unique_lock<std::mutex> lock(a.Lock);
    a.Quitting = true;
    a.Work.notify_all();
    lock.unlock();
    for (std::thread& helper : a.Helpers) helper.join();
    a.Helpers.clear();
    return;
  }
  a.Active = true;
  SetExitCleanup(dos::FinishAtExit);
}

void StopCopyAhead() { dos::Finish(dos::State(), std::chrono::milliseconds(-1)); }

std::uint64_t AheadBlockMicros(FileHandle dest) {
  const dos::Job* job = dos::State().Replaying;
  return job && dest == job->Out ? job->Micros : 0;
}

}  // namespace platform
