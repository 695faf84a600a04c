// The program file as Explorer and the task manager see it: its version resource, in Portuguese,
// with the project's version, and its icon.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// A text of the version resource's Portuguese (Portugal) Unicode table; "" when missing.
std::wstring VersionText(const std::vector<char>& info, const std::wstring& name) {
  wchar_t* value = nullptr;
  UINT length = 0;
  const std::wstring path = L"\\StringFileInfo\\081604B0\\" + name;
  if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return {};
  return std::wstring(value, length > 0 ? length - 1 : 0);
}

TEST(ProgramFile, VersionResourceAndIcon) {
  const std::wstring exe = TABELAS_PROGRAM;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource";
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  EXPECT_EQ(VersionText(info, L"ProductName"), L"Tabelas de IRS");
  EXPECT_EQ(VersionText(info, L"FileDescription"), L"Actualizar Tabelas de IRS");
  EXPECT_EQ(VersionText(info, L"FileVersion"), TABELAS_VERSION);
  EXPECT_EQ(VersionText(info, L"OriginalFilename"), L"tabelas-irs.exe");

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));

  // The icons Explorer shows, large and small.
  HICON large = nullptr, small = nullptr;
  EXPECT_EQ(ExtractIconExW(exe.c_str(), -1, nullptr, nullptr, 0), 1u);
  ASSERT_EQ(ExtractIconExW(exe.c_str(), 0, &large, &small, 1), 2u);
  DestroyIcon(large);
  DestroyIcon(small);
}

}  // namespace
