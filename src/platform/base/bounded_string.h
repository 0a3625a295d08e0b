// A length-prefixed text with a fixed capacity per variable, as the program's
// records hold their texts: assigning a longer text keeps its first characters.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// Paths never get cut: a path text has room for the longest host path and its
// drive prefix.
inline constexpr std::size_t kPathCapacity = 4200;
inline constexpr std::size_t kWorkCapacity = 255;

template <std::size_t Capacity>
class BoundedString {
 public:
  static constexpr std::size_t kCapacity = Capacity;

  BoundedString() = default;
  // Copies move only the characters in use, not the whole capacity (a path
  // text holds thousands of bytes of room).
  BoundedString(const BoundedString& other) { Assign(other.View()); }
  BoundedString& operator=(const BoundedString& other) {
    if (this != &other) Assign(other.View());
    return *this;
  }
  BoundedString(std::string_view text) { Assign(text); }  // NOLINT: texts convert freely
  BoundedString(const char* text) { Assign(text); }       // NOLINT
  template <std::size_t Other>
  BoundedString(const BoundedString<Other>& other) {  // NOLINT
    Assign(other.View());
  }

  BoundedString& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  BoundedString& operator=(const char* text) {
    Assign(text);
    return *this;
  }
  template <std::size_t Other>
  BoundedString& operator=(const BoundedString<Other>& other) {
    Assign(other.View());
    return *this;
  }

  void Assign(std::string_view text) {
    length_ = std::min(text.size(), Capacity);
    // An empty view may hold a null pointer, which memmove must not see.
    if (length_) std::memmove(data_, text.data(), length_);
  }
  void Append(std::string_view text) {
    if (length_ >= Capacity || text.empty()) return;
    std::size_t n = std::min(text.size(), Capacity - length_);
    std::memmove(data_ + length_, text.data(), n);
    length_ += n;
  }
  void Append(char c) {
    if (length_ < Capacity) data_[length_++] = c;
  }
  BoundedString& operator+=(std::string_view text) {
    Append(text);
    return *this;
  }
  BoundedString& operator+=(char c) {
    Append(c);
    return *this;
  }

  std::size_t Length() const { return length_; }
  bool Empty() const { return length_ == 0; }
  std::string_view View() const { return std::string_view(data_, length_); }
  operator std::string_view() const { return View(); }  // NOLINT
  std::string Str() const { return std::string(View()); }

  // Character at a 1-based position; a position outside the text gives 0.
  char At(long position) const {
    return position >= 1 && static_cast<std::size_t>(position) <= length_ ? data_[position - 1] : '\0';
  }
  // Sets the character at a 1-based position inside the text.
  void Set(long position, char c) {
    if (position >= 1 && static_cast<std::size_t>(position) <= length_) data_[position - 1] = c;
  }
  char Last() const { return length_ ? data_[length_ - 1] : '\0'; }

  // 1-based substring that clamps: a start of 0 (or less) counts as 1, a start
  // past the end or a count of 0 or less gives an empty text, a count past the
  // end stops at the end.
  std::string_view Copy(long start, long count) const { return Substring(View(), start, count); }

  // 1-based position of the first match, 0 when absent (or when the needle is
  // empty).
  std::size_t Pos(std::string_view needle) const { return Position(View(), needle); }

  // Keeps the first n characters (n at most the length).
  void Truncate(std::size_t n) { length_ = std::min(n, length_); }
  // Pads with blanks up to n characters (never past the capacity).
  void PadTo(std::size_t n, char fill = ' ') {
    n = std::min(n, Capacity);
    while (length_ < n) data_[length_++] = fill;
  }

  static std::string_view Substring(std::string_view text, long start, long count) {
    if (start < 1) start = 1;
    if (count <= 0 || static_cast<std::size_t>(start) > text.size()) return {};
    std::size_t from = static_cast<std::size_t>(start - 1);
    return text.substr(from, std::min<std::size_t>(static_cast<std::size_t>(count), text.size() - from));
  }
  static std::size_t Position(std::string_view text, std::string_view needle) {
    if (needle.empty()) return 0;
    std::size_t at = text.find(needle);
    return at == std::string_view::npos ? 0 : at + 1;
  }

 private:
  std::size_t length_ = 0;
  char data_[Capacity];
};

template <std::size_t A, std::size_t B>
bool operator==(const BoundedString<A>& a, const BoundedString<B>& b) {
  return a.View() == b.View();
}
template <std::size_t A>
bool operator==(const BoundedString<A>& a, std::string_view b) {
  return a.View() == b;
}
template <std::size_t A>
bool operator==(const BoundedString<A>& a, const char* b) {
  return a.View() == std::string_view(b);
}

using PathString = BoundedString<kPathCapacity>;
using WorkString = BoundedString<kWorkCapacity>;
