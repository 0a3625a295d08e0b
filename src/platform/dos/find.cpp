// Directory search: FindFirst and FindNext over the host directories.
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/base/in_parts.h"
#include "platform/dos/files.h"
#include "platform/dos/internal.h"
#include "platform/dos/short_names.h"
#include "platform/terminal/console.h"

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace platform {
namespace {

void LoadTimeZone() {
  static const bool loaded = [] {
    tzset();
    return true;
  }();
  (void)loaded;
}

// DOS packs date and time in 16 bits each and counts years from 1980.
std::uint32_t PackTime(time_t seconds) {
  LoadTimeZone();
  tm local{};
  if (!localtime_r(&seconds, &local) || local.tm_year < 80) return (1u << 5 | 1u) << 16;
  if (local.tm_year > 80 + 127) return (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);
  std::uint32_t date = static_cast<std::uint32_t>(local.tm_year - 80) << 9 |
                       static_cast<std::uint32_t>(local.tm_mon + 1) << 5 |
                       static_cast<std::uint32_t>(local.tm_mday);
  std::uint32_t clock = static_cast<std::uint32_t>(local.tm_hour) << 11 |
                        static_cast<std::uint32_t>(local.tm_min) << 5 |
                        static_cast<std::uint32_t>(local.tm_sec / 2);
  return date << 16 | clock;
}

// Files made together share their second; one search converts each second
// once.
struct TimePacker {
  time_t Seconds = 0;
  std::uint32_t Packed = 0;
  bool Known = false;
  std::uint32_t Pack(time_t seconds) {
    if (!Known || seconds != Seconds) {
      Seconds = seconds;
      Packed = PackTime(seconds);
      Known = true;
    }
    return Packed;
  }
};

std::string ReadSmallFile(const char* path, bool& readable) {
  char text[256];
  std::string content;
  readable = false;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  ssize_t got = read(fd, text, sizeof text);
  close(fd);
  if (got < 0) return content;
  readable = true;
  content.assign(text, static_cast<std::size_t>(got));
  while (!content.empty() && (content.back() == '\n' || content.back() == '\0')) content.pop_back();
  return content;
}

// Whether no security module takes part in access checks: SELinux when it
// enforces, Smack, or an AppArmor profile that confines us. Checked once.
bool NoConfiningSecurityModule() {
  static const bool none = [] {
    bool readable = false;
    if (ReadSmallFile("/sys/fs/selinux/enforce", readable) == "1") return false;
    if (access("/sys/fs/smackfs", F_OK) == 0) return false;
    std::string profile = ReadSmallFile("/proc/self/attr/apparmor/current", readable);
    if (!readable && access("/sys/fs/selinux", F_OK) != 0)
      profile = ReadSmallFile("/proc/self/attr/current", readable);
    return !readable || profile == "unconfined";
  }();
  return none;
}

// The file systems whose access check is the kernel's generic one: owner,
// group and other bits, access lists, and the capability to override them.
bool GenericPermissions(long type) {
  switch (static_cast<unsigned long>(type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case TMPFS_MAGIC:
    case XFS_SUPER_MAGIC:
    case RAMFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// The ids a file shows when its owner has no id in our user namespace (or
// in an id-mapped mount); nobody may write such a file but the kernel knows.
struct OverflowIds {
  unsigned Uid = 65534;
  unsigned Gid = 65534;
};

const OverflowIds& Overflow() {
  static const OverflowIds ids = [] {
    OverflowIds read;
    bool readable = false;
    std::string uid = ReadSmallFile("/proc/sys/fs/overflowuid", readable);
    if (readable) read.Uid = static_cast<unsigned>(std::strtoul(uid.c_str(), nullptr, 10));
    std::string gid = ReadSmallFile("/proc/sys/fs/overflowgid", readable);
    if (readable) read.Gid = static_cast<unsigned>(std::strtoul(gid.c_str(), nullptr, 10));
    return read;
  }();
  return ids;
}

// The read-only bit: set when the user may not write the file, as the
// kernel's faccessat(W_OK) answers. Asking it for each of 100,000 files
// doubles a search's host calls, so where the mode, owner and group decide
// for sure (a file system with the generic check, no security module in
// the way, a plain file of the directory's own mount, not immutable) the
// answer is worked out from them and the effective ids; an owner's own bits
// and the capability to override hold even with an access list, other
// users' bits only when the group bits are empty (an access list cannot
// apply then). Everything else asks the kernel.
class WriteAccess {
 public:
  // May be asked from several threads at once: the first to ask reads what
  // the answers need, and the others wait for it.
  bool ReadOnly(int dirFd, const char* name, std::uint8_t type, const struct statx& stx) {
    std::call_once(loaded_, &WriteAccess::Load, this, dirFd);
    switch (Decide(type, stx)) {
      case Answer::kWritable:
        return false;
      case Answer::kNotWritable:
        return true;
      case Answer::kAsk:
        break;
    }
    return faccessat(dirFd, name, W_OK, AT_EACCESS) != 0;
  }

 private:
  enum class Answer { kWritable, kNotWritable, kAsk };

  void Load(int dirFd) {
    struct statfs fs {};
    struct stat dir {};
    if (fstatfs(dirFd, &fs) != 0 || fstat(dirFd, &dir) != 0) return;
    readOnlyMount_ = (fs.f_flags & ST_RDONLY) != 0;
    devMajor_ = major(dir.st_dev);
    devMinor_ = minor(dir.st_dev);
    uid_ = geteuid();
    gid_ = getegid();
    int count = getgroups(0, nullptr);
    if (count < 0) return;
    groups_.resize(static_cast<std::size_t>(count));
    if (count > 0 && getgroups(count, groups_.data()) != count) return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, caps) != 0) return;
    override_ = (caps[0].effective & (1u << CAP_DAC_OVERRIDE)) != 0;
    exact_ = GenericPermissions(fs.f_type) && NoConfiningSecurityModule();
  }

  bool InGroup(gid_t gid) const {
    return gid == gid_ || std::find(groups_.begin(), groups_.end(), gid) != groups_.end();
  }

  Answer Decide(std::uint8_t type, const struct statx& stx) const {
    constexpr unsigned kNeeded = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID;
    if (!exact_ || type != DT_REG || (stx.stx_mask & kNeeded) != kNeeded) return Answer::kAsk;
    // A file mounted over an entry has its own mount and file system.
    if (!(stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) || (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) ||
        stx.stx_dev_major != devMajor_ || stx.stx_dev_minor != devMinor_)
      return Answer::kAsk;
    if (readOnlyMount_) return Answer::kNotWritable;
    if (!(stx.stx_attributes_mask & STATX_ATTR_IMMUTABLE)) return Answer::kAsk;
    if (stx.stx_attributes & STATX_ATTR_IMMUTABLE) return Answer::kNotWritable;
    if (stx.stx_uid == Overflow().Uid || stx.stx_gid == Overflow().Gid) return Answer::kAsk;
    if (override_) return Answer::kWritable;
    const unsigned mode = stx.stx_mode;
    if (stx.stx_uid == uid_) return mode & S_IWUSR ? Answer::kWritable : Answer::kNotWritable;
    if (mode & S_IRWXG) return Answer::kAsk;
    if (InGroup(stx.stx_gid)) return Answer::kNotWritable;
    return mode & S_IWOTH ? Answer::kWritable : Answer::kNotWritable;
  }

  std::once_flag loaded_;
  bool exact_ = false;
  bool readOnlyMount_ = false;
  bool override_ = false;
  unsigned devMajor_ = 0;
  unsigned devMinor_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::vector<gid_t> groups_;
};

struct Described {
  std::uint8_t Attr = 0;
  std::int64_t Size = 0;
  std::uint32_t Time = 0;
};

// What the host says of an entry, before its time is packed: the part of
// its description that may be had on several threads at once.
struct Looked {
  bool Seen = false;  // false: it cannot be seen (a dangling link, gone)
  std::uint8_t Attr = 0;
  std::int64_t Size = 0;
  std::int64_t Seconds = 0;
};

void LookAt(int dirFd, const char* host, std::uint8_t type, WriteAccess& access, Looked& entry) {
  entry.Seen = false;
  struct statx stx {};
  constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_SIZE | STATX_MTIME;
  if (statx(dirFd, host, AT_STATX_SYNC_AS_STAT, kWanted, &stx) != 0) return;
  if ((stx.stx_mask & (STATX_TYPE | STATX_SIZE | STATX_MTIME)) != (STATX_TYPE | STATX_SIZE | STATX_MTIME)) {
    struct stat st {};
    if (fstatat(dirFd, host, &st, 0) != 0) return;
    stx.stx_mode = static_cast<std::uint16_t>(st.st_mode);
    stx.stx_size = static_cast<std::uint64_t>(st.st_size);
    stx.stx_mtime.tv_sec = st.st_mtim.tv_sec;
    stx.stx_mask = 0;  // nothing more is known for sure
  }
  entry.Size = 0;
  if (S_ISDIR(stx.stx_mode)) {
    entry.Attr = kDirectory;
  } else if (S_ISREG(stx.stx_mode)) {
    entry.Attr = kArchive;
    if (access.ReadOnly(dirFd, host, type, stx)) entry.Attr |= kReadOnly;
    if (host[0] == '.') entry.Attr |= kHidden;
    entry.Size = static_cast<std::int64_t>(stx.stx_size);
  } else {
    // Fifos, sockets and devices: nothing the program lists or opens.
    entry.Attr = kSysFile;
  }
  entry.Seconds = stx.stx_mtime.tv_sec;
  entry.Seen = true;
}

// The description of what was looked at, its time packed on the caller's
// thread (localtime takes a lock, and files made together share a second).
Described Describe(const Looked& looked, TimePacker& times) {
  return {looked.Attr, looked.Size, times.Pack(static_cast<time_t>(looked.Seconds))};
}

// What a host entry looks like to DOS; false when it cannot be seen (a
// dangling link). `type` is the entry's d_type, DT_UNKNOWN when not known.
bool Describe(int dirFd, const char* host, std::uint8_t type, WriteAccess& access, TimePacker& times,
              Described& entry) {
  Looked looked;
  LookAt(dirFd, host, type, access, looked);
  if (looked.Seen) entry = Describe(looked, times);
  return looked.Seen;
}

// Below this many entries one thread looks at them all: starting threads
// costs more than it saves.
constexpr std::size_t kParallelFrom = 4096;
constexpr std::size_t kPerThreadAtLeast = 2048;
constexpr unsigned kMostThreads = 8;

// Looks at the listing's entries numbered in `numbers`; a large
// directory's are shared out in runs among a few threads, as a search spends
// nearly all its time waiting for the host to answer one statx after
// another. Threads inherit the caller's blocked signals, and all have ended
// when it returns.
void LookAtAll(int dirFd, const dos::DirectoryNames& listing, const std::vector<std::uint32_t>& numbers,
               WriteAccess& access, std::vector<Looked>& looked) {
  const std::size_t count = numbers.size();
  looked.assign(count, Looked());
  auto run = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const dos::ListedEntry& entry = listing.Entries[numbers[i]];
      LookAt(dirFd, listing.Text.data() + entry.Host, entry.Type, access, looked[i]);
    }
  };
  const unsigned threads = count < kParallelFrom
                               ? 1u
                               : static_cast<unsigned>(std::min<std::size_t>(ThreadsAtMost(kMostThreads),
                                                                             count / kPerThreadAtLeast));
  InParts(count, threads, run);
}

bool Wanted(std::uint8_t attr, std::uint8_t mask) {
  return (attr & (kHidden | kSysFile | kDirectory) & ~mask) == 0;
}

// What an entry's type alone tells about the mask, before any host call: a
// directory, a device, fifo or socket, or a hidden plain file the mask does
// not take is never looked at.
bool MayBeWanted(std::uint8_t type, const char* host, std::uint8_t mask) {
  switch (type) {
    case DT_DIR:
      return mask & kDirectory;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
      return mask & kSysFile;
    case DT_REG:
      return host[0] != '.' || (mask & kHidden);
    default:
      return true;
  }
}

// Threads enough to look at a directory's entries while one thread reads
// it and makes its names.
constexpr unsigned kLookAheadThreads = 6;

// Looks at a large directory's entries while it is still being read: each
// batch the listing reads is handed to threads that look at the entries the
// search may give out (by their type, and for a valid 8.3 host name by the
// pattern too, which its DOS name then matches alike), so the looks overlap
// the reading and the making of the names. What it did not look at (a name
// that came to be aliased, a directory kept from before) is looked at
// afterwards.
class LookAhead final : public dos::ListingObserver {
 public:
  LookAhead(int dirFd, WriteAccess& access, const dos::WildcardPattern& pattern, std::uint8_t mask)
      : dirFd_(dirFd), access_(access), pattern_(pattern), mask_(mask) {}
  LookAhead(const LookAhead&) = delete;
  LookAhead& operator=(const LookAhead&) = delete;
  ~LookAhead() { Finish(); }

  void Read(const char* bytes, std::size_t length, std::uint32_t first) override {
    std::unique_lock<std::mutex> lock(mutex_);
    Batch& batch = batches_.emplace_back();
    batch.Bytes.assign(bytes, bytes + length);
    batch.First = first;
    // One batch is a small directory, which the search looks at itself.
    if (batches_.size() == 2) Start();
    lock.unlock();
    ready_.notify_one();
  }

  // Waits for the threads; from then on Find answers.
  void Finish() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (done_) return;
      done_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    if (!started_) return;
    for (const Batch& batch : batches_) {
      if (byIndex_.size() < batch.First + batch.Looks.size())
        byIndex_.resize(batch.First + batch.Looks.size());
      for (std::size_t i = 0; i < batch.Looks.size(); ++i)
        if (batch.Looks[i].Seen) byIndex_[batch.First + i] = &batch.Looks[i];
    }
  }

  // What was found for the entry read as number `index`, or null.
  const Looked* Find(std::uint32_t index) const {
    return index < byIndex_.size() ? byIndex_[index] : nullptr;
  }

 private:
  struct Batch {
    std::vector<char> Bytes;
    std::uint32_t First = 0;
    std::vector<Looked> Looks;  // by entry, filled by the thread that took the batch
  };

  void Start() {
    started_ = true;
    for (unsigned t = 0; t < ThreadsAtMost(kLookAheadThreads); ++t) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // what no thread looked at is looked at afterwards
      }
    }
  }

  void Work() {
    for (;;) {
      Batch* batch = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return next_ < batches_.size() || done_; });
        if (next_ >= batches_.size()) return;
        batch = &batches_[next_++];
      }
      LookAtBatch(*batch);
      // Given back at once, so the next batches take the same memory.
      std::vector<char>().swap(batch->Bytes);
    }
  }

  void LookAtBatch(Batch& batch) const {
    std::vector<Looked> looks;
    const char* bytes = batch.Bytes.data();
    for (std::size_t at = 0; at < batch.Bytes.size();) {
      const auto* entry = reinterpret_cast<const dirent64*>(bytes + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      Looked& looked = looks.emplace_back();
      if (!MayBeWanted(entry->d_type, entry->d_name, mask_)) continue;
      if (dos::IsValid83(name) && !pattern_.Matches(name)) continue;
      LookAt(dirFd_, entry->d_name, entry->d_type, access_, looked);
    }
    batch.Looks = std::move(looks);
  }

  const int dirFd_;
  WriteAccess& access_;
  const dos::WildcardPattern& pattern_;
  const std::uint8_t mask_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Batch> batches_;  // stays in place as it grows
  std::size_t next_ = 0;
  bool done_ = false;
  bool started_ = false;
  std::vector<std::thread> threads_;
  std::vector<const Looked*> byIndex_;
};

