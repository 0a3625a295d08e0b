// The name memory: the DOS names a directory search gave out and the host
// names they stand for, by directory and across all directories, so the
// names the program shows find their files again, and a copy's destination
// takes the name of its source. Not for use outside this folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/internal.h"

namespace platform::dos {

// The host name the search gave out for `dos` in `dir`.
bool GivenInDir(const std::string& dir, std::string_view dos, std::string_view& host);
// The host name `dos` was given out for last, in any directory.
bool GivenAnywhere(std::string_view dos, std::string_view& host);
// Keeps the names a search gave out in `dir` (RememberGivenNames).
void KeepGivenNames(const std::string& dir, const GivenNames& given);
void ForgetGivenNames();

}  // namespace platform::dos
