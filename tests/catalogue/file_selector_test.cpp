/*
 * Runs the file selector against real files, a scripted keyboard, a made-up disk size and a screen
 * held in memory, then reads the results from the screen cells and the global Catalogue. A test
 * makes its files, may change settings, calls Run with the keys and checks afterwards. Tables of
 * cases cover the keys, the ways to end, the free space verdict and the description list; whole
 * screens are compared with golden ones. Settings, catalogue, keys and screen are shared state, so
 * table tests call TearDown and SetUp themselves before each case.
 */
#include "catalogue/file_selector.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/dos/files.h"
#include "platform/system/disk_space.h"
#include "platform/system/program_exit.h"
#include "platform/terminal/console.h"
#include "platform/terminal/keyboard.h"
#include "records/keys.h"
#include "records/settings.h"
#include "support/golden.h"
#include "support/program_state.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kListAttr = 0x1B;    // 11 on 1
constexpr std::uint8_t kCursorAttr = 0x3B;  // 11 on 3

// A fresh directory of source files, all dated 15 June 1995 so the screens
// stay the same from day to day.
class SelectorTest : public ::testing::Test {
 protected:
  // Chooses 50 lines and drive C, number 3. A test that wants 25 lines, another drive or other
  // free space must set it after this has run, because each call puts these values back.
  void SetUp() override {
    dir_ = harness::MakeScratchDir("sl").string();
    ASSERT_FALSE(dir_.empty());
    ResetProgramState();
    Settings.FileSelector = 1;
    Startup.DestDriveLetter = "C";
    Startup.DestDriveNumber = 3;
    platform::SetFakeDiskSpace(500'000'000, 123'456'789);
    UseScreen(50);
  }
  // Also called by hand, ahead of SetUp, in tests with several cases. It must come first there:
  // SetUp overwrites dir_, and the old directory would then stay on the disk. It drops the unread
  // keys too, so that they cannot reach the next run. The catalogue is left alone until SetUp.
  void TearDown() override {
    platform::ClearScriptedKeys();
    platform::UseRealDiskSpace();
    fs::remove_all(dir_);
  }

  // The setting and the console must change together, since PageRows and the rows derived from it
  // go by the setting.
  void UseScreen(int rows) {
    Settings.FiftyLines = rows == 50 ? 1 : 0;
    platform::ConsoleInit(rows);
    platform::SetScreenMode(rows == 50 ? platform::kMode50Lines : platform::kMode25Lines);
  }

