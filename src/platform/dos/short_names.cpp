// The alias rules and the naming of a directory's entries.
#include "platform/dos/short_names.h"

#include <algorithm>
#include <array>
#include <bit>

namespace platform::dos {

namespace {

// Letters of either case, digits and !#$%&'()-@^_`{}~.
constexpr std::array<bool, 256> kNameChars = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  for (char c : std::string_view("!#$%&'()-@^_`{}~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

}  // namespace

bool IsValidNameChar(char c) { return kNameChars[static_cast<unsigned char>(c)]; }

bool UpperIfValid83(std::string_view name, DosKey& dos) {
  std::size_t i = 0;
  for (; i < name.size() && name[i] != '.'; ++i) {
    if (i == 8 || !IsValidNameChar(name[i])) return false;
    dos.Text[i] = UpperChar(name[i]);
  }
  if (i == 0) return false;
  if (i < name.size()) {
    const std::size_t ext = name.size() - i - 1;
    if (ext == 0 || ext > 3) return false;
    dos.Text[i] = '.';
    for (++i; i < name.size(); ++i) {
      if (!IsValidNameChar(name[i])) return false;
      dos.Text[i] = UpperChar(name[i]);
    }
  }
  dos.Length = static_cast<std::uint8_t>(name.size());
  return true;
}

bool IsValid83(std::string_view name) {
  DosKey upper;
  return UpperIfValid83(name, upper);
}

namespace {

// The first six valid characters of the base and the first three of the
// extension, upper case: all an alias takes from its host name.
struct AliasParts {
  char Base[6];
  std::uint8_t BaseLength = 0;
  char Ext[3];
  std::uint8_t ExtLength = 0;
};

AliasParts SplitForAlias(std::string_view host) {
  std::size_t dot = host.rfind('.');
  std::string_view base = host, ext;
  if (dot != std::string_view::npos && dot > 0) {
    base = host.substr(0, dot);
    ext = host.substr(dot + 1);
  }
  AliasParts parts;
  for (char c : base) {
    if (parts.BaseLength == sizeof parts.Base) break;
    if (IsValidNameChar(c)) parts.Base[parts.BaseLength++] = UpperChar(c);
  }
  for (char c : ext) {
    if (parts.ExtLength == sizeof parts.Ext) break;
    if (IsValidNameChar(c)) parts.Ext[parts.ExtLength++] = UpperChar(c);
  }
  if (parts.BaseLength == 0) parts.Base[parts.BaseLength++] = '_';
  return parts;
}

// Ends an alias whose base ends at `out` with the extension, if any.
DosKey WithExtension(const AliasParts& parts, DosKey& alias, char* out) {
  if (parts.ExtLength) {
    *out++ = '.';
    out = std::copy(parts.Ext, parts.Ext + parts.ExtLength, out);
  }
  alias.Length = static_cast<std::uint8_t>(out - alias.Text);
  return alias;
}

// The largest number that still fits behind a one-letter base: "A~999999".
constexpr unsigned kLargestNumbered = 999999;

// Past kLargestNumbered the base is the first letter and five base-36
// characters of a hash of the parts, with ~1 to ~9 behind: 544 million more
// names for the same parts, and names of other parts spread apart. The hash
// is of the parts alone, so the aliases stay those of the directory content.
DosKey HashedAlias(const AliasParts& parts, unsigned beyond) {
  constexpr std::uint32_t kSlots = 36u * 36u * 36u * 36u * 36u;
  char key[sizeof parts.Base + 1 + sizeof parts.Ext];
  char* end = std::copy(parts.Base, parts.Base + parts.BaseLength, key);
  *end++ = '.';
  end = std::copy(parts.Ext, parts.Ext + parts.ExtLength, end);
  const std::uint32_t hash = HashText(std::string_view(key, static_cast<std::size_t>(end - key)));
  std::uint32_t slot = static_cast<std::uint32_t>((std::uint64_t{hash} + beyond / 9) % kSlots);
  DosKey alias;
  char* out = alias.Text;
  *out++ = parts.Base[0];
  for (int i = 4; i >= 0; --i) {
    const std::uint32_t digit = slot % 36;
    slot /= 36;
    out[i] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
  }
  out += 5;
  *out++ = '~';
  *out++ = static_cast<char>('1' + beyond % 9);
  return WithExtension(parts, alias, out);
}

// BASE~N.EXT, the base cut so that base and number fit eight characters.
DosKey AliasFrom(const AliasParts& parts, unsigned number) {
  if (number > kLargestNumbered) return HashedAlias(parts, number - kLargestNumbered - 1);
  char digits[12];
  int length = 0;
  do {
    digits[length++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number);
  std::size_t tail = static_cast<std::size_t>(length) + 1;
  std::size_t keep = std::min<std::size_t>(8 - tail, parts.BaseLength);
  DosKey alias;
  char* out = alias.Text;
  out = std::copy(parts.Base, parts.Base + keep, out);
  *out++ = '~';
  while (length) *out++ = digits[--length];
  return WithExtension(parts, alias, out);
}

}  // namespace

std::string AliasOf(std::string_view host, unsigned number) {
  return std::string(AliasFrom(SplitForAlias(host), number).View());
}

void IndexEntry(const DirectoryNames& listing, std::uint32_t i) {
  std::string_view host = listing.HostOf(i);
  bool inserted = false;
  listing.ByHost.FindOrInsert(
      HashText(host), i, [&](std::uint32_t j) { return listing.HostOf(j) == host; }, inserted);
  std::uint32_t& upper = listing.ByUpper.FindOrInsert(
      HashUpper(host), i, [&](std::uint32_t j) { return SameButCase(listing.HostOf(j), host); }, inserted);
  if (!inserted && host < listing.HostOf(upper)) upper = i;
}

void AppendEntry(DirectoryNames& listing, std::string_view host, std::uint8_t type) {
  ListedEntry entry;
  entry.Host = static_cast<std::uint32_t>(listing.Text.size());
  entry.HostLength = static_cast<std::uint32_t>(host.size());
  entry.Type = type;
  listing.Text.append(host);
  listing.Text.push_back('\0');
  listing.Entries.push_back(entry);
}

void AddHost(DirectoryNames& listing, std::string_view host, std::uint8_t type) {
  AppendEntry(listing, host, type);
  listing.NamesMade = false;
}

namespace {

// Indices sorted by the text each stands for: by its first eight bytes as a
// number first, so most comparisons need no look at the text.
template <class TextOf>
void SortByText(std::vector<std::uint32_t>& order, TextOf textOf) {
  struct Keyed {
    std::uint64_t Prefix;
    std::uint32_t Index;
  };
  std::vector<Keyed> keyed(order.size());
  // How often each value of each of the eight bytes comes, counted at once.
  std::vector<std::array<std::uint32_t, 256>> counts(8);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string_view text = textOf(order[i]);
    // The first eight bytes (zeros past the end) as a big-endian number.
    std::uint64_t prefix = 0;
    std::memcpy(&prefix, text.data(), std::min<std::size_t>(text.size(), sizeof prefix));
    if constexpr (std::endian::native == std::endian::little) prefix = __builtin_bswap64(prefix);
    keyed[i] = {prefix, order[i]};
    for (int byte = 0; byte < 8; ++byte) ++counts[byte][(prefix >> (8 * byte)) & 0xFF];
  }
  // By the prefix a byte at a time from its last (a pass that would move
  // nothing is left out), a few steps an entry however many there are; then
  // each run of one prefix by the text behind it.
  std::vector<Keyed> moved(keyed.size());
  for (int byte = 0; byte < 8; ++byte) {
    std::array<std::uint32_t, 256>& places = counts[byte];
    if (std::find(places.begin(), places.end(), keyed.size()) != places.end()) continue;
    const int shift = 8 * byte;
    std::uint32_t at = 0;
    for (std::uint32_t& count : places) {
      const std::uint32_t here = count;
      count = at;
      at += here;
    }
    for (const Keyed& k : keyed) moved[places[(k.Prefix >> shift) & 0xFF]++] = k;
    keyed.swap(moved);
  }
  for (std::size_t first = 0; first < keyed.size();) {
    std::size_t end = first + 1;
    while (end < keyed.size() && keyed[end].Prefix == keyed[first].Prefix) ++end;
    if (end - first > 1) {
      std::sort(keyed.begin() + static_cast<std::ptrdiff_t>(first),
                keyed.begin() + static_cast<std::ptrdiff_t>(end),
                [&](const Keyed& a, const Keyed& b) { return textOf(a.Index) < textOf(b.Index); });
    }
    first = end;
  }
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = keyed[i].Index;
}

}  // namespace

void MakeNames(DirectoryNames& listing) {
  if (listing.NamesMade) return;
  const auto count = static_cast<std::uint32_t>(listing.Entries.size());

  // A valid 8.3 name is its own upper-case form, unless another entry has
  // that form too (then every one of them is aliased): sorted, the names of
  // one form stand together. The names are valid alike in either case.
  std::vector<std::uint32_t> named, aliased;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view host = listing.HostOf(i);
    DosKey& dos = listing.Entries[i].Dos;
    if (UpperIfValid83(host, dos)) {
      named.push_back(i);
    } else {
      dos.Length = 0;
      aliased.push_back(i);
    }
  }
  auto dosOf = [&](std::uint32_t i) { return listing.Entries[i].Dos.View(); };
  SortByText(named, dosOf);
  std::size_t kept = 0;
  for (std::size_t first = 0; first < named.size();) {
    std::size_t end = first + 1;
    while (end < named.size() && dosOf(named[end]) == dosOf(named[first])) ++end;
    if (end - first == 1) {
      named[kept++] = named[first];
    } else {
      for (std::size_t k = first; k < end; ++k) {
        listing.Entries[named[k]].Dos.Length = 0;
        aliased.push_back(named[k]);
      }
    }
    first = end;
  }
  named.resize(kept);
  listing.DosIndexed = false;
  if (aliased.empty()) {
    listing.DosOrder = std::move(named);
    listing.NamesMade = true;
    return;
  }
  // Numbering aliases asks which names are taken.
  listing.IndexAllDos();
  // The next number to try per base and extension, so a thousand similar
  // names do not try a thousand numbers each.
  struct Counter {
    DosKey Key;  // base, '.', extension
    unsigned Next = 1;
  };
  std::vector<Counter> counters;
  FlatIndex counterIndex;
  SortByText(aliased, [&](std::uint32_t i) { return listing.HostOf(i); });
  for (std::uint32_t i : aliased) {
    AliasParts parts = SplitForAlias(listing.HostOf(i));
    Counter wanted;
    char* out = std::copy(parts.Base, parts.Base + parts.BaseLength, wanted.Key.Text);
    *out++ = '.';
    out = std::copy(parts.Ext, parts.Ext + parts.ExtLength, out);
    wanted.Key.Length = static_cast<std::uint8_t>(out - wanted.Key.Text);
    std::string_view key = wanted.Key.View();
    bool inserted = false;
    std::uint32_t at = counterIndex.FindOrInsert(
        HashText(key), static_cast<std::uint32_t>(counters.size()),
        [&](std::uint32_t j) { return counters[j].Key.View() == key; }, inserted);
    if (inserted) counters.push_back(wanted);
    unsigned& number = counters[at].Next;
    DosKey alias = AliasFrom(parts, number);
    while (listing.FindDos(alias.View()) != FlatIndex::kNone) alias = AliasFrom(parts, ++number);
    ++number;
    listing.Entries[i].Dos = alias;
    listing.IndexDos(i);
  }

  listing.DosOrder.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) listing.DosOrder[i] = i;
  SortByText(listing.DosOrder, dosOf);
  listing.NamesMade = true;
}

}  // namespace platform::dos
