// What the load fault tests share: the tax-table rows and their script, a database reached by
// path or server, a Wine prefix for the window, the full dump of the rows, the database check,
// and the search for the password in everything a test saw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/IB_Connection.h"

namespace reliability {

// One row of the tax table, as its script inserts it.
struct Row {
  int Id;
  int Year;
  int Table;
  std::string Name;
  std::string Limit;
  std::string Rate;
};

// IRS_TABELAS and the view V_IRS over it, as the host application has them.
extern const std::vector<std::string> Schema;

// count rows from firstId on, for the year, with names, limits and rates varied by the ids.
std::vector<Row> MakeRows(int firstId, int count, int year);
std::string InsertStatement(const Row& row);
// The row as DumpRows shows it: "id|year|table|name|limit|rate".
std::string RowText(const Row& row);
// The texts of several row sets together, sorted.
std::vector<std::string> SortedTexts(const std::vector<std::vector<Row>>& sets);
// A script as an operator's file holds it: a comment, SET SQL DIALECT 3, one INSERT a line,
// lines ended by CR LF.
std::string ScriptText(const std::vector<Row>& rows);

// Where a database is: the path alone (embedded) or a server ("host" or "host/port") and a path.
struct DatabaseAt {
  std::string Server;
  std::string Path;
  void Configure(TIB_Connection& connection) const;
  std::string Name() const;  // as a client names it: "server:path" or the path
};

// Each statement runs in one transaction, committed at the end, on a connection of its own.
void ExecuteAll(const DatabaseAt& db, const std::vector<std::string>& statements);
// Every row of IRS_TABELAS, as RowText shows it, sorted; on a connection of its own. Raises
// the layer's errors (a database that does not open).
std::vector<std::string> DumpRows(const DatabaseAt& db);

// gfix's full validation of a database file through the embedded engine. Warnings are what a
// crash may leave and the engine is built to tolerate (an orphan page: space lost, nothing
// else); any other finding, or a validation that does not run, is an error.
struct Validation {
  std::string Errors;  // empty when sound
  int Warnings = 0;
  int IndexPageErrors = 0;
  bool OnlyIndexPageErrors = false;  // errors found, all of them index page errors
  std::string Output;  // what gfix printed
};
Validation ValidateFile(const std::string& path);
// gfix's sweep of a database file through the embedded engine: the garbage collection of every
// row version no transaction can see, run to its end. Raises std::runtime_error when it fails.
void SweepFile(const std::string& path);

// A temporary folder tree, removed with everything in it when the object goes.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

void WriteFileBytes(const std::string& path, const std::string& bytes);

// Writes the two hives into folder (the prefix), the machine's without settings, and makes
// folder/work (the working directory).
void WritePrefix(const std::string& folder, const std::string& userHive);

// The password the children get in ISC_PASSWORD: this run's own when it has one, otherwise
// a made-up one, so that the search for it always has something to find.
std::string ChildPassword();

// The places among texts (named) and the regular files under folders where secret appears.
struct Seen {
  std::string Where;
  std::string Text;
};
std::vector<std::string> FindSecret(const std::string& secret, const std::vector<Seen>& texts,
                                    const std::vector<std::string>& folders);

}  // namespace reliability
