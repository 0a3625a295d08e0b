#include "platform/dos/short_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using platform::dos::DirectoryNames;

// The alias numbers at the points where the base must give way: a number of
// one digit, two, five, six, and past the six digits that a one-letter base
// leaves room for, where a hashed base takes over.
TEST(AliasOf, EveryNumberGivesAValidName) {
  struct Case {
    const char* host;
    unsigned number;
    const char* alias;  // "" where only the form is fixed
  };
  const Case cases[] = {
      {"My Long Report.docx", 1, "MYLONG~1.DOC"},
      {"My Long Report.docx", 9, "MYLONG~9.DOC"},
      {"My Long Report.docx", 10, "MYLON~10.DOC"},
      {"My Long Report.docx", 99999, "MY~99999.DOC"},
      {"My Long Report.docx", 100000, "M~100000.DOC"},
      {"My Long Report.docx", 999999, "M~999999.DOC"},
      {"My Long Report.docx", 1000000, ""},
      {"My Long Report.docx", 4000000000u, ""},
      {"a.b.c", 999999, "A~999999.C"},
      {"a.b.c", 1000000, ""},
      {".profile", 1000000, ""},
      {"\xc3\xa9t\xc3\xa9", 1000000, ""},
  };
  auto extension = [](const std::string& name) { return name.substr(std::min(name.find('.'), name.size())); };
  for (const Case& c : cases) {
    const std::string alias = platform::dos::AliasOf(c.host, c.number);
    SCOPED_TRACE(std::string(c.host) + " #" + std::to_string(c.number) + " -> " + alias);
    EXPECT_TRUE(platform::dos::IsValid83(alias));
    if (*c.alias) {
      EXPECT_EQ(alias, c.alias);
    }
    // The extension and the first letter of the name are kept.
    const std::string first = platform::dos::AliasOf(c.host, 1);
    EXPECT_EQ(alias[0], first[0]);
    EXPECT_EQ(extension(alias), extension(first));
  }
  // Numbers on either side of the change of form, and far past it, never
  // give the same name twice: a counter that runs on always finds a new one.
  std::set<std::string> seen;
  for (unsigned start : {1u, 99000u, 998000u, 1000000u, 60000000u}) {
    for (unsigned number = start; number < start + 2000; ++number) {
      const std::string alias = platform::dos::AliasOf("My Long Report.docx", number);
      ASSERT_TRUE(platform::dos::IsValid83(alias)) << number << " " << alias;
      ASSERT_TRUE(seen.insert(alias).second) << number << " " << alias;
    }
  }
}

// The DOS names of every entry, in DOS-name order, as "host=DOS".
std::vector<std::string> Named(DirectoryNames& names) {
  platform::dos::MakeNames(names);
  std::vector<std::string> out;
  for (std::uint32_t i : names.DosOrder)
    out.push_back(std::string(names.HostOf(i)) + "=" + std::string(names.Entries[i].Dos.View()));
  return out;
}

// Entries added one by one to a table already named (as a listing learns of
// its own creates) are named as a table read with all of them at once: an
// entry that comes to share its form with another takes an alias, and no
// alias is given twice.
TEST(DirectoryNames, EntriesAddedLaterAreNamedAsIfReadAtOnce) {
  const std::vector<std::string> first = {"DATA.TXT", "My Long Report.docx", "MYLONG~2.DOC", "notes.txt"};
  const std::vector<std::string> later = {"data.txt", "My Long Report 2.docx", "NOTES.TXT", "MYLONG~1.DOC",
                                          "x"};
  DirectoryNames grown;
  for (const std::string& host : first) platform::dos::AppendEntry(grown, host, 0);
  for (std::uint32_t i = 0; i < grown.Entries.size(); ++i) platform::dos::IndexEntry(grown, i);
  EXPECT_EQ(Named(grown), (std::vector<std::string>{"DATA.TXT=DATA.TXT", "My Long Report.docx=MYLONG~1.DOC",
                                                    "MYLONG~2.DOC=MYLONG~2.DOC", "notes.txt=NOTES.TXT"}));
  DirectoryNames whole;
  for (const std::string& host : first) platform::dos::AddHost(whole, host, 0);
  for (const std::string& host : later) {
    platform::dos::AddHost(grown, host, 0);
    platform::dos::AddHost(whole, host, 0);
    Named(grown);  // named after every create
  }
  const std::vector<std::string> named = Named(grown);
  EXPECT_EQ(named, Named(whole));
  EXPECT_EQ(named, (std::vector<std::string>{"DATA.TXT=DATA~1.TXT", "data.txt=DATA~2.TXT",
                                             "MYLONG~1.DOC=MYLONG~1.DOC", "MYLONG~2.DOC=MYLONG~2.DOC",
                                             "My Long Report 2.docx=MYLONG~3.DOC",
                                             "My Long Report.docx=MYLONG~4.DOC", "NOTES.TXT=NOTES~1.TXT",
                                             "notes.txt=NOTES~2.TXT", "x=X"}));
  for (const std::string& entry : named) {
    const std::string dos = entry.substr(entry.find('=') + 1);
    EXPECT_NE(grown.FindDos(dos), platform::FlatIndex::kNone) << dos;
  }
}

}  // namespace
