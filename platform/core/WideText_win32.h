// UTF-8 to and from the wide characters of the Windows API.
#pragma once

#include <string>
#include <string_view>

std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(const wchar_t* wide);