// A match's DOS name and description; its host name is the caller's.
void SetMatch(SearchRec::Match& match, std::string_view dos, const Described& entry) {
  match.Size = entry.Size;
  match.Time = entry.Time;
  match.Attr = entry.Attr;
  std::size_t length = std::min(dos.size(), sizeof match.Name);
  std::memcpy(match.Name, dos.data(), length);
  match.NameLength = static_cast<std::uint8_t>(length);
}

void AddMatch(SearchRec& search, std::string_view dos, std::string_view host, const Described& entry) {
  SearchRec::Match& match = search.Matches.emplace_back();
  match.Host = static_cast<std::uint32_t>(search.Hosts.size());
  match.HostLength = static_cast<std::uint32_t>(host.size());
  search.Hosts.append(host);
  SetMatch(match, dos, entry);
}

void TakeMatch(SearchRec& search) {
  const SearchRec::Match& match = search.Matches[search.Next++];
  search.Found.Name.assign(match.Name, match.NameLength);
  search.Found.HostName.assign(search.Hosts.data() + match.Host, match.HostLength);
  search.Found.Attr = match.Attr;
  search.Found.Size = match.Size;
  search.Found.Time = match.Time;
}

int Finish(int result) {
  dos::SetLastResult(result);
  return result;
}

}  // namespace

