#include "main/downloads.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace korvel {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

TEST(SafeDownloadName, KeepsOnlyOnePlainNameInsideTheDirectory) {
  struct Case {
    std::string suggested;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"report.pdf", "report.pdf"},
      {"报价单 2024.xlsx", "报价单 2024.xlsx"},
      {".profile", ".profile"},
      {"../../etc/passwd", "passwd"},
      {"/etc/cron.d/job", "job"},
      {"invoices/", "download"},
      {"a/..", "download"},
      {"a/.", "download"},
      {".", "download"},
      {"..", "download"},
      {"", "download"},
      {"a\0b.txt"s, "ab.txt"},
      {"\0\0"s, "download"},
      {".\0."s, "download"},
      // A backslash is an ordinary character in a Linux file name.
      {"..\\..\\boot.ini", "..\\..\\boot.ini"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safe_download_name(c.suggested), c.expected) << "suggested: " << c.suggested;
  }
}

TEST(SafeDownloadName, ShortensLongNamesKeepingExtensionAndUtf8) {
  struct Case {
    std::string suggested;
    std::string extension;
  };
  std::string chinese;
  for (int i = 0; i < 100; ++i) chinese += "报";  // 3 bytes each
  const std::vector<Case> cases = {
      {std::string(300, 'a') + ".pdf", ".pdf"},
      {chinese + ".txt", ".txt"},
      {"x" + chinese, ""},
      {"dir/" + std::string(400, 'b'), ""},
  };
  for (const Case& c : cases) {
    std::string name = safe_download_name(c.suggested);
    EXPECT_LE(name.size(), max_file_name_bytes);
    EXPECT_GE(name.size(), max_file_name_bytes - 3) << "shortened more than needed";
    EXPECT_TRUE(valid_utf8(name)) << name;
    EXPECT_TRUE(name.ends_with(c.extension)) << name;
  }
  // A name that fits exactly stays as it is.
  std::string exact(max_file_name_bytes, 'c');
  EXPECT_EQ(safe_download_name(exact), exact);
}

// The engine writes into "<name>.wkdownload" until the download ends; a name
// that fills NAME_MAX by itself would fail before a byte is written.
TEST(SafeDownloadName, LeavesRoomForTheEnginesPartialFile) {
  std::string chinese;
  for (int i = 0; i < 120; ++i) chinese += "长";
  for (const std::string& suggested :
       {std::string(300, 'a') + ".pdf", chinese + ".docx", chinese, std::string(name_max_bytes, 'n')}) {
    std::string name = safe_download_name(suggested);
    EXPECT_LE(name.size() + engine_partial_suffix.size(), name_max_bytes) << name;
    EXPECT_LE(numbered_download_name(name, 99).size() + engine_partial_suffix.size(), name_max_bytes);
  }
}

TEST(DownloadSourceUrl, IsTheUrlInsideABlobUrlAndTheUrlItselfOtherwise) {
  struct Case {
    std::string url;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"blob:https://wa.example/0f3c-11", "https://wa.example/0f3c-11"},
      {"BLOB:https://wa.example/0f3c", "https://wa.example/0f3c"},
      // What the inner URL carries stays for the judge to see.
      {"blob:https://user:pw@wa.example/0f3c", "https://user:pw@wa.example/0f3c"},
      {"blob:https://wa.example:8443/0f3c", "https://wa.example:8443/0f3c"},
      {"blob:blob:https://wa.example/0f3c", "blob:https://wa.example/0f3c"},
      {"blob:null/0f3c", "null/0f3c"},
      {"https://wa.example/file.pdf", "https://wa.example/file.pdf"},
      {"data:text/plain,blob:https://wa.example/", "data:text/plain,blob:https://wa.example/"},
      {"not a url", "not a url"},
  };
  for (const Case& c : cases) EXPECT_EQ(download_source_url(c.url), c.expected) << c.url;
}

