// Directory search: FindFirst and FindNext over the host directories.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/dos_files.h"
#include "platform/dos_internal.h"

namespace platform {
namespace {

// localtime_r is not required to read the TZ setting itself, so tzset has to run before it; the
// static initialiser makes that happen once, on the first conversion.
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
  // An unconvertible time or a year before 1980 becomes 1 January 1980, 00:00: month and day count
  // from 1, so an all-zero date would not be valid.
  if (!localtime_r(&seconds, &local) || local.tm_year < 80) return (1u << 5 | 1u) << 16;
  // Seven bits hold years up to 1980 + 127 = 2107; later times stick at that year's last moment,
  // 23:59:58, instead of overflowing the field.
  if (local.tm_year > 80 + 127) return (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);
  // tm_year counts from 1900 and tm_mon from 0. 5 March 2024 gives 44 << 9 | 3 << 5 | 5 = 22629.
  std::uint32_t date = static_cast<std::uint32_t>(local.tm_year - 80) << 9 |
                       static_cast<std::uint32_t>(local.tm_mon + 1) << 5 |
                       static_cast<std::uint32_t>(local.tm_mday);
  // Five bits cannot hold 0 to 59, so seconds are stored in pairs: 14:30:10 gives 14 << 11 | 30 <<
  // 5 | 5 = 29637, and odd seconds round down.
  std::uint32_t clock = static_cast<std::uint32_t>(local.tm_hour) << 11 |
                        static_cast<std::uint32_t>(local.tm_min) << 5 |
                        static_cast<std::uint32_t>(local.tm_sec / 2);
  return date << 16 | clock;
}

// What a host entry looks like to DOS; false when it cannot be seen (a
// dangling link).
bool Describe(int dirFd, std::string_view host, FoundEntry& entry) {
  std::string name(host);
  struct stat st{};
  // Flag 0 follows symbolic links, so a link is described by its target's type, size and time.
  if (fstatat(dirFd, name.c_str(), &st, 0) != 0) return false;
  entry.Size = 0;
  if (S_ISDIR(st.st_mode)) {
    entry.Attr = kDirectory;
  } else if (S_ISREG(st.st_mode)) {
    entry.Attr = kArchive;
    if (faccessat(dirFd, name.c_str(), W_OK, AT_EACCESS) != 0) entry.Attr |= kReadOnly;
    if (!host.empty() && host[0] == '.') entry.Attr |= kHidden;
    entry.Size = st.st_size;
  } else {
    // Fifos, sockets and devices: nothing the program lists or opens.
    entry.Attr = kSysFile;
  }
  entry.Time = PackTime(st.st_mtim.tv_sec);
  entry.HostName = name;
  return true;
}

// Hidden, system and directory entries need their bit in the mask; read-only and archive never
// exclude an entry. A hidden archive file passes only if the mask has kHidden.
bool Wanted(std::uint8_t attr, std::uint8_t mask) {
  return (attr & (kHidden | kSysFile | kDirectory) & ~mask) == 0;
}

int Finish(int result) {
  dos::SetLastResult(result);
  return result;
}

}  // namespace

// Collects all matches up front, so FindNext merely steps through them and changes to the
// directory cannot disturb a running search.
int FindFirst(std::string_view path, std::uint8_t attrMask, SearchRec& search) {
  search.Matches.clear();
  search.Next = 0;
  search.Found = FoundEntry();

  dos::DosPath split;
  dos::SplitDosPath(path, split);
  if (split.Drive != 'C') return Finish(kInvalidDrive);

  if (split.Parts.empty()) {
    // The root has no entry of its own; it is found as a directory.
    FoundEntry root;
    if (Describe(AT_FDCWD, "/", root) && Wanted(root.Attr, attrMask)) {
      root.HostName = "/";
      search.Matches.push_back(std::move(root));
    }
  } else {
    std::string dir;
    if (int result = dos::ResolveDirectory(split, split.Parts.size() - 1, dir)) return Finish(result);
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return Finish(kPathNotFound);
    std::string_view last = split.Parts.back();
    if (dos::HasWildcards(last)) {
      std::vector<dos::NamedEntry> entries;
      if (!dos::ListDirectory(dir, entries)) {
        close(dirFd);
        return Finish(kPathNotFound);
      }
      for (const dos::NamedEntry& named : entries) {
        if (!WildcardMatch(last, named.Dos)) continue;
        FoundEntry entry;
        if (!Describe(dirFd, named.Host, entry) || !Wanted(entry.Attr, attrMask)) continue;
        // The views in `entries` last only until the next call into the file services, so the
        // match keeps its own copy.
        entry.Name.assign(named.Dos);
        search.Matches.push_back(std::move(entry));
      }
    } else {
      std::string host;
      FoundEntry entry;
      // A last component within ExactParts is already a host name and must skip the DOS name
      // lookup.
      if (split.Parts.size() <= split.ExactParts) host.assign(last);
      if ((!host.empty() || dos::LookupEntry(dir, last, host)) && Describe(dirFd, host, entry) &&
          Wanted(entry.Attr, attrMask)) {
        entry.Name = dos::DosNameOf(dir, host);
        if (!entry.Name.empty()) search.Matches.push_back(std::move(entry));
      }
    }
    close(dirFd);
    std::sort(search.Matches.begin(), search.Matches.end(),
              [](const FoundEntry& a, const FoundEntry& b) { return a.Name < b.Name; });
    // Lets a later lookup of the DOS name in this directory reach the same host entry.
    for (const FoundEntry& entry : search.Matches) dos::RememberGivenName(dir, entry.Name, entry.HostName);
  }

  if (search.Matches.empty()) return Finish(kNoMoreFiles);
  search.Found = search.Matches[0];
  search.Next = 1;
  return Finish(0);
}

int FindNext(SearchRec& search) {
  // After a failed FindFirst both Next and the match count are 0, so this ends at once; Found
  // keeps its last value.
  if (search.Next >= search.Matches.size()) return Finish(kNoMoreFiles);
  search.Found = search.Matches[search.Next++];
  return Finish(0);
}

}  // namespace platform
