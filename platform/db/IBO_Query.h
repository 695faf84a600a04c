// The dataset query: one statement with "?" parameters, opened or executed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/db/IB_Component.h"

class TIB_Connection;
class TIB_Transaction;

// A column value: null, a whole number, a fractional number or text.
using TVariant = std::variant<std::monostate, int64_t, double, std::string>;

class TIBOQuery : public TIB_Component {
 public:
  explicit TIBOQuery(TIB_Component* AOwner = nullptr, TIB_Session* ASession = nullptr);
  ~TIBOQuery() override;

  TIB_Connection* IB_Connection() const { return FConnection; }
  void SetIB_Connection(TIB_Connection* connection) { FConnection = connection; }
  TIB_Transaction* IB_Transaction() const { return FTransaction; }
  void SetIB_Transaction(TIB_Transaction* transaction) { FTransaction = transaction; }

  // Replacing the text closes the query and drops the parameter values.
  void SetSQLText(const std::string& text);
  const std::string& SQLText() const { return FSQLText; }
  // Binds the parameter at index (0-based, in order of the "?" markers).
  void SetParamAsInteger(int index, int64_t value);

  // Runs a SELECT and fetches its first row; the cursor is freed once that row is read.
  // EIBO_ISCError for a server error (through the same handler chain as TIB_DSQL).
  void Open();
  // The same, fetching every row before the cursor is freed: the first is the current one.
  void OpenAll();
  // The row after the current one (Eof past the last); EIB_Error when not open.
  void Next();
  bool Active() const;
  bool Eof() const;
  // The current row's column at index; null-aware (null also when there is no row).
  // Whole numbers (BIGINT counts included) as int64_t, scaled or floating numbers as double,
  // other types as text. EIB_Error when not open or index out of range.
  TVariant FieldValue(int index) const;
  // Runs a statement that returns no rows, in its transaction, without committing.
  void ExecSQL();
  // Drops the row; does nothing when closed; never throws.
  void Close();

 private:
  struct Impl;
  void Run(bool fetch, bool all = false);
  std::unique_ptr<Impl> FImpl;
  std::string FSQLText;
  TIB_Connection* FConnection = nullptr;
  TIB_Transaction* FTransaction = nullptr;
};