int FindFirst(std::string_view path, std::uint8_t attrMask, SearchRec& search) {
  const BlockingCall blocking;
  dos::BeginCall();
  dos::DropParkedHandle();
  dos::RefreshCurrentDirectory();
  search.Matches.clear();
  search.Hosts.clear();
  search.Next = 0;
  search.Found = FoundEntry();

  dos::DosPath split;
  dos::SplitDosPath(path, split);
  if (split.Drive != 'C') return Finish(kInvalidDrive);

  WriteAccess access;
  TimePacker times;
  Described entry;
  if (dos::InGoneDirectory(split)) return Finish(kPathNotFound);
  if (split.Parts.empty()) {
    // The root has no entry of its own; it is found as a directory, and so
    // is an unnamed working directory.
    const std::string base = dos::BaseDirectory(split);
    if (Describe(AT_FDCWD, base.c_str(), DT_DIR, access, times, entry) && Wanted(entry.Attr, attrMask))
      AddMatch(search, "", base, entry);
  } else {
    const std::size_t dirParts = split.Parts.size() - 1;
    std::string dir;
    if (int result = dos::ResolveDirectory(split, dirParts, dir, false)) return Finish(result);
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
      // The directory the cache named is gone: look for it again.
      dos::ForgetDirectory(split, dirParts);
      if (int result = dos::ResolveDirectory(split, dirParts, dir)) return Finish(result);
      dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dirFd < 0) return Finish(kPathNotFound);
    }
    std::string_view last = split.Parts.back();
    if (dos::HasWildcards(last)) {
      const dos::WildcardPattern pattern(last);
      LookAhead ahead(dirFd, access, pattern, attrMask);
      const dos::DirectoryNames* listing = dos::ListDirectory(dir, dirFd, &ahead);
      if (!listing) {
        ahead.Finish();
        close(dirFd);
        return Finish(kPathNotFound);
      }
      // The listing is gone through in the order it lies in memory, and the
      // matches are put in DOS-name order by rank at the end: a pass in DOS
      // order would meet each entry, its host name and its answer at random.
      // The tables by entry are the search's own, given back when it ends.
      const auto total = static_cast<std::uint32_t>(listing->Entries.size());
      std::vector<std::uint8_t> kept;
      std::vector<std::uint32_t> rest, rank;
      std::vector<const Looked*> answers;
      std::vector<Looked> looked;
      kept.assign(total, 0);
      for (std::uint32_t i = 0; i < total; ++i) {
        const dos::ListedEntry& named = listing->Entries[i];
        kept[i] = pattern.Matches(named.Dos.View()) &&
                  MayBeWanted(named.Type, listing->Text.data() + named.Host, attrMask);
      }
      ahead.Finish();
      answers.assign(total, nullptr);
      rest.clear();
      for (std::uint32_t i = 0; i < total; ++i) {
        if (!kept[i]) continue;
        answers[i] = ahead.Find(i);
        if (!answers[i]) rest.push_back(i);
      }
      LookAtAll(dirFd, *listing, rest, access, looked);
      for (std::size_t r = 0; r < rest.size(); ++r) answers[rest[r]] = &looked[r];
      std::vector<std::uint32_t> hostLength, hostAt;
      hostLength.resize(total);
      for (std::uint32_t i = 0; i < total; ++i) {
        if (!kept[i]) continue;
        const Looked& answer = *answers[i];
        kept[i] = answer.Seen && Wanted(answer.Attr, attrMask);
        hostLength[i] = listing->Entries[i].HostLength;
      }
      // The host names too stand in DOS-name order, as the name memory
      // reads them.
      rank.resize(total);
      hostAt.resize(total);
      std::uint32_t matches = 0;
      std::size_t hostBytes = 0;
      for (std::uint32_t i : listing->DosOrder) {
        if (!kept[i]) continue;
        rank[i] = matches++;
        hostAt[i] = static_cast<std::uint32_t>(hostBytes);
        hostBytes += hostLength[i];
      }
      search.Matches.resize(matches);
      search.Hosts.resize(hostBytes);
      std::vector<std::int64_t> seconds;
      seconds.resize(matches);
      for (std::uint32_t i = 0; i < total; ++i) {
        if (!kept[i]) continue;
        const Looked& answer = *answers[i];
        SearchRec::Match& match = search.Matches[rank[i]];
        SetMatch(match, listing->Entries[i].Dos.View(), Described{answer.Attr, answer.Size, 0});
        match.Host = hostAt[i];
        match.HostLength = hostLength[i];
        std::memcpy(search.Hosts.data() + hostAt[i], listing->Text.data() + listing->Entries[i].Host,
                    hostLength[i]);
        seconds[rank[i]] = answer.Seconds;
      }
      // Packed in DOS-name order, where files made together stand together
      // and share their second.
      for (std::uint32_t k = 0; k < matches; ++k)
        search.Matches[k].Time = times.Pack(static_cast<time_t>(seconds[k]));
    } else {
      std::string host;
      if (split.Parts.size() <= split.ExactParts) host.assign(last);
      if ((!host.empty() || dos::LookupEntry(dir, last, host)) &&
          Describe(dirFd, host.c_str(), DT_UNKNOWN, access, times, entry) && Wanted(entry.Attr, attrMask)) {
        std::string name = dos::DosNameOf(dir, host);
        if (!name.empty()) AddMatch(search, name, host, entry);
      }
    }
    close(dirFd);
    dos::RememberGivenNames(dir, dos::GivenNames{search});
  }

  if (search.Matches.empty()) return Finish(kNoMoreFiles);
  TakeMatch(search);
  return Finish(0);
}

int FindNext(SearchRec& search) {
  if (search.Next >= search.Matches.size()) return Finish(kNoMoreFiles);
  TakeMatch(search);
  return Finish(0);
}

}  // namespace platform
