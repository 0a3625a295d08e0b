// Reading directories into listings, and keeping them current.
#include "platform/dos/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_map>

namespace platform::dos {
namespace {

struct Listings {
  std::unordered_map<std::string, std::unique_ptr<Listing>> ByDirectory;
  std::uint64_t Call = 1;
};

Listings& State() {
  static Listings listings;
  return listings;
}

std::int64_t Nanos(const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

std::int64_t RealNanos() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanos(now);
}

bool StampOf(const struct stat& st, Stamp& stamp) {
  if (!S_ISDIR(st.st_mode)) return false;
  stamp = Stamp{st.st_dev, st.st_ino, Nanos(st.st_mtim), Nanos(st.st_ctim), st.st_size};
  return true;
}

bool ReadStamp(const std::string& dir, Stamp& stamp) {
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && StampOf(st, stamp);
}

// Reads the directory through `dirFd` when the caller opened it (freshly,
// so it reads from the start), else opens it.
bool ReadListing(const std::string& dir, Listing& listing, int dirFd, ListingObserver* observer) {
  std::int64_t readAt = RealNanos();
  int fd = dirFd >= 0 ? dirFd : open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && StampOf(st, listing.At);
  if (ok) {
    // Room for as many entries as the directory's size can hold (it is
    // their records' bytes on most file systems), so a large listing is
    // never copied as it grows; room not used is never touched.
    const auto bytes = static_cast<std::size_t>(std::clamp<off_t>(st.st_size, 0, off_t{16} << 20));
    listing.Entries.reserve(bytes / 16);
    listing.Text.reserve(bytes);
  }
  alignas(dirent64) static char buffer[64 * 1024];
  while (ok) {
    ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    if (observer) {
      observer->Read(buffer, static_cast<std::size_t>(got),
                     static_cast<std::uint32_t>(listing.Entries.size()));
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      AppendEntry(listing, name, entry->d_type);
    }
  }
  if (dirFd < 0) close(fd);
  if (!ok) return false;
  listing.ReadAt = readAt;
  // A file system that keeps whole seconds gets a margin of seconds.
  listing.Tick = st.st_mtim.tv_nsec == 0 ? 2500000000 : 25000000;
  return true;
}

}  // namespace

void BeginCall() { ++State().Call; }

std::uint64_t CurrentCall() { return State().Call; }

Listing* KeptListing(const std::string& dir) {
  auto& kept = State().ByDirectory;
  auto found = kept.find(dir);
  return found == kept.end() ? nullptr : found->second.get();
}

Listing* CurrentListing(const std::string& dir, bool mustBeSure, int dirFd, Listing* kept,
                        ListingObserver* observer) {
  Listings& listings = State();
  if (kept) {
    Listing& listing = *kept;
    if (listing.ReadIn == listings.Call) return &listing;
    if (!mustBeSure || listing.Sure()) {
      if (listing.CheckedIn == listings.Call) return &listing;
      struct stat st {};
      Stamp now;
      bool read = (dirFd >= 0 ? fstat(dirFd, &st) : stat(dir.c_str(), &st)) == 0 && StampOf(st, now);
      if (read && now == listing.At) {
        listing.CheckedIn = listings.Call;
        return &listing;
      }
    }
  }
  auto fresh = std::make_unique<Listing>();
  if (!ReadListing(dir, *fresh, dirFd, observer)) {
    if (kept) listings.ByDirectory.erase(dir);
    return nullptr;
  }
  fresh->ReadIn = fresh->CheckedIn = listings.Call;
  Listing* result = fresh.get();
  listings.ByDirectory[dir] = std::move(fresh);
  return result;
}

Listing* CurrentListing(const std::string& dir, bool mustBeSure, int dirFd) {
  return CurrentListing(dir, mustBeSure, dirFd, KeptListing(dir));
}

const DirectoryNames* ListDirectory(const std::string& dir, int dirFd, ListingObserver* observer) {
  Listing* listing = CurrentListing(dir, true, dirFd, KeptListing(dir), observer);
  if (listing) MakeNames(*listing);
  return listing;
}

std::string DosNameOf(const std::string& dir, std::string_view host) {
  Listing* listing = CurrentListing(dir, true);
  if (!listing) return {};
  MakeNames(*listing);
  // A valid 8.3 host name is most likely named by its upper-case form, which
  // halving the DOS order finds without the tables by host name.
  if (IsValid83(host)) {
    const std::string upper = Upper(host);
    const auto dosOf = [&](std::uint32_t i) { return listing->Entries[i].Dos.View(); };
    const auto at = std::lower_bound(
        listing->DosOrder.begin(), listing->DosOrder.end(), upper,
        [&](std::uint32_t i, const std::string& name) { return dosOf(i) < name; });
    if (at != listing->DosOrder.end() && dosOf(*at) == upper && listing->HostOf(*at) == host) return upper;
  }
  std::uint32_t found = listing->FindHost(host);
  if (found == FlatIndex::kNone) return {};
  return std::string(listing->Entries[found].Dos.View());
}

void BeforeCreate(const std::string& dir, CreateNote& note) {
  note.ListingCurrent = false;
  const Listing* listing = KeptListing(dir);
  if (!listing) return;
  if (listing->CheckedIn == CurrentCall()) {
    note.ListingCurrent = true;
    return;
  }
  Stamp now;
  note.ListingCurrent = ReadStamp(dir, now) && now == listing->At;
}

namespace {

// The stamp of a listing's directory after our own create in it. This call
// found the path naming the directory of `listing.At`, so the stamp is read
// through a descriptor held on that directory; the next call checks the
// path again, and sees a directory put in its place by its other inode.
bool StampAfterCreate(const std::string& dir, Listing& listing, Stamp& now) {
  if (listing.Held < 0) listing.Held = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (listing.Held >= 0 && fstat(listing.Held, &st) == 0 && StampOf(st, now) && now.Dev == listing.At.Dev &&
      now.Ino == listing.At.Ino) {
    return true;
  }
  return ReadStamp(dir, now);
}

}  // namespace

// A create changes the directory's stamp; the listing takes the new entry
// and the new stamp, so copying many files into one directory never reads
// it again. It is not sure then: a search reads the directory afresh.
void TakeCreatedEntry(const std::string& dir, std::string_view host) {
  Listing* listing = KeptListing(dir);
  if (!listing) return;
  Stamp now;
  if (!StampAfterCreate(dir, *listing, now)) return;
  if (listing->FindHost(host) == FlatIndex::kNone) AddHost(*listing, host, DT_UNKNOWN);
  listing->At = now;
}

void ForgetListings() { State().ByDirectory.clear(); }

}  // namespace platform::dos
