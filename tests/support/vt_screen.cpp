/*
 * Bytes fed in pass through libvterm's parser into its screen cells, which At reads back, while a
 * callback counts rows pushed off the top.
 */
#include "support/vt_screen.h"

namespace harness {

VtScreen::VtScreen(int rows, int columns) : rows_(rows), columns_(columns) {
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  callbacks_.sb_pushline = [](int, const VTermScreenCell*, void* user) {
    ++static_cast<VtScreen*>(user)->scrolled_;
    return 1;
  };
  // libvterm keeps this pointer, not a copy, so the struct is a member and lives as long as the
  // terminal.
  vterm_screen_set_callbacks(screen_, &callbacks_, this);
  vterm_screen_reset(screen_, 1);
}

VtScreen::~VtScreen() { vterm_free(vt_); }

void VtScreen::Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

void VtScreen::Resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vt_, rows, columns);
}

VTermScreenCell VtScreen::At(int column, int row) const {
  VTermScreenCell cell{};
  // libvterm counts from 0, row first: At(3, 1) reads {0, 2}.
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  return cell;
}

char32_t CodePoint(std::string_view utf8) {
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(utf8[i])); };
  if (utf8.empty()) return 0;
  if (utf8.size() == 1) return b(0);
  if (utf8.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  // The bytes E2 94 82 give 0x2000 | 0x500 | 0x02 = 0x2502.
  return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
}

}  // namespace harness
