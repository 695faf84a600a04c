// Reading the database settings: the root, the legacy key's move, the three values.
#include "load/DatabaseSettings.h"

#include <cstdlib>

#include "load/LoadText.h"
#include "platform/db/IB_Errors.h"
#include "platform/db/IB_LockFolder.h"
#include "platform/registry/Registry.h"

const char* const DatabaseSettingsKey = "\\Software\\Nordel\\Lumara\\Módulos\\V\\BaseDados";

TIB_Protocol ProtocolFromText(const std::string& text) {
  if (text.size() < 5) return cpLocal;
  switch (text[4]) {
    case 'P': return cpTCP_IP;
    case 't': return cpNetBEUI;
    case 'v': return cpNovell;
    default: return cpLocal;
  }
}

bool ApplyDatabaseSettings(TRegistry& registry, TIB_Connection& connection) {
  registry.SetRootKey(TRootKey::HKEY_LOCAL_MACHINE);
  if (!registry.KeyExists("\\Software\\Nordel")) registry.SetRootKey(TRootKey::HKEY_CURRENT_USER);
  if (registry.KeyExists("\\Software\\Nordel\\Tavio"))
    registry.MoveKey("\\Software\\Nordel\\Tavio", "\\Software\\Nordel\\Lumara", true);
  if (!registry.OpenKey(DatabaseSettingsKey, false)) return false;
  connection.SetProtocol(ProtocolFromText(registry.ReadString("Protocolo")));
  connection.SetPath(registry.ReadString("Caminho"));
  connection.SetServer(registry.ReadString("Servidor"));
  return true;
}

// The folder is never chosen for the operator: two lock folders on one database file corrupt it.
std::string LockFolderHint() {
  return "O Firebird embutido não consegue usar a pasta de bloqueios " + EngineLockFolder() +
         ". Para uma base de dados só sua, defina FIREBIRD_LOCK com uma pasta sua antes de iniciar o "
         "programa; para uma base de dados partilhada, peça que o seu utilizador seja acrescentado ao "
         "grupo firebird.";
}

std::string ConnectionHint(const std::exception& e, const TIB_Connection& connection) {
  if (IsLockFolderError(e)) return LockFolderHint();
  // The server as the settings name it: a local path may name one too ("host:/path").
  if (IsServerUnreachable(e))
    return ServerUnreachableText(connection.Protocol() == cpLocal ? ServerOfName(connection.Path())
                                                                  : connection.Server());
  if (IsDatabaseHeld(e))
    return "A Base de Dados está aberta noutro programa, e o Firebird embutido (sem servidor) só a deixa abrir a um "
           "programa de cada vez. Feche o programa que a tem aberta (a aplicação principal, outra janela "
           "\"Actualizar Tabelas de IRS\", um irs-load ou sql-run em curso, ou um servidor Firebird que use este "
           "ficheiro) e tente de novo.";
  if (IsLoginRefused(e)) {
    // The client library reads the password from there itself; it is never shown.
    const char* password = std::getenv("ISC_PASSWORD");
    return std::string("A palavra-passe do utilizador SYSDBA vem da variável de ambiente ISC_PASSWORD, ") +
           (password == nullptr || *password == '\0' ? "que não está definida" : "e o servidor recusou a que lá está") +
           ". O ficheiro LEIA-ME explica como a definir.";
  }
  return std::string();
}