  void MakeFile(const std::string& name, std::size_t size, const std::string& subdir = "") {
    MakeFileWith(name, std::string(size, 'x'), subdir);
  }
  void MakeFileWith(const std::string& name, const std::string& content, const std::string& subdir = "") {
    const fs::path path = fs::path(dir_) / subdir / name;
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement. That has to happen before the
    // time is set, or the late write would date the file today.
    std::ofstream(path, std::ios::binary) << content;
    std::tm when{};
    when.tm_year = 95;
    when.tm_mon = 5;
    when.tm_mday = 15;
    when.tm_hour = 12;
    when.tm_isdst = -1;
    const std::time_t stamp = std::mktime(&when);
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  // F000.TXT, F001.TXT, ...: entry i is F(i-1), of i bytes.
  void MakeNumberedFiles(int count) {
    // The sizes 1, 2, 3 and so on make a total tell which entries it counts: 100 files give 5050
    // bytes. Three digits keep the order by name equal to the order by number up to 1000 files.
    for (int i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%03d.TXT", i);
      MakeFile(name, static_cast<std::size_t>(i + 1));
    }
  }

  void Run(std::string_view keys, const std::string& pattern = "*.TXT") {
    // The keys are in place before the selector starts, as it returns only when the selection has
    // ended. A script without an ending key still ends, because running out of keys counts as Esc.
    // Keys that contain a 0 byte must come with their length, or the view stops at the 0.
    SourcePath = dir_ + "/" + pattern;
    platform::ScriptKeys(keys);
    RunSelector(SourcePath.View(), 1, 8, 3);
  }

  // The list starts on row 6, so it reaches row 44 on 50 lines and row 19 on 25. The status row is
  // PageRows() + 7, that is 46 or 21.
  int PageRows() const { return Settings.FiftyLines ? 39 : 14; }

  // The entry number shown on list row 6 (entries are named after their
  // number), 0 for a blank row.
  int EntryOnRow(int row) const {
    // An entry is drawn from column 3 on and its name starts at its fifth character, hence column
    // 7. F039 gives 39 + 1 = entry 40. This works only for the files of MakeNumberedFiles.
    const std::string name = golden::CellsText(7, row, 4);
    if (name == "    ") return 0;
    return std::atoi(name.c_str() + 1) + 1;
  }
  int TopShown() const { return EntryOnRow(6); }
  // The list row that carries the cursor bar; 0 when none or several do.
  int CursorRow() const {
    int found = 0;
    for (int row = 6; row < 6 + PageRows(); ++row) {
      // The colour of a row's first cell stands for the whole row. A colour that is neither the
      // list's nor the bar's gives 0, so a badly drawn row fails the test as a missing bar does.
      const std::uint8_t attr = platform::CellAt(3, row).Attr;
      if (attr == kCursorAttr) {
        if (found) return 0;
        found = row;
      } else if (attr != kListAttr) {
        return 0;
      }
    }
    return found;
  }
  std::vector<int> TaggedEntries() const {
    std::vector<int> tagged;
    for (std::uint32_t i = 1; i <= Catalogue.EntryCount; ++i) {
      // Goes by the catalogue lines and not by the screen, so entries outside the page are counted
      // as well. Whatever is not tagged must read exactly as three dashes.
      if (Catalogue.Entries[i].Copy(1, 3) == "-*-")
        tagged.push_back(static_cast<int>(i));
      else
        EXPECT_EQ(Catalogue.Entries[i].Copy(1, 3), "---") << "entry " << i;
    }
    return tagged;
  }
  std::string StatusCells(int column, int count) const {
    return golden::CellsText(column, PageRows() + 7, count);
  }
  // The next key the selector left unread, 0 when none is left.
  static char NextUnreadKey() {
    // Takes the key off the script, so a second call gives the one after it. A 0 byte left unread
    // would look like no key at all.
    char key = 0;
    return platform::WaitKey(key) ? key : 0;
  }

  std::string dir_;
};

// --- The key table -------------------------------------------------------

struct KeyCase {
  const char* what;
  int entries;
  int screenRows;
  std::string keys;  // as typed letters; the Esc that ends the run is added
  int top;           // entry on the first list row
  int cursorEntry;   // entry under the cursor bar
  std::vector<int> tagged;
  // The letters are also the scan codes of the cursor keys: run the case a
  // second time with every letter sent as 0 and its scan code.
  bool alsoExtended;
};

std::string Extended(std::string_view letters) {
  std::string keys;
  for (char c : letters) {
    // Added as a character, because the string literal of a 0 byte would count as empty and add
    // nothing. PH becomes the four bytes 0, P, 0, H.
    keys += '\0';
    keys += c;
  }
  return keys;
}

std::string Repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

const std::string kDown39 = Repeated("P", 39);
const std::string kDown38 = Repeated("P", 38);
const std::string kDown40 = Repeated("P", 40);

// Entries 1 to 100 but the ones named.
std::vector<int> AllBut(std::initializer_list<int> untagged) {
  std::vector<int> tagged;
  for (int i = 1; i <= 100; ++i) {
    if (std::find(untagged.begin(), untagged.end(), i) == untagged.end()) tagged.push_back(i);
  }
  return tagged;
}

// Page down moves the top by the page and leaves the bar on its row: 1, 40, 79 on 50 lines. The
// next top would be 118, beyond the 100 entries, so the third one does nothing. With 40 entries
// the next top would be 40, the last entry itself, and the page stays as well. Space acts first
// and then moves: in "  H " it tags 1 and 2, H goes back from 3 to 2, and the last space takes the
// tag off 2, which leaves only 1. Page up keeps the row too: bar on 42, then on 3.
const KeyCase kKeyCases[] = {
    {"nothing", 100, 50, "", 1, 1, {}, false},
    {"down", 100, 50, "P", 1, 2, {}, true},
    {"down to the bottom row", 100, 50, kDown38, 1, 39, {}, true},
    {"down on the bottom row scrolls one entry", 100, 50, kDown39, 2, 40, {}, true},
    {"up on the first entry", 100, 50, "H", 1, 1, {}, true},
    {"up within the page", 100, 50, "PPH", 1, 2, {}, true},
    {"up on the top row scrolls back one entry", 100, 50, "QH", 39, 39, {}, true},
    {"page down", 100, 50, "Q", 40, 40, {}, true},
    {"page down twice shows 79 to 117", 100, 50, "QQ", 79, 79, {}, true},
    {"a third page down does nothing", 100, 50, "QQQ", 79, 79, {}, true},
    {"end on the last page stops at the last entry", 100, 50, "QQO", 79, 100, {}, true},
    {"down past the last entry", 100, 50, "QQOP", 79, 100, {}, true},
    {"page up back to the first page", 100, 50, "QPPI", 1, 3, {}, true},
    {"page up with the top between 2 and 39 does nothing", 100, 50, kDown39 + "I", 2, 40, {}, true},
    {"home goes to the top row of the page", 100, 50, "QPPPG", 40, 40, {}, true},
    {"home does not leave the page", 100, 50, kDown40 + "G", 3, 3, {}, true},
    {"end goes to the bottom row of the page", 100, 50, "O", 1, 39, {}, true},
    {"end does not leave the page", 100, 50, "QO", 40, 78, {}, true},
    {"tag all", 100, 50, "PA", 1, 2, AllBut({}), true},
    {"tag none", 100, 50, "AN", 1, 1, {}, false},
    {"space toggles and moves", 100, 50, " ", 1, 2, {1}, false},
    {"enter toggles and moves", 100, 50, "\r", 1, 2, {1}, false},
    {"toggling twice takes the tag off", 100, 50, " H ", 1, 2, {}, false},
    {"space on the bottom row scrolls", 100, 50, kDown38 + " ", 2, 40, {39}, false},
    {"space after tag all", 100, 50, "A P ", 1, 4, AllBut({1, 3}), false},
    {"lower-case letters do nothing", 100, 50, "pqoanhigd", 1, 1, {}, false},
    {"lower-case d does not end the loop", 100, 50, "dP", 1, 2, {}, false},
    {"other bytes do nothing", 100, 50, "xZ\x01\xff", 1, 1, {}, false},

    // A catalogue shorter than the page: the clamp holds the cursor on the
    // last entry after every byte, so a key that follows starts from there.
    {"down stops at the last entry", 5, 50, "PPPPPPP", 1, 5, {}, true},
    {"end is clamped to the last entry", 5, 50, "O", 1, 5, {}, true},
    {"up after end starts from the clamped row", 5, 50, "OH", 1, 4, {}, true},
    {"page down does nothing", 5, 50, "Q", 1, 1, {}, true},
    {"page up does nothing", 5, 50, "PI", 1, 2, {}, true},
    {"space on the last entry tags it and stays", 5, 50, "O ", 1, 5, {5}, false},
    {"space walks, tags and untags", 5, 50, "  H ", 1, 3, {1}, false},

    // One entry more than the page.
    {"page down with one entry beyond the page does nothing", 40, 50, "Q", 1, 1, {}, true},
    {"down on the bottom row scrolls by one", 40, 50, kDown39, 2, 40, {}, true},
    {"down stops when the last entry is on the bottom row", 40, 50, kDown39 + "P", 2, 40, {}, true},

    // 25 lines: 14 rows a page.
    {"page down on 25 lines", 100, 25, "Q", 15, 15, {}, true},
    {"end on 25 lines", 100, 25, "O", 1, 14, {}, true},
    {"down on the bottom row on 25 lines", 100, 25, "OP", 2, 15, {}, true},
};

TEST_F(SelectorTest, KeysMoveTheCursorBarPageAndTags) {
  for (const KeyCase& c : kKeyCases) {
    std::vector<std::string> forms = {c.keys};
    if (c.alsoExtended) forms.push_back(Extended(c.keys));
    for (const std::string& keys : forms) {
      SCOPED_TRACE(std::string(c.what) + (keys.size() > 0 && keys[0] == '\0' ? " (as 0 and scan code)" : ""));
      // Each form starts from new files and an untouched catalogue, so the tags of the first form
      // cannot help the second to pass.
      TearDown();
      SetUp();
      UseScreen(c.screenRows);
      MakeNumberedFiles(c.entries);
      Run(keys + "\x1b");
      ASSERT_EQ(Catalogue.EntryCount, static_cast<std::uint32_t>(c.entries));
      EXPECT_EQ(TopShown(), c.top);
      const int cursorRow = CursorRow();
      // CursorRow gives 0 for no bar or several, and 0 is no list row to look an entry up on.
      ASSERT_NE(cursorRow, 0) << "no single cursor bar";
      EXPECT_EQ(EntryOnRow(cursorRow), c.cursorEntry);
      EXPECT_EQ(TaggedEntries(), c.tagged);
      EXPECT_EQ(LastKey, 27);
    }
  }
}

// PgUp goes back a page only from a top entry beyond the first page, at
// every top position on both sides of that boundary: the top is scrolled
// there one entry at a time with the cursor bar on the bottom row, which
// PgUp leaves where it is.
TEST_F(SelectorTest, PageUpMovesBackAPageOnlyFromATopBeyondTheFirstPage) {
  for (const int screenRows : {50, 25}) {
    // Needed before PageRows, which goes by the setting. SetUp goes back to 50 lines, so the mode
    // is chosen again for each top below.
    UseScreen(screenRows);
    const int page = PageRows();
    for (int top = 1; top <= page + 3; ++top) {
      SCOPED_TRACE(testing::Message() << screenRows << " lines, top " << top);
      TearDown();
      SetUp();
      UseScreen(screenRows);
      MakeNumberedFiles(100);
      // The first page - 1 steps reach the bottom row and the other top - 1 scroll. On 50 lines
      // top 39 takes 76 steps and must stay at 39; top 40 takes 77 and must go back to 1, with the
      // bar on entry 39. The loop runs three tops beyond the page, up to 42, which goes back to 3.
      Run(Repeated("P", page - 1 + top - 1) + "I\x1b");
      const int expected = top > page ? top - page : top;
      EXPECT_EQ(TopShown(), expected);
      EXPECT_EQ(EntryOnRow(CursorRow()), expected + page - 1);
    }
  }
}

TEST_F(SelectorTest, ThePageBehindTheLastEntryIsBlank) {
  MakeNumberedFiles(100);
  Run("QQ\x1b");
  // Two pages down the top is entry 79, so entry 100 stands 21 rows below row 6. The 17 rows after
  // it must be blank across the 75 columns of an entry, 3 to 77. Columns 2 and 78 lie just outside
  // and must still show the frame on the last list row.
  EXPECT_EQ(EntryOnRow(6 + 21), 100);
  for (int row = 6 + 22; row < 6 + 39; ++row) {
    EXPECT_EQ(golden::CellsText(3, row, 75), std::string(75, ' ')) << "row " << row;
  }
  EXPECT_EQ(golden::CellsText(2, 44, 1), "\xB3");
  EXPECT_EQ(golden::CellsText(78, 44, 1), "\xB3");
}

struct EndCase {
  const char* what;
  std::string keys;
  char lastKey;
  char nextUnread;
};

TEST_F(SelectorTest, EscF10AndDEndTheSelectionAndLeaveLaterKeysUnread) {
  // Each script has a P before its end, so the bar on entry 2 proves that the earlier key counted
  // and the later ones did not. The F10 script is built with its length of 5 because of the 0 byte
  // in it. For F10, LastKey holds the scan code D, the same as for a typed D.
  const EndCase cases[] = {
      {"Esc", "P\x1bPP", 27, 'P'},
      {"F10", std::string("P\0DPP", 5), 'D', 'P'},
      {"typed D", "PDQ", 'D', 'Q'},
      {"end of the scripted keys counts as Esc", "PA", 27, 0},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    MakeNumberedFiles(5);
    Run(c.keys);
    EXPECT_EQ(LastKey, c.lastKey);
    EXPECT_EQ(EntryOnRow(CursorRow()), 2);
    EXPECT_EQ(NextUnreadKey(), c.nextUnread);
  }
  // Ending keeps the tags as they are.
  EXPECT_EQ(TaggedEntries(), (std::vector<int>{1, 2, 3, 4, 5}));
  // These checks see the last case only, whose A tagged the five files of 1 to 5 bytes.
  EXPECT_EQ(Catalogue.TaggedCount, 5);
  EXPECT_EQ(Catalogue.TaggedBytes, 1 + 2 + 3 + 4 + 5);
}

// Every byte read, a 0 included, is followed by a full page redraw: the
// screen changes by the same amount for each byte, whatever it does.
TEST_F(SelectorTest, EveryByteIsFollowedByOneRedraw) {
  auto changesFor = [&](std::string_view keys) {
    TearDown();
    SetUp();
    MakeNumberedFiles(5);
    // Read after SetUp, so that the changes made by starting the console are not counted.
    const std::uint64_t before = platform::ScreenGeneration();
    Run(keys);
    return platform::ScreenGeneration() - before;
  };
  // The Esc run holds the cost of opening the window along with that of one byte; a run with one
  // byte more gives the cost of a byte alone. It must not be 0, or the comparisons below would
  // hold even if nothing were redrawn.
  const std::uint64_t oneByte = changesFor("\x1b");
  const std::uint64_t perByte = changesFor(std::string_view("x\x1b")) - oneByte;
  ASSERT_GT(perByte, 0u);
  EXPECT_EQ(changesFor(std::string_view("\0\x1b", 2)), oneByte + perByte);
  EXPECT_EQ(changesFor(std::string_view("\0P\0H\x1b", 5)), oneByte + 4 * perByte);
  // The D ends the run by itself, so this script has two bytes and no Esc, one byte more than the
  // first run.
  EXPECT_EQ(changesFor(std::string_view("\0D", 2)), oneByte + perByte);
  EXPECT_EQ(changesFor(std::string_view("aA N\x1b")), oneByte + 4 * perByte);
}

// --- Totals and the status row -------------------------------------------

TEST_F(SelectorTest, StatusRowCountsTheTaggedEntriesAfterEveryKey) {
  MakeNumberedFiles(100);
  Run("A\x1b");
  EXPECT_EQ(Catalogue.TaggedCount, 100);
  // The sum of 1 to 100. The status row shows it in eleven columns with a dot for the thousands,
  // right-aligned.
  EXPECT_EQ(Catalogue.TaggedBytes, 5050);
  EXPECT_EQ(StatusCells(19, 3), "100");
  EXPECT_EQ(StatusCells(31, 11), "      5.050");
  EXPECT_EQ(StatusCells(60, 11), "123.456.789");
  EXPECT_EQ(StatusCells(73, 4), "O.K.");
  EXPECT_EQ(platform::CellAt(73, PageRows() + 7).Attr, 0x1B);

  TearDown();
  SetUp();
  MakeNumberedFiles(100);
  // All, untag 1 and 2, none, tag 3, move on.
  Run("A  N P\x1b");
  // The three spaces act on entries 1, 2 and 3 in turn, but N comes before the third and clears
  // everything, so only entry 3 ends up tagged. The narrower numbers must also wipe the digits of
  // the earlier redraws.
  EXPECT_EQ(TaggedEntries(), (std::vector<int>{3}));
  EXPECT_EQ(Catalogue.TaggedCount, 1);
  EXPECT_EQ(Catalogue.TaggedBytes, 3);
  EXPECT_EQ(StatusCells(19, 3), "  1");
  EXPECT_EQ(StatusCells(31, 11), "          3");
}

struct VerdictCase {
  const char* what;
  std::int64_t free;
  int driveNumber;
  const char* freeText;
  const char* verdict;
  std::uint8_t verdictAttr;
};

// Equal counts as enough room: 6 tagged bytes fit into 6 free ones and not into 5. Drive 4 cannot
// be read and reports -1 free bytes, which is less than 6, so the verdict is FULL although the
// made-up disk has a million free. In 0x9C the top bit makes the text blink.
TEST_F(SelectorTest, VerdictComparesTaggedBytesWithTheFreeBytes) {
  // Three files of 1, 2 and 3 bytes, all tagged: 6 bytes.
  const VerdictCase cases[] = {
      {"more free than tagged", 7, 3, "          7", "O.K.", 0x1B},
      {"exactly as much free as tagged", 6, 3, "          6", "O.K.", 0x1B},
      {"less free than tagged", 5, 3, "          5", "FULL", 0x9C},
      {"a drive that cannot be read", 1'000'000, 4, "         -1", "FULL", 0x9C},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    platform::SetFakeDiskSpace(1'000'000, c.free);
    Startup.DestDriveNumber = static_cast<std::uint8_t>(c.driveNumber);
    MakeNumberedFiles(3);
    Run("A\x1b");
    EXPECT_EQ(StatusCells(60, 11), c.freeText);
    EXPECT_EQ(StatusCells(73, 4), c.verdict);
    EXPECT_EQ(platform::CellAt(73, PageRows() + 7).Attr, c.verdictAttr);
  }
}

TEST_F(SelectorTest, TotalsUseTheExactSizesOfLargeEntries) {
  MakeNumberedFiles(2);
  Run("\x1b");
  ASSERT_EQ(Catalogue.EntryCount, 2u);
  // A size of ten digits is shown scaled in the line; the total must still
  // count it whole.
  Catalogue.EntrySizes[1] = 5'000'000'000;
  // The tag is the second character of the line, and setting it is all that tagging takes. Drawing
  // the page counts the totals anew from the tags and EntrySizes: 5000000000 + 2 bytes, far above
  // the 123456789 free.
  Catalogue.Entries[1].Set(2, '*');
  Catalogue.Entries[2].Set(2, '*');
  DrawSelectorPage(39, 1, 3, 1, 0);
  EXPECT_EQ(Catalogue.TaggedCount, 2);
  EXPECT_EQ(Catalogue.TaggedBytes, 5'000'000'002);
  EXPECT_EQ(StatusCells(73, 4), "FULL");
}

TEST_F(SelectorTest, CursorComesToRestAtTheStartMarkOr25LineVerdict) {
  MakeNumberedFiles(3);
  Run("P\x1b");
  // On 25 lines this is the status row, 14 + 7 = 21, and column 77 is the one right after the four
  // characters of the verdict. On 50 lines the cursor rests two rows below the status row instead.
  EXPECT_EQ(platform::WhereX(), 77);
  EXPECT_EQ(platform::WhereY(), 48);

  TearDown();
  SetUp();
  UseScreen(25);
  MakeNumberedFiles(3);
  Run("P\x1b");
  EXPECT_EQ(platform::WhereX(), 77);
  EXPECT_EQ(platform::WhereY(), 21);
}

// --- Golden screens --------------------------------------------------------

class SelectorScreenTest : public SelectorTest {
 protected:
  // Files with and without descriptions, sizes from 0 to 7 digits.
  void MakeSampleSources() {
    // The list file matches *.* too, so the order on the screen is BIG.ZIP, DATA.BIN, FILES.BBS,
    // NOTES.DOC, README, REPORT.TXT. NOTES.DOC and FILES.BBS itself have no line in the list.
    // README needs its trailing dot there to be found.
    MakeFile("README", 0);
    MakeFile("REPORT.TXT", 512);
    MakeFile("DATA.BIN", 64000);
    MakeFile("BIG.ZIP", 1234567);
    MakeFile("NOTES.DOC", 999);
    MakeFileWith("FILES.BBS",
                 "REPORT.TXT   Quarterly report\r\n"
                 "DATA.BIN     Measurements, raw, from the lab bench of building 7\r\n"
                 "BIG.ZIP      Everything else\r\n"
                 "README.      Read me first\r\n");
    Settings.DescriptionFile = "FILES.BBS";
  }
};

TEST_F(SelectorScreenTest, FiftyLineFirstPage) {
  MakeSampleSources();
  Run("\x1b", "*.*");
  EXPECT_SCREEN("selector_50_first_page");
}

TEST_F(SelectorScreenTest, FiftyLineTaggedOverTheFreeBytesBlinksFull) {
  platform::SetFakeDiskSpace(500'000'000, 1'000'000);
  MakeSampleSources();
  // Tag BIG.ZIP and DATA.BIN, leave the cursor on the fourth entry.
  Run("  P\x1b", "*.*");
  EXPECT_EQ(Catalogue.TaggedBytes, 1234567 + 64000);
  EXPECT_SCREEN("selector_50_tagged_full");
}

TEST_F(SelectorScreenTest, TwentyFiveLineTaggedEqualToFreeIsOK) {
  // Exactly the bytes that get tagged, 1235079, so a verdict that asked for more than enough room
  // would show FULL.
  platform::SetFakeDiskSpace(500'000'000, 1234567 + 512);
  UseScreen(25);
  MakeSampleSources();
  // Tag BIG.ZIP; down past the end, clamped to REPORT.TXT, and tag it.
  Run(" PPPPPP \x1b", "*.*");
  EXPECT_EQ(Catalogue.TaggedBytes, 1234567 + 512);
  EXPECT_SCREEN("selector_25_tagged_ok");
}

TEST_F(SelectorScreenTest, NoMatchLeavesTheEmptyWindowAndReadsNoKey) {
  MakeSampleSources();
  // Marks that the selector would overwrite: a key read changes LastKey, and drawing a page
  // recounts the totals. With no match neither may happen, so the three values stay and the first
  // key is still waiting.
  LastKey = 'x';
  Catalogue.TaggedCount = 7;
  Catalogue.TaggedBytes = 1234;
  Run("PA\x1b", "*.NOT");
  EXPECT_EQ(Catalogue.EntryCount, 0u);
  EXPECT_EQ(LastKey, 'x');
  EXPECT_EQ(Catalogue.TaggedCount, 7);
  EXPECT_EQ(Catalogue.TaggedBytes, 1234);
  EXPECT_EQ(NextUnreadKey(), 'P');
  EXPECT_SCREEN("selector_50_no_match");
}

TEST_F(SelectorScreenTest, TwentyFiveLineNoMatch) {
  UseScreen(25);
  Run("\x1b", "*.NOT");
  EXPECT_SCREEN("selector_25_no_match");
}

// --- Descriptions ----------------------------------------------------------

std::string Description(std::string_view text) {
  // Cuts or pads to 38 characters, the width of columns 38 to 75 of an entry.
  std::string d(text.substr(0, 38));
  d.resize(38, ' ');
  return d;
}
const std::string kNotFound = Description("<Description not found>");

struct DescriptionCase {
  const char* what;
  const char* descriptionFile;  // the -F name; "@" stands for the source directory
  const char* listPath;         // where the list is written, relative to the sources
  std::string content;
  std::string foo, bar, readme, big;  // expected descriptions of FOO.C, BAR.TXT, README, BIG.Z
};

// The part in quotes is 18 characters long, so this is 255 in all. The BAR.TXT text put behind it
// starts at character 256 of the same line and must not be taken for a line of its own.
const std::string kLongLine = "FOO.C        First" + std::string(255 - 18, 'y');

const DescriptionCase kDescriptionCases[] = {
    {"a matching line", "FILES.BBS", "FILES.BBS", "FOO.C        Hello world\n", Description("Hello world"),
     kNotFound, kNotFound, kNotFound},
    {"name in lower case matches nothing", "FILES.BBS", "FILES.BBS", "foo.c        Hello\n", kNotFound,
     kNotFound, kNotFound, kNotFound},
    {"a blank before the name matches nothing", "FILES.BBS", "FILES.BBS", " FOO.C       Hello\n", kNotFound,
     kNotFound, kNotFound, kNotFound},
    {"a line without a dot matches nothing", "FILES.BBS", "FILES.BBS", "README       No dot here\n",
     kNotFound, kNotFound, kNotFound, kNotFound},
    {"a name without extension takes a dot and blanks", "FILES.BBS", "FILES.BBS", "README.      With a dot\n",
     kNotFound, kNotFound, Description("With a dot"), kNotFound},
    {"the part before the dot is cut to eight characters", "FILES.BBS", "FILES.BBS",
     "README  X.   Cut to eight\n", kNotFound, kNotFound, Description("Cut to eight"), kNotFound},
    {"a description longer than 38 characters is cut", "FILES.BBS", "FILES.BBS",
     "BAR.TXT      0123456789012345678901234567890123456789ABC\n", kNotFound,
     Description("01234567890123456789012345678901234567"), kNotFound, kNotFound},
    {"a later line replaces an earlier one", "FILES.BBS", "FILES.BBS",
     "BAR.TXT      Earlier and longer text\nBAR.TXT      Later\n", kNotFound, Description("Later"), kNotFound,
     kNotFound},
    {"a one-letter extension needs two more characters", "FILES.BBS", "FILES.BBS",
     "BIG.Z\nFOO.C Hello\nBIG.Z  \n", kNotFound, kNotFound, kNotFound, Description("")},
    {"a line ending inside the description pads with blanks", "FILES.BBS", "FILES.BBS", "FOO.C        x",
     Description("x"), kNotFound, kNotFound, kNotFound},
    {"CR LF line ends", "FILES.BBS", "FILES.BBS", "FOO.C        One\r\nBAR.TXT      Two\r\n",
     Description("One"), Description("Two"), kNotFound, kNotFound},
    {"a line longer than 255 characters", "FILES.BBS", "FILES.BBS",
     kLongLine + "BAR.TXT      Rest of the long line\nREADME.      Next line\n",
     Description("First" + std::string(33, 'y')), kNotFound, Description("Next line"), kNotFound},
    {"a missing file", "NOWHERE.BBS", "FILES.BBS", "FOO.C        Hello\n", kNotFound, kNotFound, kNotFound,
     kNotFound},
    {"-F alone names the directory, which is no file", "", "FILES.BBS", "FOO.C        Hello\n", kNotFound,
     kNotFound, kNotFound, kNotFound},
    {"a name starting with a backslash stays behind the source directory", "\\LISTS\\A.BBS", "LISTS/A.BBS",
     "FOO.C        Under the sources\n", Description("Under the sources"), kNotFound, kNotFound, kNotFound},
    {"a path with a drive is used unchanged", "C:@/../OTHER.BBS", "../OTHER.BBS",
     "BAR.TXT      From elsewhere\n", kNotFound, Description("From elsewhere"), kNotFound, kNotFound},
    {"a drive that does not exist finds nothing", "D:\\FILES.BBS", "FILES.BBS", "BAR.TXT      Hello\n",
     kNotFound, kNotFound, kNotFound, kNotFound},
};

TEST_F(SelectorTest, DescriptionsComeFromTheListBesideTheSources) {
  for (const DescriptionCase& c : kDescriptionCases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    // One level down, so that the case with ../OTHER.BBS still writes inside the scratch directory
    // and TearDown removes it.
    const fs::path sources = fs::path(dir_) / "SRC";
    MakeFile("FOO.C", 10, "SRC");
    MakeFile("BAR.TXT", 20, "SRC");
    MakeFile("README", 30, "SRC");
    MakeFile("BIG.Z", 40, "SRC");
    const fs::path list = sources / c.listPath;
    fs::create_directories(list.parent_path());
    std::ofstream(list, std::ios::binary) << c.content;

    std::string setting = c.descriptionFile;
    if (const std::size_t at = setting.find('@'); at != std::string::npos) {
      setting.replace(at, 1, sources.string());
    }
    Settings.DescriptionFile = setting;
    Run("\x1b", "SRC/*.*");
    // The keys are columns 5 to 16 of an entry, with blanks for what the name lacks. Entries are
    // looked up by them and not by number, because the list itself is an entry in some cases and
    // moves the others.
    const std::pair<const char*, std::string> expected[] = {
        {"FOO     .C  ", c.foo}, {"BAR     .TXT", c.bar}, {"README  .   ", c.readme}, {"BIG     .Z  ", c.big}};
    for (const auto& [key, description] : expected) {
      const CatalogueEntry* entry = nullptr;
      for (std::uint32_t i = 1; i <= Catalogue.EntryCount; ++i) {
        if (Catalogue.Entries[i].Copy(5, 12) == key) entry = &Catalogue.Entries[i];
      }
      ASSERT_NE(entry, nullptr) << key;
      EXPECT_EQ(entry->Length(), 75u);
      EXPECT_EQ(entry->Copy(38, 38), description) << key;
      // Columns 1-37 are never touched.
      EXPECT_EQ(entry->Copy(1, 4), "--- ") << key;
      EXPECT_EQ(entry->Copy(27, 11), "15-06-1995 ") << key;
    }
    // The list is only read.
    std::ifstream in(list, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content);
  }
}

// Run in the dying child: the window's header row, its first list row and
// the report the program ends with.
void ReportListFailure(int code) {
  // The parent process sees nothing of the child's screen or globals. What is to be checked goes
  // to standard error, where EXPECT_EXIT compares it with the pattern.
  std::fprintf(stderr, "code %d row4 [%s] row6 [%s] report [%s]\n", code, golden::RowText(4).c_str(),
               golden::RowText(6).c_str(), std::string(platform::ExitReport()).c_str());
}

TEST_F(SelectorTest, AListThatCannotBeOpenedEndsTheRunBeforeThePageIsDrawn) {
  MakeFile("A.TXT", 5);
  MakeFileWith("FILES.BBS", "A.TXT        Hello\n");
  const fs::path list = fs::path(dir_) / "FILES.BBS";
  fs::permissions(list, fs::perms::none);
  // Other users may still list and enter the directory, so the scan finds the files and only
  // opening the list fails. The owner keeps full rights, which TearDown needs to remove it all.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  Settings.DescriptionFile = "FILES.BBS";
  // Root opens any file: the child runs as nobody.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
          std::fprintf(stderr, "no unprivileged user to be had\n");
          std::_Exit(1);
        }
        platform::SetExitHook(ReportListFailure);
        Run("\x1b");
      },
      ::testing::ExitedWithCode(5),
      "code 5 row4 \\[.*Tag FileName +Size +Date +Description.*\\] row6 \\[[^.]*\\] report "
      "\\[Runtime error 5 at open C:.*\\\\FILES\\.BBS\\.\\]");
}

