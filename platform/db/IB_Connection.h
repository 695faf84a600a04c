// The database connection component over the Firebird client library.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/IB_Component.h"

class FbClient;
class TIB_Transaction;

enum TIB_Protocol { cpLocal = 0, cpNetBEUI = 1, cpTCP_IP = 2, cpNovell = 3 };

// The server of a database name "host:path": the text before its first colon when that colon
// comes after the second character (a drive letter, "C:\...", is no server); empty when none.
std::string ServerOfName(const std::string& name);

// One attachment. The user is SYSDBA; the attach names only the user, and the client
// library takes the password from ISC_PASSWORD when the server needs one.
class TIB_CallWatch;

class TIB_Connection : public TIB_Component {
 public:
  explicit TIB_Connection(TIB_Component* AOwner = nullptr, TIB_Session* ASession = nullptr);
  ~TIB_Connection() override;  // disconnects; never throws

  // Changeable only while disconnected (EIB_Error otherwise).
  TIB_Protocol Protocol() const { return FProtocol; }
  void SetProtocol(TIB_Protocol value);
  const std::string& Server() const { return FServer; }
  void SetServer(const std::string& value);
  const std::string& Path() const { return FPath; }
  void SetPath(const std::string& value);

  int SQLDialect() const { return FSQLDialect; }
  void SetSQLDialect(int value) { FSQLDialect = value; }
  // The dialect the statements use: the database's, read when it connected.
  int ConnectedDialect() const { return FConnectedDialect; }
  // The database's on-disk structure, major version, read when it connected: 12 is Firebird 3's,
  // 13 Firebird 4's and later; 0 when the server did not say.
  int ODSVersion() const { return FODSVersion; }

  std::string Username = "SYSDBA";
  // The connection character set (isc_dpb_lc_ctype), read at each attach; empty: none.
  std::string CharSet;
  std::string MacroBegin = "<<";
  std::string MacroEnd = ">>";

  // Turns a local path as stored (for example a drive-letter path) into the file to
  // open; applied to the local protocol's path at attach time only.
  std::function<std::string(const std::string&)> LocalPathResolver;

  // Local: the path; NetBEUI: \\server\path; TCP/IP: server:path; Novell: server@path.
  std::string DatabaseName() const;

  // Whether the attachment goes through a network: a protocol other than local, or a local
  // path that names a server ("server:/path", "\\\\server\\path"); a drive letter is no server.
  bool Remote() const;
  // A database named as a client names it: "host:path" (ServerOfName) over TCP/IP, anything
  // else a local path. Changeable only while disconnected.
  void SetDatabaseName(const std::string& name);

  // Does nothing when connected. Raises EIB_Error "DatabaseName cannot be blank",
  // "Invalid connection path", the client library's load errors, or EIB_ISCError. The
  // connection's and the transactions' own server errors are raised directly, not through
  // the handler chain of the statements (an attach a handler silenced would pass for success).
  void Connect();
  // Ends every transaction still open on the connection by rolling it back (an explicitly
  // started one or not: nothing is committed here), then detaches. Does nothing when not
  // connected.
  void Disconnect();
  bool Connected() const;

  // The bound on every call to the server (attach, start, prepare, execute, fetch, commit,
  // rollback, detach, execute immediate): a call that has had no answer for this long is
  // abandoned, the client closes its side of the connection, and the call raises
  // EIB_CallAbandoned (IB_CallWatch.h); the server rolls back what was not committed once it
  // learns that the connection is gone. 60 s by default; 0: no bound. Thread-safe; a call
  // already out gets the new bound. A program that knows a call to be long (the server at
  // work) raises the bound around it.
  std::chrono::milliseconds CallTimeout() const;
  void SetCallTimeout(std::chrono::milliseconds bound);
  // Abandons the call to the server that is out now, at once, as the bound would: for another
  // thread than the one blocked in the call. Nothing when no call is out. An attach, which has
  // no handle to cancel yet, returns when the client gives up on it (its connect timeout).
  void AbandonCurrentCall();
  // While on, the call out and every later one are abandoned at once (a stop request: nothing
  // more of the work is waited for); off again before a call that must be made, as a rollback.
  void SetAbandonEveryCall(bool on);

  // Creates the database named by DatabaseName() (CREATE DATABASE executed immediately, in
  // the SQLDialect set, with the page size given) and stays connected to it. EIB_Error when
  // already connected; the same checks and errors as Connect otherwise.
  void CreateDatabase(int pageSize = 8192);

  // The client library the connection uses; tests may hand in another one.
  void SetClient(std::shared_ptr<FbClient> client);
  FbClient& Client();  // the default client unless one was set; Connect loads it

  // Transactions link themselves so that a disconnect can end them.
  void LinkTransaction(TIB_Transaction* transaction);
  void UnlinkTransaction(TIB_Transaction* transaction);

 private:
  friend struct IB_Handles;  // the handle, for the layer's client calls
  struct Impl;
  void CheckDisconnected(const char* property) const;
  std::string AttachName() const;
  void AppendCharSet(std::string& dpb) const;
  void Attach(const std::function<void(TIB_CallWatch&)>& call);
  void ReadDetails();
  void Detached() noexcept;
  std::unique_ptr<Impl> FImpl;
  TIB_Protocol FProtocol = cpLocal;
  std::string FServer;
  std::string FPath;
  int FSQLDialect = 3;
  int FConnectedDialect = 3;
  int FODSVersion = 0;
  std::vector<TIB_Transaction*> FTransactions;
};
