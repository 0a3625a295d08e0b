// Path expansion, wildcard matching, directory search and alias lookup on
// any text, over one directory of awkward host names made at start (names
// equal but for case, long names, several dots, blanks, bytes that are not
// UTF-8, wildcard characters and backslashes in host names, a real file that
// looks like an alias, links, a fifo). The process works in that directory,
// so relative patterns land in it.
//
// The input: its first byte picks the search attributes, the rest is up to
// eight patterns, one per line (or NUL), tried in turn with the name memory kept
// between them (and forgotten before the next input). The process works in
// the directory only while an input runs, so libFuzzer's own relative paths
// (corpus, artifacts) keep their meaning.
//
// What must hold:
//  - an expanded path is a drive letter, a colon and a backslash, in upper
//    case, with no "/", no empty component, no "." or ".." component, and
//    expanding it again gives it back;
//  - wildcards: letter case never matters, a pattern with a letter turned
//    into "?" still matches what it matched, a name changed in one fixed
//    character of the pattern no longer matches, "*.*" and "????????.???"
//    match every DOS name, and each DOS name matches itself;
//  - a search in the directory gives well-formed, distinct DOS names in
//    order, each allowed by the attributes, each matching the pattern when it
//    has wildcards, and exactly the entries of the full listing that the
//    pattern and the attributes let through;
//  - the directory of the pattern and a result's DOS name resolve to that
//    result's host entry, which exists, also with the name memory forgotten.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos/files.h"

namespace {

using platform::FoundEntry;
using platform::SearchRec;

std::string g_root;     // host path of the fixed directory
std::string g_rootDos;  // its expanded DOS form, ending in "\"
int g_startDir = -1;    // where the process was started

[[noreturn]] void Fail(const std::string& what, std::string_view pattern) {
  std::fprintf(stderr, "dos paths: %s\npattern: [%.*s]\n", what.c_str(), static_cast<int>(pattern.size()),
               pattern.data());
  // Back where libFuzzer's relative paths start, for the crash file.
  if (g_startDir >= 0 && fchdir(g_startDir) != 0) std::perror("fchdir");
  std::abort();
}

void Touch(const std::string& path, std::string_view content = "x") {
  std::ofstream(path, std::ios::binary) << content;
}

void RemoveTree() {
  if (!g_root.empty()) std::system(("rm -rf '" + g_root + "'").c_str());
}

void MakeFixture() {
  char pattern[] = "/tmp/traxo-fuzz-paths.XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  g_root = pattern;
  std::atexit(RemoveTree);
  const std::string& r = g_root;
  const char* files[] = {"README.TXT",
                         "readme.txt",
                         "Readme.Txt",
                         "README~1.TXT",
                         "My Long Report.docx",
                         "My Long Report.doc",
                         "MYLONG~1.DOC",
                         "a.b.c",
                         "noext",
                         "UPPER",
                         "lower",
                         "x.y",
                         "12345678.123",
                         "123456789.12",
                         "ab.1234",
                         "trailing.",
                         "trailing ",
                         " lead",
                         "-dash",
                         "[brackets]",
                         "with*star",
                         "quest?ion",
                         "back\\slash",
                         "semi;colon",
                         "plus+sign.c",
                         "\xC3\xBCnicode.txt",
                         "\xFF\xFE.bin",
                         ".hidden",
                         ".profile.bak",
                         "longname_00.txt",
                         "longname_01.txt",
                         "longname_02.txt",
                         "longname_03.txt",
                         "longname_04.txt",
                         "longname_05.txt",
                         "longname_06.txt",
                         "longname_07.txt",
                         "longname_08.txt",
                         "longname_09.txt",
                         "longname_10.txt",
                         "longname_11.txt",
                         "FILES.BBS",
                         "~",
                         "~1"};
  for (const char* name : files) Touch(r + "/" + name);
  mkdir((r + "/sub").c_str(), 0755);
  Touch(r + "/sub/inner.txt");
  Touch(r + "/sub/Inner.TXT");
  Touch(r + "/sub/INNER2.TXT");
  mkdir((r + "/sub/deep").c_str(), 0755);
  Touch(r + "/sub/deep/bottom.dat");
  mkdir((r + "/Mixed Dir").c_str(), 0755);
  Touch(r + "/Mixed Dir/x.txt");
  mkdir((r + "/MIXED DIR").c_str(), 0755);
  Touch(r + "/MIXED DIR/y.txt");
  mkdir((r + "/dir.ext").c_str(), 0755);
  Touch(r + "/dir.ext/file");
  if (symlink("README.TXT", (r + "/link.txt").c_str()) != 0) std::abort();
  if (symlink("nowhere", (r + "/dangling").c_str()) != 0) std::abort();
  if (symlink("sub", (r + "/sublink").c_str()) != 0) std::abort();
  if (mkfifo((r + "/pipe").c_str(), 0644) != 0) std::abort();
  Touch(r + "/readonly.txt");
  chmod((r + "/readonly.txt").c_str(), 0444);
  g_rootDos = platform::ExpandPath(r) + "\\";
  g_startDir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g_startDir < 0) std::abort();
}

