// The Firebird client library loaded at run time: its entry points as one table, and the status vector.
#pragma once

#include <ibase.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/IB_CallWatch.h"
#include "platform/db/IB_Errors.h"

// Every entry point the layer calls, named once; the table and the loader are built from this list.
#define FB_CLIENT_ENTRY_POINTS(X) \
  X(isc_attach_database)          \
  X(isc_detach_database)          \
  X(isc_database_info)            \
  X(isc_start_multiple)           \
  X(isc_commit_transaction)       \
  X(isc_commit_retaining)         \
  X(isc_rollback_transaction)     \
  X(isc_dsql_allocate_statement)  \
  X(isc_dsql_prepare)             \
  X(isc_dsql_describe)            \
  X(isc_dsql_describe_bind)       \
  X(isc_dsql_execute)             \
  X(isc_dsql_execute_immediate)   \
  X(isc_dsql_exec_immed2)         \
  X(isc_dsql_fetch)               \
  X(isc_dsql_free_statement)      \
  X(isc_sqlcode)                  \
  X(isc_sql_interprete)           \
  X(fb_interpret)                 \
  X(isc_vax_integer)              \
  X(isc_dsql_sql_info)            \
  X(fb_cancel_operation)          \
  X(fb_shutdown_callback)

// Entry points the layer does without: null when the library lacks them.
#define FB_CLIENT_OPTIONAL_ENTRY_POINTS(X) \
  X(isc_get_client_version)

// An open dynamic library; closes it when destroyed unless it was kept. Platform code.
class FbLibrary {
 public:
  FbLibrary() = default;
  ~FbLibrary();
  FbLibrary(FbLibrary&& other) noexcept : FHandle(other.FHandle), FFailure(std::move(other.FFailure)) {
    other.FHandle = nullptr;
  }
  FbLibrary& operator=(FbLibrary&& other) noexcept;
  FbLibrary(const FbLibrary&) = delete;
  FbLibrary& operator=(const FbLibrary&) = delete;

  // Opens the library by file name; an empty object when it cannot be loaded.
  static FbLibrary Open(const std::string& fileName);
  bool IsOpen() const { return FHandle != nullptr; }
  // Why an empty object could not be loaded when the file is there but is no library for this
  // program (built for another processor); "" otherwise.
  const std::string& Failure() const { return FFailure; }
  // The address of an exported symbol, or null.
  void* Symbol(const char* name) const;
  // Leaves the library loaded for the rest of the process.
  void Keep() { FHandle = nullptr; }

 private:
  void* FHandle = nullptr;
  std::string FFailure;
};

// The client library: tried by its file names in order at the first Load.
class FbClient {
 public:
  // The platform's names: "libfbclient.so.2", "libfbclient.so" (Linux); "fbclient.dll", "FBClient.DLL" (Windows).
  FbClient();
  explicit FbClient(std::vector<std::string> libraryNames);
  FbClient(const FbClient&) = delete;
  FbClient& operator=(const FbClient&) = delete;

  static std::vector<std::string> DefaultLibraryNames();
  // The process-wide client, created on first use.
  static std::shared_ptr<FbClient> Default();

  // Loads the library and fills the table; does nothing once loaded. EIB_Error
  // "Firebird/Interbase Client DLL is not installed" when no name loads (followed, in
  // parentheses, by the first Failure a name gave, if any), "Unable to locate
  // DLL import <name>" when an entry point is missing (the table stays empty). A library
  // that loaded stays loaded for the process: the engine's threads may outlive this object.
  void Load();
  bool Loaded() const { return !FLoadedName.empty(); }
  const std::string& LoadedName() const { return FLoadedName; }

  // The entry points, valid after Load.
#define FB_CLIENT_MEMBER(name) decltype(&::name) name = nullptr;
  FB_CLIENT_ENTRY_POINTS(FB_CLIENT_MEMBER)
  FB_CLIENT_OPTIONAL_ENTRY_POINTS(FB_CLIENT_MEMBER)
#undef FB_CLIENT_MEMBER

  // The library's own version text ("LI-V3.0.11.33703 Firebird 3.0"), after Load; empty when
  // it has no isc_get_client_version.
  std::string ClientVersion() const;

