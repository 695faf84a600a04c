// The system's last error on Windows: the error codes a file's open or read meets, in
// Portuguese; any other in the system's own words.
#include <windows.h>

#include "platform/core/SystemError.h"
#include "platform/core/WideText_win32.h"

std::string SystemErrorText(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND: return "O ficheiro não existe nessa pasta";
    case ERROR_PATH_NOT_FOUND: return "A pasta não existe";
    case ERROR_ACCESS_DENIED: return "Sem permissão de acesso ao ficheiro ou à sua pasta";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "Não há memória suficiente";
    case ERROR_INVALID_DRIVE: return "A unidade não existe";
    case ERROR_NOT_READY: return "A unidade não está pronta";
    case ERROR_SHARING_VIOLATION: return "O ficheiro está aberto noutro programa, que não deixa lê-lo";
    case ERROR_LOCK_VIOLATION: return "Uma parte do ficheiro está bloqueada por outro programa";
    case ERROR_BAD_NETPATH: return "O caminho de rede não foi encontrado";
    case ERROR_UNEXP_NET_ERR: return "Erro inesperado na rede";
    case ERROR_NETNAME_DELETED: return "A pasta de rede deixou de estar disponível";
    case ERROR_NETWORK_ACCESS_DENIED: return "O acesso à rede foi recusado";
    case ERROR_BAD_NET_NAME: return "O nome de rede não foi encontrado";
    case ERROR_NETWORK_UNREACHABLE: return "A rede não está acessível";
    case ERROR_INVALID_NAME: return "O nome não é válido";
    case ERROR_BAD_PATHNAME: return "O caminho não é válido";
    case ERROR_FILENAME_EXCED_RANGE: return "O nome é demasiado comprido";
    case ERROR_DIRECTORY: return "O nome da pasta não é válido";
    case ERROR_CANT_ACCESS_FILE: return "O sistema não consegue aceder ao ficheiro";
  }
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string shown = n > 0 && text ? Utf8FromWide(text) : std::string("Erro do sistema");
  if (text) LocalFree(text);
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r' || shown.back() == ' ' || shown.back() == '.'))
    shown.pop_back();
  return shown + " (erro " + std::to_string(code) + ")";
}
