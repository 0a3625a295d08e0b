// A fresh temporary directory per test, entered as the working directory and
// left (and removed) at the end; helpers to lay out host files in it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/files.h"

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved_ = cwd;
    char pattern[] = "/tmp/traxo-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    ASSERT_EQ(chdir(root_.c_str()), 0);
    platform::ResetFileServices();
  }
  void TearDown() override {
    platform::ResetFileServices();
    if (!saved_.empty()) {
      EXPECT_EQ(chdir(saved_.c_str()), 0);
    }
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
  }

  // Host path of a name below the test directory.
  std::string Host(const std::string& relative) const { return root_ + "/" + relative; }

  // The DOS form of the test directory (or of a path below it).
  std::string Dos(const std::string& relative = "") const {
    std::string path = Host(relative);
    if (path.back() == '/') path.pop_back();
    std::string dos = "C:";
    for (char c : path) dos += c == '/' ? '\\' : (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    return dos;
  }

  void Write(const std::string& relative, const std::string& content) const {
    int fd = open(Host(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << relative;
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(close(fd), 0);
  }
  void MakeDir(const std::string& relative) const {
    ASSERT_EQ(mkdir(Host(relative).c_str(), 0755), 0) << relative;
  }

  static std::string Read(const std::string& host) {
    std::string content;
    int fd = open(host.c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return content;
  }

  // The host names in a directory, sorted.
  std::vector<std::string> HostNames(const std::string& relative = "") const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(relative.empty() ? root_ : Host(relative)))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // DOS names the search gives out for a pattern, in order.
  static std::vector<std::string> Found(const std::string& pattern, std::uint8_t mask) {
    std::vector<std::string> names;
    platform::SearchRec search;
    for (int result = platform::FindFirst(pattern, mask, search); result == 0;
         result = platform::FindNext(search))
      names.push_back(search.Found.Name);
    return names;
  }

  std::string root_;
  std::string saved_;
};
