// TIB_Connection: the database string, the checks made before the client is called, attach and detach.
#include "platform/db/IB_Connection.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/core/StopRequest.h"
#include "platform/db/FbClient.h"
#include "platform/db/FbFileName.h"
#include "platform/db/IB_CallWatch.h"
#include "platform/db/IB_Errors.h"
#include "platform/db/IB_Handles.h"
#include "platform/db/IB_Transaction.h"

struct TIB_Connection::Impl {
  std::shared_ptr<FbClient> client;
  isc_db_handle handle = 0;
  TIB_CallWatch watch;
};

namespace {

// A text as an SQL string literal.
std::string Quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) {
    result += c;
    if (c == '\'') result += '\'';
  }
  return result + "'";
}

// The same for the attach, whose length is signed.
short NameLength(const std::string& name) { return name.size() <= SHRT_MAX ? static_cast<short>(name.size()) : 0; }

// Firebird 4 gives CURRENT_TIMESTAMP and CURRENT_TIME a time zone, and a sum of NUMERIC(18) 128
// bits, types a 3.0 client library cannot describe ("Data type unknown"): the attachment asks for
// them as the types they had before (isc_dpb_set_bind, which 3.0 servers pass over).
const char kDpbSetBind = 93;
const char kLegacyBinds[] = "TIME ZONE TO LEGACY;INT128 TO LEGACY;DECFLOAT TO LEGACY";