TEST_F(SelectorTest, DescriptionsReachEveryEntryOfALargeCatalogue) {
  // More entries than the 800 the table starts with room for, and the blank
  // page behind the last.
  std::string list;
  for (int i = 0; i < 1000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "G%04d.DAT", i);
    MakeFile(name, 1);
    // Every third file gets a line, so an entry that took its neighbour's text would show. The
    // nine characters of the name and four blanks put the text at character 14.
    if (i % 3 == 0) list += std::string(name) + "    Number " + std::to_string(i) + "\n";
  }
  MakeFileWith("FILES.BBS", list);
  Settings.DescriptionFile = "FILES.BBS";
  Run("A\x1b", "*.DAT");
  ASSERT_EQ(Catalogue.EntryCount, 1000u);
  for (std::uint32_t i = 1; i <= 1000; ++i) {
    const int number = static_cast<int>(i) - 1;
    const std::string expected = number % 3 == 0 ? Description("Number " + std::to_string(number))
                                                 : kNotFound;
    ASSERT_EQ(Catalogue.Entries[i].Copy(38, 38), expected) << "entry " << i;
  }
  // The 39 slots of the blank page are no entries: they must stay blank and receive neither a
  // description nor the tag that A gives.
  for (std::uint32_t i = 1001; i <= 1039; ++i) {
    ASSERT_EQ(Catalogue.Entries[i], std::string(75, ' ')) << "slot " << i;
  }
  EXPECT_EQ(Catalogue.TaggedCount, 1000);
  EXPECT_EQ(Catalogue.TaggedBytes, 1000);
}

