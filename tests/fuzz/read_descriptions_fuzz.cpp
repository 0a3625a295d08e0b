// The description reader on any file: the input is written as FILES.BBS into
// a directory of a few catalogued files (made once), the catalogue is put
// back as the scan made it, and ReadDescriptions reads the list.
//
// What must hold:
//  - every entry stays 75 characters, its columns 1-37 (tag, name, size,
//    date) exactly as the scan made them;
//  - columns 38-75 are either what the scan wrote or the description of the
//    last line whose name key (the text before its first dot, cut or padded
//    to 8, the dot, three characters) equals the entry's columns 5-16: that
//    line's columns 14-51, padded with blanks. Lines end at LF, a CR before
//    the LF goes with it, and only a line's first 255 characters count.
//
// An input that starts with byte 1 has its second byte choose where the
// rest begins in the file, just short of the reader's 64 KiB chunk: one long
// line of filler comes first, so the lines (and a CR LF) straddle the end of
// a chunk while the inputs stay small.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/file_selector.h"
#include "driver/program.h"
#include "driver/settings.h"
#include "platform/dos/files.h"

namespace {

constexpr std::size_t kEntryLength = 75;
constexpr std::size_t kFixedColumns = 37;
constexpr std::size_t kLineLimit = 255;

std::string g_dir;
std::string g_list;
std::vector<CatalogueEntry> g_scanned;  // as the scan made them, slot 0 unused

void RemoveTree() {
  if (!g_dir.empty()) std::system(("rm -rf '" + g_dir + "'").c_str());
}

[[noreturn]] void Fail(const std::string& what, std::uint32_t entry) {
  std::fprintf(stderr, "ReadDescriptions: %s\nentry %u: [%s]\nscanned:   [%s]\n", what.c_str(), entry,
               Catalogue.Entries[entry].Str().c_str(), g_scanned[entry].Str().c_str());
  std::abort();
}

void MakeFixture() {
  char pattern[] = "/tmp/traxo-fuzz-descriptions.XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  g_dir = pattern;
  std::atexit(RemoveTree);
  // Names with full, short and no extensions, a one-letter base and an alias.
  for (const char* name : {"A.TXT", "B.DOC", "LONGNAME.C", "X", "FOO.C", "README", "12345678.123",
                           "My Long Name.txt", "dup.txt", "DUP.TXT"}) {
    std::ofstream(g_dir + "/" + name) << name;
  }
  g_list = g_dir + "/FILES.BBS";
  std::ofstream(g_list) << "";

  ResetProgramState();
  SourcePath = g_dir + "/*.*";
  Settings.DescriptionFile = "FILES.BBS";
  ScanSources(SourcePath.View());
  if (Catalogue.EntryCount < 10) std::abort();
  g_scanned.assign(Catalogue.Entries.begin(), Catalogue.Entries.begin() + Catalogue.EntryCount + 1);
}

constexpr std::size_t kReaderChunk = 64 * 1024;

// The file's text for an input.
std::string ListText(const std::uint8_t* data, std::size_t size) {
  std::string text;
  if (size >= 2 && data[0] == 1) {
    text.assign(kReaderChunk - 1 - data[1] % 128, 'z');
    text += '\n';
    data += 2;
    size -= 2;
  }
  text.append(reinterpret_cast<const char*>(data), size);
  return text;
}

bool WriteList(const std::string& text) {
  const int fd = open(g_list.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return close(fd) == 0 && done == text.size();
}

// The lines of the file as a text reader sees them.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line.substr(0, kLineLimit));
  }
  return lines;
}

std::string KeyOf(const std::string& line) {
  const std::size_t dot = line.find('.');
  std::string key = dot == std::string::npos ? std::string() : line.substr(0, dot);
  key.resize(8, ' ');
  key += '.';
  key += line.substr(dot == std::string::npos ? 0 : dot + 1, 3);
  return key;
}

std::string DescriptionOf(const std::string& line) {
  std::string text = line.size() > 13 ? line.substr(13, 38) : std::string();
  text.resize(38, ' ');
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeFixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = ListText(data, size);
  if (!WriteList(text)) std::abort();
  const std::uint32_t count = static_cast<std::uint32_t>(g_scanned.size() - 1);
  for (std::uint32_t i = 1; i <= count; ++i) Catalogue.Entries[i] = g_scanned[i];
  Catalogue.EntryCount = count;

  ReadDescriptions();

  std::vector<std::string> wanted(count + 1);
  for (std::uint32_t i = 1; i <= count; ++i) wanted[i] = g_scanned[i].Str();
  for (const std::string& line : Lines(text)) {
    const std::string key = KeyOf(line);
    for (std::uint32_t i = 1; i <= count; ++i) {
      if (wanted[i].compare(4, 12, key) == 0) wanted[i].replace(kFixedColumns, 38, DescriptionOf(line));
    }
  }

  for (std::uint32_t i = 1; i <= count; ++i) {
    const CatalogueEntry& entry = Catalogue.Entries[i];
    if (entry.Length() != kEntryLength) Fail("the entry is no longer 75 characters", i);
    if (entry.View().substr(0, kFixedColumns) != g_scanned[i].View().substr(0, kFixedColumns))
      Fail("columns 1-37 changed", i);
    if (entry.View() != wanted[i])
      Fail("the description is not the last matching line's: [" + wanted[i] + "]", i);
  }
  return 0;
}
