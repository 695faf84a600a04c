// The load fault tests' shared parts: rows and scripts, the dump, gfix, prefixes, the secret search.
#include "reliability/LoadFixture.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#include "platform/db/IB_DSQL.h"
#include "platform/db/IB_Transaction.h"
#include "reliability/ChildProcess.h"
#include "support/BoundQuery.h"
#include "support/WineHiveText.h"

namespace reliability {

// Makes the tax rows, puts them into a database, reads them back and inspects what a test leaves
// behind. MakeRows feeds both InsertStatement, whose SQL writes through the view, and RowText,
// whose form DumpRows rebuilds from the table, so a test can compare SortedTexts with a dump
// directly. ValidateFile and SweepFile run gfix as a ChildProcess, with its standard error in a
// TempFolder, and judge it by its output and exit status. FindSecret searches collected texts and
// whole folders for a password.
const std::vector<std::string> Schema = {
    "CREATE TABLE IRS_TABELAS (ID_IRS_IRS INTEGER NOT NULL PRIMARY KEY, AA_CIVIL_IRS INTEGER NOT NULL, "
    "NR_TABELA SMALLINT NOT NULL, DS_TABELA VARCHAR(60), VL_LIMITE NUMERIC(15,2), TX_MARGINAL NUMERIC(7,4))",
    "CREATE VIEW V_IRS AS SELECT ID_IRS_IRS, AA_CIVIL_IRS, NR_TABELA, DS_TABELA, VL_LIMITE, TX_MARGINAL "
    "FROM IRS_TABELAS"};

std::vector<Row> MakeRows(int firstId, int count, int year) {
  static const char* const names[] = {"Não casado",
                                      "Não casado, deficiente",
                                      "Casado, único titular",
                                      "Casado, dois titulares",
                                      "Casado, único titular, deficiente",
                                      "Pensões",
                                      "Trabalho dependente, Açores"};
  std::vector<Row> rows;
  rows.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    const int id = firstId + i;
    // The product is taken in 64 bits because it passes the int range for ids above about 271,000.
    // Id 1 gives 7919 cents, so the limit "79.19", and the rate "0.0037".
    const int cents = int((int64_t(id) * 7919) % 9000000);
    char limit[32], rate[16];
    // Two decimals here and four in the rate are the scales of VL_LIMITE and TX_MARGINAL, so the
    // texts match what the database prints for those columns.
    std::snprintf(limit, sizeof limit, "%d.%02d", cents / 100, cents % 100);
    std::snprintf(rate, sizeof rate, "0.%04d", int((int64_t(id) * 37) % 5000));
    // The id picks the table number (1 to 7) and the name, so firstId must not be negative. The
    // number after "#" counts from 0 in each call.
    rows.push_back({id, year, 1 + id % 7, names[id % 7] + std::string(" #") + std::to_string(i), limit, rate});
  }
  return rows;
}

std::string InsertStatement(const Row& r) {
  // The name goes between the quotes as it is, so it must hold no apostrophe; the names from
  // MakeRows have none.
  return "INSERT INTO V_IRS (ID_IRS_IRS, AA_CIVIL_IRS, NR_TABELA, DS_TABELA, VL_LIMITE, TX_MARGINAL) VALUES (" +
         std::to_string(r.Id) + ", " + std::to_string(r.Year) + ", " + std::to_string(r.Table) + ", '" + r.Name +
         "', " + r.Limit + ", " + r.Rate + ");";
}

std::string RowText(const Row& r) {
  return std::to_string(r.Id) + "|" + std::to_string(r.Year) + "|" + std::to_string(r.Table) + "|" + r.Name + "|" +
         r.Limit + "|" + r.Rate;
}

std::vector<std::string> SortedTexts(const std::vector<std::vector<Row>>& sets) {
  std::vector<std::string> texts;
  for (const auto& set : sets)
    for (const Row& r : set) texts.push_back(RowText(r));
  // The order is that of the text, not of the ids: "10|" comes before "2|". DumpRows ends with the
  // same sort, which makes the two lists comparable.
  std::sort(texts.begin(), texts.end());
  return texts;
}