TEST_F(SelectorTest, ALongListIsReadInPartsAndItsLastLineOfANameStillWins) {
  // Enough entries and lines for the list's tables and the descriptions to
  // be shared out among threads: every fifth name comes again further down
  // with a later text, every seventh only there, and names no entry has
  // stand between them.
  constexpr int kFiles = 12000;
  std::string list, later;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "H%05d.DAT", i);
    MakeFile(name, 1);
    // File 7 is missing here and stands only in the later part, file 5 stands in both and file 3
    // only here. The expected texts are therefore Later 7, Later 5 and First 3.
    if (i % 7 != 0) list += std::string(name) + "   First " + std::to_string(i) + "\n";
    if (i % 5 == 0 || i % 7 == 0) later += std::string(name) + "   Later " + std::to_string(i) + "\n";
    // Differs from a real name in the first letter only, so X00003.DAT must not pass for
    // H00003.DAT.
    if (i % 3 == 0) list += "X" + std::string(name + 1) + "    Nobody's\n";
  }
  MakeFileWith("FILES.BBS", list + later);
  Settings.DescriptionFile = "FILES.BBS";
  Run("\x1b", "*.DAT");
  ASSERT_EQ(Catalogue.EntryCount, static_cast<std::uint32_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    const std::string expected = Description((i % 5 == 0 || i % 7 == 0 ? "Later " : "First ") +
                                             std::to_string(i));
    ASSERT_EQ(Catalogue.Entries[i + 1].Copy(38, 38), expected) << "entry " << i + 1;
  }
}