// An attach has no handle to cancel until it returns: over a network the client's own connect
// timeout ends it, set a second past the bound so that the watch has marked it abandoned by then.
void AppendConnectTimeout(std::string& dpb, std::chrono::milliseconds bound) {
  if (bound.count() <= 0) return;
  const long long seconds = (bound.count() + 999) / 1000 + 1;
  const uint32_t value = seconds > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(seconds);
  dpb += static_cast<char>(isc_dpb_connect_timeout);
  dpb += static_cast<char>(4);
  for (int shift = 0; shift < 32; shift += 8) dpb += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

TIB_Connection::TIB_Connection(TIB_Component* AOwner, TIB_Session* ASession)
    : TIB_Component(AOwner, ASession), FImpl(std::make_unique<Impl>()) {}

TIB_Connection::~TIB_Connection() {
  try {
    Disconnect();
  } catch (...) {
  }
  // Ends the link from the other side too; a transaction may outlive its connection.
  const std::vector<TIB_Transaction*> transactions = FTransactions;
  for (TIB_Transaction* t : transactions) t->ConnectionDestroyed();
}

void TIB_Connection::CheckDisconnected(const char* property) const {
  if (Connected()) throw EIB_Error(Format("Cannot change %s while connected", {property}));
}

void TIB_Connection::SetProtocol(TIB_Protocol value) {
  if (value == FProtocol) return;
  CheckDisconnected("Protocol");
  FProtocol = value;
}

void TIB_Connection::SetServer(const std::string& value) {
  if (value == FServer) return;
  CheckDisconnected("Server");
  FServer = value;
}

void TIB_Connection::SetPath(const std::string& value) {
  if (value == FPath) return;
  CheckDisconnected("Path");
  FPath = value;
}

std::string TIB_Connection::DatabaseName() const {
  switch (FProtocol) {
    case cpNetBEUI:
      return "\\\\" + FServer + "\\" + FPath;
    case cpTCP_IP:
      return FServer + ":" + FPath;
    case cpNovell:
      return FServer + "@" + FPath;
    case cpLocal:
    default:
      return FPath;
  }
}

std::string ServerOfName(const std::string& name) {
  const size_t colon = name.find(':');
  return colon != std::string::npos && colon > 1 ? name.substr(0, colon) : std::string();
}

bool TIB_Connection::Remote() const {
  if (FProtocol != cpLocal) return true;
  if (FPath.rfind("\\\\", 0) == 0) return true;
  return !ServerOfName(FPath).empty();
}

void TIB_Connection::SetDatabaseName(const std::string& name) {
  const std::string server = ServerOfName(name);
  SetProtocol(server.empty() ? cpLocal : cpTCP_IP);
  SetServer(server);
  SetPath(server.empty() ? name : name.substr(server.size() + 1));
}

// The checks that come before the client library is called, then the name to open.
std::string TIB_Connection::AttachName() const {
  if (DatabaseName().empty()) throw EIB_Error("DatabaseName cannot be blank");
  const size_t colon = FPath.find(':');
  if (colon != std::string::npos && colon + 1 < FPath.size() && FPath[colon + 1] != '/' &&
      FPath[colon + 1] != '\\')
    throw EIB_Error("Invalid connection path");
  if (FProtocol == cpLocal && LocalPathResolver) return ClientDatabaseName(LocalPathResolver(FPath));
  return ClientDatabaseName(DatabaseName());
}

void TIB_Connection::AppendCharSet(std::string& dpb) const {
  if (CharSet.empty()) return;
  if (CharSet.size() > 255) throw EIB_Error("Invalid character set name: " + CharSet);
  dpb += static_cast<char>(isc_dpb_lc_ctype);
  dpb += static_cast<char>(CharSet.size());
  dpb += CharSet;
}

void TIB_Connection::Connect() {
  if (Connected()) return;
  const std::string name = AttachName();
  FbClient& client = Client();
  client.Load();

  // The user only: the client library takes the password from ISC_PASSWORD itself.
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  dpb += static_cast<char>(isc_dpb_user_name);
  dpb += static_cast<char>(std::min<size_t>(Username.size(), 255));
  dpb.append(Username, 0, 255);
  AppendCharSet(dpb);
  dpb += kDpbSetBind;
  dpb += static_cast<char>(sizeof kLegacyBinds - 1);
  dpb.append(kLegacyBinds, sizeof kLegacyBinds - 1);
  if (Remote()) AppendConnectTimeout(dpb, FImpl->watch.Bound());

  Attach([&](TIB_CallWatch& watch) {
    client.Check(watch, FImpl->handle, "isc_attach_database", client.isc_attach_database, NameLength(name),
                 name.c_str(), &FImpl->handle, static_cast<short>(dpb.size()), dpb.data());
  });
}

void TIB_Connection::CreateDatabase(int pageSize) {
  if (Connected()) throw EIB_Error("Cannot create a database while connected");
  const std::string name = AttachName();
  FbClient& client = Client();
  client.Load();

  const std::string sql = "CREATE DATABASE " + Quoted(name) + " USER " + Quoted(Username) + " PAGE_SIZE " +
                          std::to_string(pageSize);
  isc_tr_handle transaction = 0;
  Attach([&](TIB_CallWatch& watch) {
    client.Check(watch, FImpl->handle, "isc_dsql_execute_immediate", client.isc_dsql_execute_immediate,
                 &FImpl->handle, &transaction, TextLength(sql), sql.c_str(), static_cast<unsigned short>(FSQLDialect),
                 nullptr);
  });
}

// The call that gives the connection its handle, watched; a handle given by a call that was
// abandoned or failed as it succeeded is closed again.
void TIB_Connection::Attach(const std::function<void(TIB_CallWatch&)>& call) {
  FbClient& client = Client();
  TIB_CallWatch& watch = FImpl->watch;
  watch.Start();
  try {
    call(watch);
    ReclaimStopSignals();  // the client's first attach hooks them
  } catch (...) {
    ReclaimStopSignals();
    if (FImpl->handle) client.Quietly(watch, "isc_detach_database", client.isc_detach_database, &FImpl->handle);
    FImpl->handle = 0;
    watch.Stop();
    throw;
  }
  watch.Attached([&client, handle = FImpl->handle]() mutable {
    FbStatus status;
    client.fb_cancel_operation(status.Ptr(), &handle, static_cast<ISC_USHORT>(fb_cancel_abort));
  });
  ReadDetails();
}

// The database's own dialect, which the statements use, and its structure's version; detaches
// again when they cannot be read.
void TIB_Connection::ReadDetails() {
  FbClient& client = Client();
  const char items[] = {isc_info_db_sql_dialect, isc_info_ods_version, isc_info_end};
  char result[64] = {};
  TIB_CallWatch& watch = FImpl->watch;
  std::optional<TIB_ErrorInfo> failure;
  try {
    failure = client.Failure(watch, "isc_database_info", client.isc_database_info, &FImpl->handle,
                             short(sizeof items), items, short(sizeof result), result);
  } catch (...) {
    Detached();
    throw;
  }
  if (failure) {
    Detached();
    throw EIB_ISCError(std::move(*failure), "isc_database_info");
  }
  FConnectedDialect = FSQLDialect;
  FODSVersion = 0;
  // Each item: its code, a two-byte length, the value.
  for (size_t at = 0; at + 3 <= sizeof result && result[at] != isc_info_end;) {
    const char item = result[at];
    const short length = static_cast<short>(client.isc_vax_integer(result + at + 1, 2));
    if (length < 0 || at + 3 + size_t(length) > sizeof result) break;
    const char* value = result + at + 3;
    if (length > 0 && length <= 4) {
      const int number = static_cast<int>(client.isc_vax_integer(value, length));
      if (item == isc_info_db_sql_dialect) FConnectedDialect = number;
      if (item == isc_info_ods_version) FODSVersion = number;
    }
    at += 3 + size_t(length);
  }
}

// The handle given up after a failure: detached quietly, and the watch ended.
void TIB_Connection::Detached() noexcept {
  FbClient& client = Client();
  if (FImpl->handle) client.Quietly(FImpl->watch, "isc_detach_database", client.isc_detach_database, &FImpl->handle);
  FImpl->handle = 0;
  FImpl->watch.Detached();
  FImpl->watch.Stop();
}

void TIB_Connection::Disconnect() {
  if (!Connected()) return;
  const std::vector<TIB_Transaction*> transactions = FTransactions;
  for (TIB_Transaction* t : transactions) t->ConnectionClosing();

  // Whatever the detach answers, the handle is given up and the watch ended.
  struct TDetached {
    Impl& impl;
    ~TDetached() {
      impl.handle = 0;
      impl.watch.Detached();
      impl.watch.Stop();
    }
  } detached{*FImpl};
  FbClient& client = Client();
  client.Check(FImpl->watch, FImpl->handle, "isc_detach_database", client.isc_detach_database, &FImpl->handle);
}

std::chrono::milliseconds TIB_Connection::CallTimeout() const { return FImpl->watch.Bound(); }

void TIB_Connection::SetCallTimeout(std::chrono::milliseconds bound) { FImpl->watch.SetBound(bound); }

void TIB_Connection::AbandonCurrentCall() { FImpl->watch.AbandonCurrentCall(); }

void TIB_Connection::SetAbandonEveryCall(bool on) { FImpl->watch.SetAbandonEveryCall(on); }

TIB_CallWatch& IB_Handles::Watch(TIB_Connection& connection) { return connection.FImpl->watch; }

bool TIB_Connection::Connected() const { return FImpl->handle != 0; }

void TIB_Connection::SetClient(std::shared_ptr<FbClient> client) {
  if (Connected()) throw EIB_Error("Cannot change the client library while connected");
  FImpl->client = std::move(client);
}

FbClient& TIB_Connection::Client() {
  if (!FImpl->client) FImpl->client = FbClient::Default();
  return *FImpl->client;
}

isc_db_handle& IB_Handles::Database(TIB_Connection& connection) { return connection.FImpl->handle; }

void TIB_Connection::LinkTransaction(TIB_Transaction* transaction) {
  if (std::find(FTransactions.begin(), FTransactions.end(), transaction) == FTransactions.end())
    FTransactions.push_back(transaction);
}

void TIB_Connection::UnlinkTransaction(TIB_Transaction* transaction) {
  FTransactions.erase(std::remove(FTransactions.begin(), FTransactions.end(), transaction), FTransactions.end());
}