std::string ScriptText(const std::vector<Row>& rows) {
  std::string s = "/* Tabelas de retenção na fonte de IRS */\r\nSET SQL DIALECT 3;\r\n\r\n";
  for (const Row& r : rows) s += InsertStatement(r) + "\r\n";
  return s;
}

void DatabaseAt::Configure(TIB_Connection& connection) const {
  test_support::ConfigureConnection(connection, Server, Path);
}

std::string DatabaseAt::Name() const { return Server.empty() ? Path : Server + ":" + Path; }

void ExecuteAll(const DatabaseAt& db, const std::vector<std::string>& statements) {
  TIB_Connection connection;
  db.Configure(connection);
  connection.Connect();
  TIB_Transaction transaction;
  transaction.SetIB_Connection(&connection);
  TIB_DSQL dsql;
  dsql.SetIB_Connection(&connection);
  dsql.SetIB_Transaction(&transaction);
  transaction.StartTransaction();
  // Statements run in the order given, so in Schema the table must stand before the view that
  // reads it. An exception here leaves the function before Commit.
  for (const std::string& statement : statements) dsql.ExecuteImmediate(statement);
  transaction.Commit();
  connection.Disconnect();
}

std::vector<std::string> DumpRows(const DatabaseAt& db) {
  test_support::BoundQuery bound(db.Server, db.Path);
  TIBOQuery& query = bound.Query();
  // One snapshot for all the pages of the dump.
  bound.Transaction().StartTransaction();
  // Pages of 250 rows after the last id seen; a row's text is at most about 110 bytes.
  std::vector<std::string> rows;
  int64_t after = INT32_MIN;
  // Each page starts after the highest id of the one before; as the id is the primary key, no row
  // is repeated or skipped. 250 rows of 110 bytes with 249 line feeds make 27,749 bytes, which
  // fits the cast to 32000. COALESCE is needed because one null column would turn the whole row
  // text into null.
  query.SetSQLText(
      "SELECT CAST(LIST(R, ASCII_CHAR(10)) AS VARCHAR(32000)), MAX(ID_IRS_IRS), COUNT(*) FROM (SELECT FIRST 250 "
      "ID_IRS_IRS, ID_IRS_IRS || '|' || AA_CIVIL_IRS || '|' || NR_TABELA || '|' || COALESCE(DS_TABELA, '<null>') || "
      "'|' || COALESCE(VL_LIMITE, '<null>') || '|' || COALESCE(TX_MARGINAL, '<null>') AS R FROM IRS_TABELAS "
      "WHERE ID_IRS_IRS > ? ORDER BY ID_IRS_IRS)");
  for (;;) {
    query.SetParamAsInteger(0, after);
    query.Open();
    const TVariant list = query.FieldValue(0);
    const TVariant last = query.FieldValue(1);
    const TVariant count = query.FieldValue(2);
    query.Close();
    const std::string* text = std::get_if<std::string>(&list);
    // LIST over no rows is null, so the variant holds no string and the dump is complete. 600 rows
    // take pages of 250, 250 and 100, then an empty one that ends the loop.
    if (!text) break;
    size_t start = 0, pieces = 0;
    for (;;) {
      const size_t end = text->find('\n', start);
      rows.push_back(text->substr(start, end == std::string::npos ? std::string::npos : end - start));
      ++pieces;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // A line feed inside a name would split one row into two pieces; comparing with COUNT(*)
    // catches that.
    if (!std::holds_alternative<int64_t>(count) || int64_t(pieces) != std::get<int64_t>(count))
      throw std::runtime_error("the dump's page does not split into its rows");
    after = std::get<int64_t>(last);
  }
  bound.Finish();
  std::sort(rows.begin(), rows.end());
  return rows;
}

Validation ValidateFile(const std::string& path) {
  TempFolder folder("tabelas-gfix");
  ChildProcess gfix("/usr/bin/gfix", {"-v", "-full", "-user", "SYSDBA", path}, folder.Path(), {},
                    folder.Path() + "/stderr");
  Validation result;
  std::string line;
  bool others = false;
  // The 60 seconds apply to each line, not to the whole run. The loop ends at the end of output or
  // at a timeout, and Wait then bounds the rest.
  while (gfix.ReadLine(line, 60000)) {
    result.Output += line + "\n";
    // "Summary of validation errors", then one line per kind: "\tNumber of ... warnings\t: N".
    if (line == "Summary of validation errors") continue;
    // The count stands after the last colon: "\tNumber of index page errors\t: 3" gives 3, as atoi
    // skips the blank. Lines about warnings never reach Errors.
    const size_t colon = line.rfind(':');
    if (line.find("warnings") != std::string::npos && colon != std::string::npos) {
      result.Warnings += std::atoi(line.c_str() + colon + 1);
      continue;
    }
    result.Errors += line + "\n";
    if (line.find("Number of index page errors") != std::string::npos && colon != std::string::npos)
      result.IndexPageErrors += std::atoi(line.c_str() + colon + 1);
    else
      others = true;
  }
  const int status = gfix.Wait(60000);
  const std::string errors = ReadFileBytes(folder.Path() + "/stderr");
  result.Output += errors;
  result.Errors += errors;
  // The raw wait status is printed, so exit code 1 appears as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result.Errors += "gfix ended with status " + std::to_string(status);
  // True only if index page errors were counted, no other finding was printed, standard error
  // stayed empty and gfix exited with 0.
  result.OnlyIndexPageErrors = result.IndexPageErrors > 0 && !others && errors.empty() && WIFEXITED(status) &&
                               WEXITSTATUS(status) == 0;
  return result;
}

void SweepFile(const std::string& path) {
  TempFolder folder("tabelas-gfix");
  ChildProcess gfix("/usr/bin/gfix", {"-sweep", "-user", "SYSDBA", path}, folder.Path(), {},
                    folder.Path() + "/stderr");
  std::string output, line;
  while (gfix.ReadLine(line, 120000)) output += line + "\n";
  const int status = gfix.Wait(120000);
  output += ReadFileBytes(folder.Path() + "/stderr");
  // Any output at all counts as a failure, even with exit code 0.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !output.empty())
    throw std::runtime_error("gfix -sweep " + path + " ended with status " + std::to_string(status) + ": " + output);
}

TempFolder::TempFolder(const std::string& prefix) {
  // mkdtemp needs the six X characters at the end and replaces them in place, so the finished path
  // is read back from pattern.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  FPath = pattern;
  // A server running as another user reaches files below.
  ::chmod(FPath.c_str(), 0755);
}

TempFolder::~TempFolder() {
  // The overload with an error code reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(FPath, ignored);
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WritePrefix(const std::string& folder, const std::string& userHive) {
  // The folder must already exist: the hives are written before create_directories runs, and
  // WriteFileBytes throws if it cannot open them.
  WriteFileBytes(folder + "/system.reg", fixture::Hive(fixture::MachineRoot, ""));
  WriteFileBytes(folder + "/user.reg", userHive);
  std::filesystem::create_directories(folder + "/work");
}

std::string ChildPassword() {
  // An empty ISC_PASSWORD counts as unset. The made-up password differs from call to call, so a
  // test must call once and keep the result.
  if (const char* own = std::getenv("ISC_PASSWORD"); own && *own) return own;
  std::random_device random;
  return "canary-" + std::to_string(random()) + std::to_string(random());
}

std::vector<std::string> FindSecret(const std::string& secret, const std::vector<Seen>& texts,
                                    const std::vector<std::string>& folders) {
  std::vector<std::string> found;
  // An empty string is found in every text. The entry returned instead keeps the list from being
  // empty, which would read as "nothing found".
  if (secret.empty()) return {"(no secret to look for)"};
  for (const Seen& t : texts)
    if (t.Text.find(secret) != std::string::npos) found.push_back(t.Where);
  for (const std::string& folder : folders) {
    std::error_code ec;
    // The error-code forms keep the walk from throwing; an error ends the search of this folder
    // and the next one follows.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code fileEc;
      // is_regular_file follows symbolic links, so links are ruled out by a test of their own.
      if (!it->is_regular_file(fileEc) || it->is_symlink(fileEc)) continue;
      if (ReadFileBytes(it->path().string()).find(secret) != std::string::npos) found.push_back(it->path().string());
    }
  }
  return found;
}

}  // namespace reliability