bool IsDosNameChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

bool WellFormedDosName(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  for (char c : base)
    if (!IsDosNameChar(c)) return false;
  for (char c : ext)
    if (!IsDosNameChar(c)) return false;
  return true;
}

void CheckExpanded(std::string_view pattern, const std::string& expanded) {
  if (expanded.size() < 3 || expanded[0] < 'A' || expanded[0] > 'Z' || expanded[1] != ':' ||
      expanded[2] != '\\')
    Fail("expanded without drive, colon and backslash: " + expanded, pattern);
  for (char c : expanded) {
    if (c >= 'a' && c <= 'z') Fail("expanded with a lower-case letter: " + expanded, pattern);
    if (c == '/') Fail("expanded with a slash: " + expanded, pattern);
  }
  // Components between backslashes: none empty, none "." or "..".
  std::size_t at = 3;
  while (at < expanded.size()) {
    std::size_t end = expanded.find('\\', at);
    if (end == std::string::npos) end = expanded.size();
    const std::string_view part = std::string_view(expanded).substr(at, end - at);
    if (part.empty() && end < expanded.size()) Fail("expanded with an empty component: " + expanded, pattern);
    if (part == "." || part == "..") Fail("expanded with a dot component: " + expanded, pattern);
    at = end + 1;
  }
  const std::string again = platform::ExpandPath(expanded);
  if (again != expanded) Fail("expanding again changed " + expanded + " into " + again, pattern);
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A character of the pattern with no `*` before it in its field and not a
// `?` is fixed: a name that matches has it there, and a name that differs
// from it in that one position does not match. Nor does a name longer than
// a field of the pattern that has no wildcard at its end.
void CheckFixedPositions(std::string_view pattern, const std::string& name) {
  // Name and extension, split at the first dot.
  auto split = [](std::string_view text) {
    const std::size_t dot = text.find('.');
    return dot == std::string_view::npos ? std::pair(text, std::string_view())
                                         : std::pair(text.substr(0, dot), text.substr(dot + 1));
  };
  const auto [patternBase, patternExt] = split(pattern);
  const auto [nameBase, nameExt] = split(name);
  const std::string_view fields[2] = {patternBase, patternExt};
  const std::string parts[2] = {std::string(nameBase), std::string(nameExt)};
  auto joined = [](const std::string& base, const std::string& ext) {
    return ext.empty() ? base : base + "." + ext;
  };
  for (int part = 0; part < 2; ++part) {
    const std::string_view field = fields[part];
    const std::size_t width = part == 0 ? 8 : 3;
    const std::size_t star = std::min(field.find('*'), width);
    std::string changed[2] = {parts[0], parts[1]};
    for (std::size_t i = 0; i < parts[part].size() && i < star && i < field.size(); ++i) {
      if (field[i] == '?') continue;
      changed[part] = parts[part];
      changed[part][i] = changed[part][i] == 'Z' ? 'Y' : 'Z';
      const std::string other = joined(changed[0], changed[1]);
      if (platform::WildcardMatch(pattern, other))
        Fail(other + " matches although it differs from " + name + " at a fixed character", pattern);
    }
    changed[part] = parts[part];
    const std::size_t length = parts[part].size();
    const bool openEnd = star < width || (length < field.size() && field[length] == '?');
    if (length < width && !openEnd) {
      changed[part] = parts[part] + "Z";
      const std::string longer = joined(changed[0], changed[1]);
      if (platform::WildcardMatch(pattern, longer))
        Fail(longer + " matches although its field is longer than the pattern's", pattern);
    }
  }
}

void CheckWildcards(std::string_view pattern, const std::vector<FoundEntry>& names) {
  for (const FoundEntry& entry : names) {
    const std::string& name = entry.Name;
    const bool match = platform::WildcardMatch(pattern, name);
    if (platform::WildcardMatch(Lower(pattern), name) != match ||
        platform::WildcardMatch(pattern, Lower(name)) != match)
      Fail("letter case changed the match of " + name, pattern);
    if (!platform::WildcardMatch("*.*", name) || !platform::WildcardMatch("????????.???", name))
      Fail("*.* or ????????.??? misses " + name, pattern);
    if (!platform::WildcardMatch(name, name)) Fail(name + " does not match itself", pattern);
    CheckFixedPositions(name, name);
    if (!match) continue;
    CheckFixedPositions(pattern, name);
    std::string wider(pattern);
    for (char& c : wider) {
      if (c == '.' || c == '*' || c == '?') continue;
      c = '?';
      if (!platform::WildcardMatch(wider, name)) Fail("a ? for a letter lost the match of " + name, pattern);
    }
  }
}

bool Allowed(std::uint8_t attr, std::uint8_t mask) {
  return (attr & (platform::kHidden | platform::kSysFile | platform::kDirectory) & ~mask) == 0;
}

// Everything the directory of `dir` holds, in the search's own view.
std::vector<FoundEntry> Everything(const std::string& dir) {
  std::vector<FoundEntry> all;
  SearchRec search;
  int result = platform::FindFirst(dir + "*.*", platform::kHidden | platform::kSysFile | platform::kDirectory,
                                   search);
  while (result == 0) {
    all.push_back(search.Found);
    result = platform::FindNext(search);
  }
  return all;
}

void CheckResolves(const std::string& dir, const FoundEntry& entry, std::string_view pattern) {
  std::string host;
  if (platform::ResolveHostPath(dir + entry.Name, host) != 0) Fail(entry.Name + " does not resolve", pattern);
  const std::size_t slash = host.rfind('/');
  if (slash == std::string::npos || host.substr(slash + 1) != entry.HostName)
    Fail(entry.Name + " resolves to " + host + ", not to " + entry.HostName, pattern);
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) Fail(entry.Name + " resolves to a missing " + host, pattern);
}

