// A terminal emulator (libvterm) in process, to play encoded frames into and
// read back cell by cell, with a count of the rows it scrolled off the top.
#pragma once

#include <vterm.h>

#include <string>
#include <string_view>

namespace harness {

class VtScreen {
 public:
  VtScreen(int rows, int columns);
  ~VtScreen();
  VtScreen(const VtScreen&) = delete;
  VtScreen& operator=(const VtScreen&) = delete;

  void Feed(const std::string& bytes);
  void Resize(int rows, int columns);
  // 1-based, as the console counts.
  VTermScreenCell At(int column, int row) const;
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  int Scrolled() const { return scrolled_; }
  void ForgetScrolls() { scrolled_ = 0; }

 private:
  int rows_, columns_;
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  int scrolled_ = 0;
};

// The code point of one UTF-8 character of up to three bytes.
char32_t CodePoint(std::string_view utf8);

}  // namespace harness
