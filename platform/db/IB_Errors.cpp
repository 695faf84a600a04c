// The database layer's exceptions and the framing and cutting of a server error's text.
#include "platform/db/IB_Errors.h"

#include "platform/db/IB_CallWatch.h"

#include <ibase.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace {

// Turns the data of a server failure into exceptions whose text has a bounded length, while the
// full info stays in the exception. The tests for engine codes read that stored info and not the
// text, so cutting a message does not affect them.
const size_t kMaxText = 255;
const size_t kCutText = 250;

// 250 characters plus the 5 of the mark give exactly 255; a text of 255 passes unchanged.
std::string CutWithMark(std::string text) {
  if (text.size() > kMaxText) {
    text.resize(kCutText);
    text += "(...)";
  }
  return text;
}

std::string StatementText(const TIB_ErrorInfo& info, const TStrings& statement) {
  std::string text = FrameISCErrorText(info) + "STATEMENT:\r\n" + JoinLinesCRLF(statement);
  if (text.size() > kMaxText) text.resize(kMaxText);
  return text;
}

}  // namespace

std::string FrameISCErrorText(const TIB_ErrorInfo& info) {
  std::string text = "ISC ERROR CODE:" + std::to_string(info.ERRCODE) + "\r\n\r\nISC ERROR MESSAGE:\r\n";
  return text + JoinLinesCRLF(info.ErrorMessage);
}

// The base is built first, so the text is framed before info is moved into FInfo.
EIB_ISCError::EIB_ISCError(TIB_ErrorInfo info, const char* origin)
    : EIB_Error(CutWithMark(FrameISCErrorText(info))), FInfo(std::move(info)), FOrigin(origin) {}

EIB_ISCError::EIB_ISCError(TIB_ErrorInfo info, std::string message, const char* origin)
    : EIB_Error(std::move(message)), FInfo(std::move(info)), FOrigin(origin) {}

bool HasEngineCode(const TIB_ErrorInfo& info, int64_t code) {
  const std::string text = std::to_string(code);  // the vector's codes are kept as decimal text
  return std::find(info.ErrorCodes.begin(), info.ErrorCodes.end(), text) != info.ErrorCodes.end();
}

bool IsEngineError(const std::exception& e, int64_t code) {
  const auto* isc = dynamic_cast<const EIB_ISCError*>(&e);
  return isc && HasEngineCode(isc->Info(), code);
}

bool IsLockConflict(const std::exception& e) {
  return IsEngineError(e, isc_deadlock) || IsEngineError(e, isc_lock_conflict) || IsEngineError(e, isc_lock_timeout);
}

bool IsAnswerLost(const std::exception& e) {
  if (dynamic_cast<const EIB_CallAbandoned*>(&e)) return true;
  for (const int64_t code : {isc_network_error, isc_net_read_err, isc_net_write_err, isc_conn_lost,
                             isc_lost_db_connection, isc_att_shutdown})
    if (IsEngineError(e, code)) return true;
  return false;
}

bool IsServerUnreachable(const std::exception& e) {
  constexpr std::string_view attach = "isc_attach_database";
  if (const auto* abandoned = dynamic_cast<const EIB_CallAbandoned*>(&e))
    return !abandoned->Asked() && abandoned->Origin() == attach;
  const auto* isc = dynamic_cast<const EIB_ISCError*>(&e);
  return isc && isc->Origin() == attach && HasEngineCode(isc->Info(), isc_network_error);
}

bool IsDatabaseHeld(const std::exception& e) { return IsEngineError(e, isc_already_opened); }

bool IsLoginRefused(const std::exception& e) { return IsEngineError(e, isc_login); }

// info is copied, not moved, because StatementText reads it in the same argument list, whose
// evaluation order is unspecified.
EIBO_ISCError::EIBO_ISCError(TIB_ErrorInfo info, const TStrings& statement, const char* origin)
    : EIB_ISCError(info, StatementText(info, statement), origin) {}
