// The file selector: lists the source files with size, date and description
// and lets the user tag them with the keyboard.
#pragma once

#include <cstdint>
#include <string_view>

void RunSelector(std::string_view pattern, std::uint8_t fill, std::uint8_t shadow, std::uint8_t backdrop);
void DrawSelectorPage(std::uint8_t rows, std::uint8_t fill, std::uint8_t cursorBackground, std::uint32_t top,
                      std::uint32_t offset);
void ReadDescriptions();
