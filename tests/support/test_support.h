// Shared helpers of the unit tests: a private folder that the test removes again, and
// small file helpers. Test thread only.
#pragma once
#include <string>

class TempDir {
 public:
  TempDir();  // a new empty folder under the system's temporary folder
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::wstring& path() const { return path_; }
  std::wstring file(const std::wstring& relative) const;  // path + "\" + relative

 private:
  std::wstring path_;
};

// Makes the folder the game folder (baseDir) for the lifetime of the object.
class ScopedBaseDir {
 public:
  explicit ScopedBaseDir(const std::wstring& dir);
  ~ScopedBaseDir();

 private:
  std::wstring saved_;
};

// Sets the interface's locale (uiLocale) for the lifetime of the object.
class ScopedLocale {
 public:
  explicit ScopedLocale(const std::wstring& locale);
  ~ScopedLocale();

 private:
  std::wstring saved_;
};

bool writeBytes(const std::wstring& path, const std::string& bytes);
std::string readBytes(const std::wstring& path);  // empty when missing
bool fileExists(const std::wstring& path);
void removeTree(const std::wstring& path);