TEST_F(SelectorTest, AListFarLongerThanTheCatalogueStillGivesEachEntryItsLastLine) {
  // Tens of thousands of lines for two entries: the list is put in line by
  // line once it outgrows the catalogue, what came before as after.
  std::string list = "FOO.C        Early\nBAR.TXT      Only early\n";
  for (int i = 0; i < 70000; ++i) list += "Z" + std::to_string(i) + ".TXT      Filler\n";
  // FOO.C stands at both ends of the list and must take the text of this line, while BAR.TXT must
  // keep the one from the start. BAZ.TXT has no line and shows that the filler matches nothing.
  list += "FOO.C        Last\n";
  MakeFile("FOO.C", 1);
  MakeFile("BAR.TXT", 2);
  MakeFile("BAZ.TXT", 3);
  MakeFileWith("FILES.BBS", list);
  Settings.DescriptionFile = "FILES.BBS";
  Run("\x1b", "*.*");
  const std::pair<const char*, std::string> expected[] = {{"FOO     .C  ", Description("Last")},
                                                          {"BAR     .TXT", Description("Only early")},
                                                          {"BAZ     .TXT", kNotFound}};
  for (const auto& [key, description] : expected) {
    const CatalogueEntry* entry = nullptr;
    for (std::uint32_t i = 1; i <= Catalogue.EntryCount; ++i) {
      // FILES.BBS is caught by *.* as well, so the entries are found by their name columns and not
      // by a fixed number.
      if (Catalogue.Entries[i].Copy(5, 12) == key) entry = &Catalogue.Entries[i];
    }
    ASSERT_NE(entry, nullptr) << key;
    EXPECT_EQ(entry->Copy(38, 38), description) << key;
  }
}

}  // namespace
