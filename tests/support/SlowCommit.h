// A commit made to last on the server, for the tests of a commit whose answer is lost.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// The statements that make the commit of a transaction that wrote the row idColumn = id of
// table last 3 s on the server (a loop in an ON TRANSACTION COMMIT trigger), drawing the
// sequence COMMITTING as it begins: GEN_ID(COMMITTING, 0) > 0 once it is under way.
inline std::vector<std::string> SlowCommitStatements(const std::string& table, const std::string& idColumn, int id) {
  return {"CREATE SEQUENCE COMMITTING",
          "CREATE TRIGGER SLOW_COMMIT ON TRANSACTION COMMIT AS DECLARE T TIMESTAMP; DECLARE N BIGINT; BEGIN IF "
          "(EXISTS(SELECT * FROM " + table + " WHERE " + idColumn + " = " + std::to_string(id) +
          " AND RDB$RECORD_VERSION = CURRENT_TRANSACTION)) THEN BEGIN N = GEN_ID(COMMITTING, 1); T = CAST('NOW' AS "
          "TIMESTAMP); WHILE (DATEDIFF(MILLISECOND FROM T TO CAST('NOW' AS TIMESTAMP)) < 3000) DO T = T; END END"};
}

}  // namespace test_support
