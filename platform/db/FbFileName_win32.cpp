// Database names on Windows: UTF-8 converted to the ANSI code page.
//
// Firebird's Windows client reads a name in the ANSI code page unless the DPB carries
// isc_dpb_utf8_filename, and the clients before 2.5 know no such tag. The host application's
// client may be any of them, so the name goes out in the ANSI code page, which every version
// reads (and which is how the host application itself passes it); UTF-8 untagged would open
// "GestÃ£o" for "Gestão".
#include "platform/db/FbFileName.h"

#include <windows.h>

#include "platform/core/SysUtils.h"
#include "platform/core/Utf8.h"
#include "platform/db/IB_Errors.h"

namespace {

bool IsAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::string ClientDatabaseName(const std::string& name) {
  // Bytes that are not UTF-8 can only have come in the code page's own form already.
  if (IsAscii(name) || !IsValidUtf8(name) || GetACP() == CP_UTF8) return name;
  const int units = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), units);

  // No best fit: a letter the code page lacks would otherwise become a look-alike, another file.
  BOOL lost = FALSE;
  const int bytes =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), units, nullptr, 0, nullptr, &lost);
  if (lost || bytes <= 0)
    throw EIB_Error(Format("O nome da base de dados '%s' tem caracteres que a página de código do Windows (%s) não "
                           "representa",
                           {name, std::to_string(GetACP())}));
  std::string ansi(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), units, ansi.data(), bytes, nullptr, nullptr);
  return ansi;
}