  // What the tools' --version says of the process-wide client: the file it loaded and its
  // version, or why none could be loaded. Loads it.
  static std::string DescribeDefault();

  // What a failed call's status vector says: first engine code, SQL code, message lines.
  TIB_ErrorInfo ErrorInfo(const ISC_STATUS* status) const;

  // The calls to the server, each watched for its life by the connection's watch (a call
  // abandoned raises EIB_CallAbandoned, whatever it answered): entry is one of the entry points
  // above, args its arguments after the status vector, which each call gets fresh; origin names
  // the call in errors.
  //
  // Each call starts with errno cleared: the engine reads errno after calls of its own that
  // succeeded, and an EINTR left by a signal that interrupted the program's wait (a stop request
  // while a box is open) makes the embedded engine's open of a lock-folder file retry for ever.
  //
  // Answers what the entry point returned; a failure raises EIB_ISCError with what the vector says.
  template <class Entry, class... Args>
  ISC_STATUS Check(TIB_CallWatch& watch, const char* origin, Entry entry, Args... args) const;
  // The same, setting the handle to 0 before the failure is raised.
  template <class Entry, class... Args>
  ISC_STATUS Check(TIB_CallWatch& watch, FB_API_HANDLE& reset, const char* origin, Entry entry, Args... args) const;
  // The failure's info instead of raising it, for a caller with work to do first (the
  // statements' handler chain); nothing when the call succeeded.
  template <class Entry, class... Args>
  std::optional<TIB_ErrorInfo> Failure(TIB_CallWatch& watch, const char* origin, Entry entry, Args... args) const;
  // A call whose failure changes nothing (a clean-up on the way out), abandoned too when out of
  // bound; never throws.
  template <class Entry, class... Args>
  void Quietly(TIB_CallWatch& watch, const char* origin, Entry entry, Args... args) const noexcept;

 private:
  std::vector<std::string> FLibraryNames;
  std::string FLoadedName;
};

// A status vector for one client call.
class FbStatus {
 public:
  ISC_STATUS* Ptr() { return FVector; }
  const ISC_STATUS* Vector() const { return FVector; }
  // The call failed (warnings alone are no failure).
  bool Failed() const { return FVector[0] == isc_arg_gds && FVector[1] != 0; }
  // The first engine code of a failure.
  ISC_STATUS Code() const { return Failed() ? FVector[1] : 0; }

 private:
  ISC_STATUS_ARRAY FVector{};
};

template <class Entry, class... Args>
ISC_STATUS FbClient::Check(TIB_CallWatch& watch, const char* origin, Entry entry, Args... args) const {
  FbStatus status;
  TIB_CallWatch::TCall call(watch, origin);
  errno = 0;
  const ISC_STATUS result = entry(status.Ptr(), args...);
  call.End();
  if (status.Failed()) throw EIB_ISCError(ErrorInfo(status.Vector()), origin);
  return result;
}

template <class Entry, class... Args>
ISC_STATUS FbClient::Check(TIB_CallWatch& watch, FB_API_HANDLE& reset, const char* origin, Entry entry,
                           Args... args) const {
  FbStatus status;
  TIB_CallWatch::TCall call(watch, origin);
  errno = 0;
  const ISC_STATUS result = entry(status.Ptr(), args...);
  if (status.Failed()) reset = 0;
  call.End();
  if (status.Failed()) throw EIB_ISCError(ErrorInfo(status.Vector()), origin);
  return result;
}

template <class Entry, class... Args>
std::optional<TIB_ErrorInfo> FbClient::Failure(TIB_CallWatch& watch, const char* origin, Entry entry,
                                               Args... args) const {
  FbStatus status;
  TIB_CallWatch::TCall call(watch, origin);
  errno = 0;
  entry(status.Ptr(), args...);
  call.End();
  if (!status.Failed()) return std::nullopt;
  return ErrorInfo(status.Vector());
}

template <class Entry, class... Args>
void FbClient::Quietly(TIB_CallWatch& watch, const char* origin, Entry entry, Args... args) const noexcept {
  FbStatus ignored;
  TIB_CallWatch::TCall call(watch, origin);
  errno = 0;
  entry(ignored.Ptr(), args...);
}
