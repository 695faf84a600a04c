// Exceptions of the database layer, and the framing of a server error's text.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/core/SysUtils.h"

// An error of the database layer itself (no server involved).
class EIB_Error : public Exception {
 public:
  using Exception::Exception;
};

// What the server said about one failure, as data.
struct TIB_ErrorInfo {
  int ERRCODE = 0;        // the first engine code of the status vector
  int SQLCODE = 0;        // the SQL code of the status vector
  TStrings ErrorMessage;  // the server's message lines
  TStrings ErrorCodes;    // the engine codes of the status vector, as decimal text
  TStrings SQLMessage;    // the text of the SQL code
  TStrings SQL;           // the failing statement's lines (the runner adds the statement)
};

// An error reported by the server for the connection, a transaction or a statement.
// Message: "ISC ERROR CODE:<code>", "", "ISC ERROR MESSAGE:", the message lines,
// every line ended by CR LF; longer than 255 characters: the first 250 and "(...)".
// The origin is the client call that failed (a literal), kept beside the info; the text does
// not show it.
class EIB_ISCError : public EIB_Error {
 public:
  explicit EIB_ISCError(TIB_ErrorInfo info, const char* origin = "");
  const TIB_ErrorInfo& Info() const noexcept { return FInfo; }
  int ERRCODE() const noexcept { return FInfo.ERRCODE; }
  int SQLCODE() const noexcept { return FInfo.SQLCODE; }
  const char* Origin() const noexcept { return FOrigin; }

 protected:
  EIB_ISCError(TIB_ErrorInfo info, std::string message, const char* origin);

 private:
  TIB_ErrorInfo FInfo;
  const char* FOrigin;
};

// An error of a dataset query: the same text followed by "STATEMENT:" and the
// statement's lines, the whole cut to 255 characters without a mark.
class EIBO_ISCError : public EIB_ISCError {
 public:
  EIBO_ISCError(TIB_ErrorInfo info, const TStrings& statement, const char* origin = "");
};

// The framed text, uncut: "ISC ERROR CODE:" ... every line ended by CR LF.
std::string FrameISCErrorText(const TIB_ErrorInfo& info);

// Whether the status vector holds the engine code, named by its ibase.h constant
// (isc_lock_conflict, ...), as its first code or a later one.
bool HasEngineCode(const TIB_ErrorInfo& info, int64_t code);
// Whether e is an error the server reported (EIB_ISCError) whose status vector holds the code.
bool IsEngineError(const std::exception& e, int64_t code);
// A lock that another transaction holds: isc_deadlock, isc_lock_conflict or isc_lock_timeout.
bool IsLockConflict(const std::exception& e);
// A call whose answer was lost: abandoned by the program (EIB_CallAbandoned), or the connection
// failed under it (isc_network_error, isc_net_read_err, isc_net_write_err, isc_conn_lost,
// isc_lost_db_connection, isc_att_shutdown). What the call asked of the server may or may not
// have been done.
bool IsAnswerLost(const std::exception& e);

// An attach to a server that never answered as one: the connection refused, no route to the
// host, its name not found (isc_network_error), or no answer within the bound (an attach
// abandoned at its bound). Nothing reached the database.
bool IsServerUnreachable(const std::exception& e);

// An embedded database that another program has open: the engine opens a file for one process
// at a time (isc_already_opened).
bool IsDatabaseHeld(const std::exception& e);
// The server refused the user name and password (isc_login).
bool IsLoginRefused(const std::exception& e);
