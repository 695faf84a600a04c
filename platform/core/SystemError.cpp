// The errno values a file's open or read meets, in Portuguese.
#include "platform/core/SystemError.h"

#include <cerrno>
#include <cstring>

std::string ErrnoText(int error) {
  switch (error) {
    case ENOENT: return "O ficheiro não existe nessa pasta, ou a pasta não existe";
    case ENOTDIR: return "Uma parte do caminho não é uma pasta";
    case EACCES: return "Sem permissão de acesso ao ficheiro ou à sua pasta";
    case EPERM: return "A operação não é permitida";
    case EISDIR: return "É uma pasta";
    case ELOOP: return "O caminho tem ligações simbólicas a mais (talvez em ciclo)";
    case ENAMETOOLONG: return "O nome é demasiado comprido";
    case EMFILE:
    case ENFILE: return "Há ficheiros abertos a mais";
    case ENOMEM: return "Não há memória suficiente";
    case EIO: return "Erro de entrada/saída no disco";
    case EBUSY:
    case ETXTBSY: return "O ficheiro está ocupado";
    case ENXIO:
    case ENODEV: return "O dispositivo não existe";
    case EAGAIN: return "O ficheiro está bloqueado por outro programa";
    case EFBIG:
    case EOVERFLOW: return "O ficheiro é demasiado grande";
    case EINVAL: return "O nome não é válido";
    case EINTR: return "A operação foi interrompida";
    case ETIMEDOUT: return "A pasta de rede não respondeu a tempo";
#ifdef ESTALE
    case ESTALE: return "O ficheiro deixou de estar disponível na pasta de rede";
#endif
  }
  return std::string(std::strerror(error)) + " (erro " + std::to_string(error) + ")";
}