// What one input's searches found, for the checks at its end.
struct Searched {
  std::string Pattern;
  std::string Dir;
  std::vector<FoundEntry> Found;
};

// Full listings by directory, made once per input.
using Listings = std::vector<std::pair<std::string, std::vector<FoundEntry>>>;

const std::vector<FoundEntry>& ListingOf(const std::string& dir, Listings& listings) {
  for (const auto& [name, entries] : listings)
    if (name == dir) return entries;
  listings.emplace_back(dir, Everything(dir));
  return listings.back().second;
}

void Search(std::string_view pattern, const std::string& expanded, std::uint8_t mask, Listings& listings,
            std::vector<Searched>& searched) {
  if (expanded.compare(0, g_rootDos.size(), g_rootDos) != 0) return;  // only the fixed directory
  const std::string dir = expanded.substr(0, expanded.rfind('\\') + 1);
  const std::string last = expanded.substr(dir.size());
  if (last.empty()) return;
  const bool wild = last.find_first_of("*?") != std::string::npos;

  std::vector<FoundEntry> found;
  SearchRec search;
  int result = platform::FindFirst(expanded, mask, search);
  while (result == 0) {
    found.push_back(search.Found);
    result = platform::FindNext(search);
  }
  if (result != platform::kNoMoreFiles && result != platform::kPathNotFound)
    Fail("search ended with " + std::to_string(result), pattern);
  if (!wild && found.size() > 1) Fail("a name without wildcards found several entries", pattern);

  for (std::size_t i = 0; i < found.size(); ++i) {
    const FoundEntry& entry = found[i];
    if (!WellFormedDosName(entry.Name)) Fail("a malformed DOS name " + entry.Name, pattern);
    if (i > 0 && !(found[i - 1].Name < entry.Name))
      Fail("names out of order or twice: " + entry.Name, pattern);
    if (!Allowed(entry.Attr, mask)) Fail(entry.Name + " has attributes the mask refuses", pattern);
    if (wild && !platform::WildcardMatch(last, entry.Name))
      Fail(entry.Name + " does not match " + last, pattern);
    CheckResolves(dir, entry, pattern);
  }
  if (result == platform::kPathNotFound) return;

  const std::vector<FoundEntry>& all = ListingOf(dir, listings);
  CheckWildcards(last, all);
  if (wild) {
    std::size_t k = 0;
    for (const FoundEntry& entry : all) {
      if (!platform::WildcardMatch(last, entry.Name) || !Allowed(entry.Attr, mask)) continue;
      if (k >= found.size() || found[k].Name != entry.Name || found[k].HostName != entry.HostName)
        Fail("the search and the listing disagree at " + entry.Name, pattern);
      ++k;
    }
    if (k != found.size()) Fail("the search found more than the listing holds", pattern);
  }
  searched.push_back({std::string(pattern), dir, std::move(found)});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeFixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::uint8_t kMasks[] = {
      platform::kArchive, platform::kArchive | platform::kHidden, platform::kArchive | platform::kDirectory,
      platform::kArchive | platform::kHidden | platform::kSysFile | platform::kDirectory};
  const std::uint8_t mask = kMasks[data[0] % 4];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  if (chdir(g_root.c_str()) != 0) std::abort();
  platform::ResetFileServices();
  Listings listings;
  std::vector<Searched> searched;
  for (int n = 0; n < 8 && !rest.empty(); ++n) {
    // A NUL cannot stand in a real argument: it ends a pattern like a line end.
    const std::size_t end = rest.find_first_of(std::string_view("\n\0", 2));
    const std::string_view pattern = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const std::string expanded = platform::ExpandPath(pattern);
    CheckExpanded(pattern, expanded);
    Search(pattern, expanded, mask, listings, searched);
  }
  // Aliases stand for the same host entries after the name memory is gone.
  platform::ResetFileServices();
  for (const Searched& one : searched)
    for (const FoundEntry& entry : one.Found) CheckResolves(one.Dir, entry, one.Pattern);
  if (fchdir(g_startDir) != 0) std::abort();
  return 0;
}
