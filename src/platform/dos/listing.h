// The directory listings kept between calls: each directory's entries as
// the host last gave them, with their DOS names, checked against the
// directory's stamp at most once per call and read again only when it
// changed. Not for use outside this folder.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/short_names.h"

namespace platform::dos {

// What tells a directory's content changed. Timestamps are coarse on many
// file systems, so a listing read within one tick of the last change may
// miss a later change in that tick: such a listing is not sure, and a
// lookup that must be right reads it again (see Listing::Sure).
struct Stamp {
  dev_t Dev = 0;
  ino_t Ino = 0;
  std::int64_t Mtime = 0;
  std::int64_t Ctime = 0;
  off_t Size = 0;
  bool operator==(const Stamp&) const = default;
};

struct Listing : DirectoryNames {
  Listing() = default;
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() {
    if (Held >= 0) close(Held);
  }

  Stamp At;
  // A descriptor on the directory (O_PATH), opened at the first create in
  // it, so the stamp after our own create is read without walking the path.
  int Held = -1;
  std::int64_t ReadAt = 0;  // wall clock before the directory was read
  std::int64_t Tick = 0;    // how coarse its timestamps may be
  // Whether no change can hide behind an unchanged stamp.
  bool Sure() const { return ReadAt >= At.Mtime + Tick; }
  // The calls that read the directory and that last found its stamp current.
  std::uint64_t ReadIn = 0;
  std::uint64_t CheckedIn = 0;
};

// The call the file services are in (BeginCall counts them).
std::uint64_t CurrentCall();

// The listing kept for a host directory as it was last read or checked, with
// no host call; nullptr when there is none.
Listing* KeptListing(const std::string& dir);
// The listing of a host directory as the host has it now: its stamp is
// checked at most once per call, and it is read again only when it changed
// (or, for a lookup that must be sure, when a change could hide in its
// stamp); nullptr when it cannot be read. `dirFd`, when given, is the
// directory opened by the caller; `kept` is KeptListing(dir), when the
// caller has it at hand; `observer` is told of what a fresh read reads.
Listing* CurrentListing(const std::string& dir, bool mustBeSure, int dirFd, Listing* kept,
                        ListingObserver* observer = nullptr);
Listing* CurrentListing(const std::string& dir, bool mustBeSure, int dirFd = -1);

// After a create of `host` in `dir` whose listing was current before it
// (BeforeCreate): the listing takes the new entry and the new stamp.
void TakeCreatedEntry(const std::string& dir, std::string_view host);

void ForgetListings();

}  // namespace platform::dos