TEST(IsBlobUrl, OnlyForTheBlobScheme) {
  for (std::string_view url :
       {"blob:https://wa.example/0f3c", "BLOB:https://wa.example/0f3c", "blob:null/0f3c"})
    EXPECT_TRUE(is_blob_url(url)) << url;
  for (std::string_view url :
       {"https://wa.example/blob:x", "data:text/plain,blob:", "blobs:x", "not a url", ""})
    EXPECT_FALSE(is_blob_url(url)) << url;
}

TEST(NumberedDownloadName, InsertsTheNumberBeforeTheExtension) {
  struct Case {
    std::string name;
    unsigned n;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"report.pdf", 0, "report.pdf"},       {"report.pdf", 1, "report (1).pdf"},
      {"report.pdf", 12, "report (12).pdf"}, {"README", 2, "README (2)"},
      {".profile", 3, ".profile (3)"},       {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {"报价单.xlsx", 4, "报价单 (4).xlsx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numbered_download_name(c.name, c.n), c.expected) << c.name << " #" << c.n;
  }

  std::string longest = safe_download_name(std::string(300, 'a') + ".pdf");
  std::string numbered = numbered_download_name(longest, 123);
  EXPECT_LE(numbered.size(), max_file_name_bytes);
  EXPECT_TRUE(numbered.ends_with("a (123).pdf")) << numbered;

  // An extension too long to keep beside the number is shortened with the stem.
  std::string long_extension = "a." + std::string(max_file_name_bytes - 2, 'e');
  std::string with_number = numbered_download_name(long_extension, 1);
  EXPECT_LE(with_number.size(), max_file_name_bytes);
  EXPECT_TRUE(with_number.ends_with(" (1)")) << with_number;
}

class ReserveDownloadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvel-downloads-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
};

TEST_F(ReserveDownloadFile, NeverReusesOrReplacesAnExistingFile) {
  write(dir_ / "report.pdf", "the user's own file");

  auto first = reserve_download_file(dir_, "report.pdf");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, dir_ / "report (1).pdf");
  auto second = reserve_download_file(dir_, "../report.pdf");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, dir_ / "report (2).pdf");

  EXPECT_EQ(read(dir_ / "report.pdf"), "the user's own file");
  EXPECT_TRUE(fs::is_regular_file(*first));
  EXPECT_EQ(fs::file_size(*first), 0u);
}

TEST_F(ReserveDownloadFile, DoesNotFollowASymlinkInTheWay) {
  fs::path target = dir_ / "elsewhere";
  fs::create_symlink(target, dir_ / "data.csv");

  auto reserved = reserve_download_file(dir_, "data.csv");
  ASSERT_TRUE(reserved) << reserved.error();
  EXPECT_EQ(*reserved, dir_ / "data (1).csv");
  EXPECT_FALSE(fs::exists(target)) << "the dangling link was followed";
}

TEST_F(ReserveDownloadFile, CreatesAMissingDirectoryAndReportsAnUnusableOne) {
  auto reserved = reserve_download_file(dir_ / "Downloads" / "nested", "");
  ASSERT_TRUE(reserved) << reserved.error();
  EXPECT_EQ(*reserved, dir_ / "Downloads" / "nested" / "download");

  write(dir_ / "not-a-directory", "x");
  auto refused = reserve_download_file(dir_ / "not-a-directory", "a.txt");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("not-a-directory"), std::string::npos) << refused.error();
}

TEST_F(ReserveDownloadFile, ConcurrentDownloadsOfOneNameGetDistinctFiles) {
  constexpr int threads = 8;
  constexpr int per_thread = 10;
  std::vector<std::vector<fs::path>> results(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        auto reserved = reserve_download_file(dir_, "same.bin");
        if (reserved) results[t].push_back(*reserved);
      }
    });
  }
  for (auto& worker : workers) worker.join();

  std::set<fs::path> distinct;
  for (const auto& list : results) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(threads * per_thread));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), threads * per_thread);
}

}  // namespace
}  // namespace korvel
