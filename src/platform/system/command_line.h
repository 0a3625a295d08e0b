// The command line's parameters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

void SetCommandLine(int argc, char** argv);
void SetCommandLine(std::vector<std::string> parameters);  // tests
int ParamCount();
std::string_view ParamStr(int index);  // 1-based

}  // namespace platform
