// What a piece of a script is, told by its first words: the one place of that rule.
#pragma once

#include <string>

enum TStatementKind {
  skNone,                // a SET command the runner obeys or passes over, or nothing but comments
  skTransactionControl,  // COMMIT, ROLLBACK (not to a savepoint), SET TRANSACTION, ALTER SESSION RESET: ends or starts a transaction
  skAttachment,          // CREATE DATABASE, CREATE SCHEMA, DROP DATABASE, CONNECT, DISCONNECT, SET DATABASE
  skStructureChange,     // CREATE, ALTER, DROP, RECREATE, DECLARE, COMMENT, GRANT, REVOKE, SET GENERATOR
  skDML,                 // INSERT, UPDATE, DELETE, MERGE (UPDATE OR INSERT among them)
  skSession,             // SET TIME ZONE, BIND, DECFLOAT, SESSION, STATEMENT, ROLE, TRUSTED ROLE: the connection's settings
  skOther                // any other statement: SELECT, EXECUTE BLOCK, EXECUTE PROCEDURE, SAVEPOINT, ...
};

// The kind of one item of the reader: Statement and Command as NextStatement gives them.
// Words are the reader's tokens (TIB_TokenWalk), read outside comments and in any case.
// Structure change means a change of the database's metadata: its objects (CREATE, ALTER,
// DROP, RECREATE, and CREATE OR ALTER with them; DECLARE EXTERNAL FUNCTION, DECLARE FILTER),
// their descriptions (COMMENT ON), privileges (GRANT, REVOKE), and a generator's value (SET
// GENERATOR), which no rollback undoes. ALTER DATABASE is a structure change; the statements
// that make, switch or drop an attachment are skAttachment. A session statement changes only
// the connection it runs on, for as long as it lasts (Firebird 4's, and SET ROLE): it is sent
// alone, and nothing is asked about it. ALTER SESSION RESET, which also rolls the transaction
// back, is transaction control.
TStatementKind StatementKind(const std::string& Statement, const std::string& Command = std::string());

// SET STATEMENT TIMEOUT n [unit]: 1 when n is not 0 (a timeout in force from then on), 0 when it
// is 0 (none of the connection's own), -1 for any other statement.
int StatementTimeoutSet(const std::string& Statement);

// A COMMIT of any form (WORK, RETAIN): transaction control that only ends the transaction.
// Told by the first word alone, as StatementKind tells it.
bool IsCommit(const std::string& Statement, const std::string& Command = std::string());
